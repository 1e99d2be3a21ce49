/*
 * Keeps one process-wide table of simulated windows, posted messages, edit selections and mouse
 * hooks behind a single mutex. The entry points take the lock only to read or change that table,
 * and drop it before calling a window or hook procedure, so those procedures can call back in.
 * Mouse input copies the hook list into a thread-local chain that RunHook walks;
 * CallNextSimMouseHook resumes from the saved position. A hook installed by one process runs, for
 * input to another process's window, through a dlopen'ed copy of its module, with the procedure
 * address moved by the difference of the two load bases. The current-process name is swapped
 * around those calls.
 */
#include "WindowSystem.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace {

// One window's state; `children` keeps creation order, and later children lie above earlier ones
// in hit testing.
struct TSimWindow {
  std::string className;
  std::string text;
  std::string process;
  int controlId = 0;
  TWindowHandle parent = 0;
  std::vector<TWindowHandle> children;
  TScreenRect rect;
  intptr_t userData = 0;
  // Defaults to SimDefWindowProc, and SetSimWindowProc maps null back to it, so a stored procedure
  // is never null.
  TWindowProc proc = SimDefWindowProc;
};

struct TPosted {
  TWindowHandle window;
  uint32_t message;
  TWParam wParam;
  TLParam lParam;
};

struct THook {
  TSimHookHandle handle;
  TMouseHookProc proc;
  std::string modulePath;
  // The base of the module holding `proc`; `proc - moduleBase` is the offset reused in another
  // process's copy.
  uintptr_t moduleBase;
  std::string process;  // the installer's
};

struct TWindowTable {
  std::mutex lock;
  std::map<TWindowHandle, TSimWindow> windows;
  // Handles start here and only ever increase, so a destroyed window's handle is never given out
  // again.
  TWindowHandle next = 0x10000;
  std::deque<TPosted> queue;
  std::string currentProcess;
  // Start and end in UTF-16 code units; an entry appears on a window's first edit message and goes
  // away with the window.
  std::map<TWindowHandle, std::pair<size_t, size_t>> selections;  // edit fields
  std::vector<THook> hooks;  // newest first
  // Starts at 1 so that 0 can stand for a failed install.
  TSimHookHandle nextHook = 1;
  // Module copies per (process, module file): their load address.
  std::map<std::pair<std::string, std::string>, uintptr_t> copies;
  std::string copyRoot;
};

// Removes the folder of module copies when the process ends.
struct TCopyRootCleaner {
  std::string path;
  // Runs during static destruction; removal errors are ignored.
  ~TCopyRootCleaner() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};
TCopyRootCleaner gCopyRootCleaner;

TWindowTable& Table() {
  // Because it is never deleted, calls made during static destruction or from threads still
  // running at exit still find it.
  static TWindowTable* table = new TWindowTable;  // lives until the process ends
  return *table;
}

std::string OwnProgramPath() {
  char buffer[4096];
  // readlink does not add a terminator, so the length it returns bounds the string; on failure the
  // result is empty.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The pointer is valid only while the lock is held and the entry is not erased.
TSimWindow* Find(TWindowTable& t, TWindowHandle window) {
  auto it = t.windows.find(window);
  return it == t.windows.end() ? nullptr : &it->second;
}

// The window and everything below it, parents before children.
void CollectTree(TWindowTable& t, TWindowHandle window, std::vector<TWindowHandle>& out) {
  // Preorder: for A with children B and C, where B has child D, the result is A, B, D, C.
  TSimWindow* w = Find(t, window);
  if (!w) return;
  out.push_back(window);
  for (TWindowHandle child : w->children) CollectTree(t, child, out);
}

// A point outside a window's rectangle misses all its children too; children are tried
// last-created first because those lie on top.
TWindowHandle DeepestAt(TWindowTable& t, TWindowHandle window, int x, int y) {
  TSimWindow* w = Find(t, window);
  if (!w || !w->rect.Contains(x, y)) return 0;
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
    if (TWindowHandle hit = DeepestAt(t, *it, x, y)) return hit;
  return window;
}

std::u16string ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xFFFD;
    // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4;
    // any other byte counts as 1 and becomes U+FFFD.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > text.size()) len = 1;
    if (len == 1) {
      cp = c < 0x80 ? c : 0xFFFD;
    } else {
      // The mask keeps the lead byte's payload bits. For "é" (C3 A9): 0xC3 & 0x1F = 0x03, then
      // (0x03 << 6) | 0x29 = 0xE9.
      cp = c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += len;
    // Above the BMP a surrogate pair is written. U+1F600 leaves 0xF600, giving 0xD800 + 0x3D =
    // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate followed by a low one is rejoined: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000)
      cp = 0xFFFD;  // a lone surrogate
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace

TWndResult SimDefWindowProc(TWindowHandle, uint32_t, TWParam, TLParam) { return 0; }

TWindowHandle CreateSimWindow(const std::string& className, TWindowHandle parent, int controlId,
                              const TScreenRect& rect, TWindowProc proc, const std::string& text) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  TSimWindow* parentWindow = nullptr;
  if (parent) {
    parentWindow = Find(t, parent);
    if (!parentWindow) return 0;
  }
  // The handle is taken only after the parent check, so a failed create uses up no handle.
  TWindowHandle handle = t.next++;
  TSimWindow w;
  w.className = className;
  w.text = text;
  // The owner is the process current at creation time, which RunHook and ModuleCopyFor switch
  // while they run foreign code.
  w.process = t.currentProcess.empty() ? OwnProgramPath() : t.currentProcess;
  w.controlId = controlId;
  w.parent = parent;
  w.rect = rect;
  if (proc) w.proc = proc;
  t.windows.emplace(handle, std::move(w));
  // emplace may not move other nodes of a std::map, so parentWindow stays valid.
  if (parentWindow) parentWindow->children.push_back(handle);
  return handle;
}

bool DestroySimWindow(TWindowHandle window) {
  TWindowTable& t = Table();
  std::vector<TWindowHandle> tree;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    // The tree is gathered under the lock, but WM_DESTROY is sent without it so the procedures can
    // call back into the window system.
    CollectTree(t, window, tree);
  }
  if (tree.empty()) return false;
  // WM_DESTROY while every window of the tree still exists, parent first.
  for (TWindowHandle w : tree) SendSimMessage(w, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> guard(t.lock);
  // Only the root needs unlinking from its parent, since all of its descendants are erased as
  // well.
  if (TSimWindow* w = Find(t, window); w && w->parent)
    if (TSimWindow* parent = Find(t, w->parent)) std::erase(parent->children, window);
  for (TWindowHandle w : tree) {
    t.windows.erase(w);
    t.selections.erase(w);
  }
  return true;
}

bool IsSimWindow(TWindowHandle window) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return Find(t, window) != nullptr;
}

// Reads one member of a window under the lock; `fallback` when none.
#define SIM_WINDOW_GETTER(Type, Name, member, fallback)   \
  Type Name(TWindowHandle window) {                       \
    TWindowTable& t = Table();                            \
    std::lock_guard<std::mutex> guard(t.lock);            \
    TSimWindow* w = Find(t, window);                      \
    return w ? Type(w->member) : Type(fallback);          \
  }

// Each getter returns a copy made under the lock, so the caller gets a snapshot; GetSimChildren
// copies the whole vector.
SIM_WINDOW_GETTER(std::string, GetSimWindowClass, className, "")
SIM_WINDOW_GETTER(int, GetSimControlId, controlId, 0)
SIM_WINDOW_GETTER(TWindowHandle, GetSimParent, parent, 0)
SIM_WINDOW_GETTER(std::vector<TWindowHandle>, GetSimChildren, children, std::vector<TWindowHandle>())
SIM_WINDOW_GETTER(std::string, GetSimWindowText, text, "")
SIM_WINDOW_GETTER(std::string, GetSimWindowProcess, process, "")
SIM_WINDOW_GETTER(intptr_t, GetSimUserData, userData, 0)
SIM_WINDOW_GETTER(TWindowProc, GetSimWindowProc, proc, nullptr)
#undef SIM_WINDOW_GETTER

TWindowHandle GetSimChild(TWindowHandle parent, int controlId) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  TSimWindow* w = Find(t, parent);
  if (!w) return 0;
  for (TWindowHandle child : w->children)
    if (TSimWindow* c = Find(t, child); c && c->controlId == controlId) return child;
  return 0;
}

bool SetSimWindowText(TWindowHandle window, const std::string& text) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  TSimWindow* w = Find(t, window);
  if (!w) return false;
  w->text = text;
  return true;
}

bool GetSimWindowRect(TWindowHandle window, TScreenRect& rect) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  TSimWindow* w = Find(t, window);
  if (!w) return false;
  rect = w->rect;
  return true;
}

bool SetSimWindowRect(TWindowHandle window, const TScreenRect& rect) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  TSimWindow* w = Find(t, window);
  if (!w) return false;
  w->rect = rect;
  return true;
}

TWindowHandle SimWindowFromPoint(int x, int y) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // Top-level windows: the later one lies above.
  for (auto it = t.windows.rbegin(); it != t.windows.rend(); ++it)
    if (it->second.parent == 0)
      if (TWindowHandle hit = DeepestAt(t, it->first, x, y)) return hit;
  return 0;
}

intptr_t SetSimUserData(TWindowHandle window, intptr_t value) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  TSimWindow* w = Find(t, window);
  if (!w) return 0;
  intptr_t previous = w->userData;
  w->userData = value;
  return previous;
}

TWindowProc SetSimWindowProc(TWindowHandle window, TWindowProc proc) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  TSimWindow* w = Find(t, window);
  if (!w) return nullptr;
  TWindowProc previous = w->proc;
  // The previous procedure is handed back so a subclassing procedure can pass messages on through
  // CallSimWindowProc.
  w->proc = proc ? proc : SimDefWindowProc;
  return previous;
}

TWndResult CallSimWindowProc(TWindowProc proc, TWindowHandle window, uint32_t message, TWParam wParam,
                             TLParam lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

TWndResult SendSimMessage(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam) {
  // GetSimWindowProc takes and releases the lock, so the procedure runs unlocked on the caller's
  // thread.
  TWindowProc proc = GetSimWindowProc(window);
  return proc ? proc(window, message, wParam, lParam) : 0;
}

bool PostSimMessage(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (!Find(t, window)) return false;
  t.queue.push_back({window, message, wParam, lParam});
  return true;
}

int DispatchSimMessages() {
  TWindowTable& t = Table();
  int delivered = 0;
  // Messages posted by procedures during dispatch are delivered in the same call, because the loop
  // ends only once the queue is empty.
  for (;;) {
    TPosted posted;
    TWindowProc proc = nullptr;
    {
      std::lock_guard<std::mutex> guard(t.lock);
      if (t.queue.empty()) return delivered;
      posted = t.queue.front();
      t.queue.pop_front();
      if (TSimWindow* w = Find(t, posted.window)) proc = w->proc;
    }
    // The window was destroyed after posting; its message is dropped and not counted.
    if (!proc) continue;
    proc(posted.window, posted.message, posted.wParam, posted.lParam);
    ++delivered;
  }
}

std::string GetSimCurrentProcess() {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return t.currentProcess.empty() ? OwnProgramPath() : t.currentProcess;
}

void SetSimCurrentProcess(const std::string& programPath) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.currentProcess = programPath;
}

TWndResult SimEditWindowProc(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam) {
  TWindowTable& t = Table();
  // The lock is held throughout, which this procedure can afford because it calls no other
  // procedure.
  std::lock_guard<std::mutex> guard(t.lock);
  TSimWindow* w = Find(t, window);
  if (!w) return 0;
  std::u16string text = ToUtf16(w->text);
  // The entry is created as {0, 0} on the first message to this window.
  auto& [start, end] = t.selections[window];
  if (message == EM_SETSEL) {
    size_t from = static_cast<size_t>(wParam);
    // For "hello" with wParam 3 and lParam 1, the selection becomes 1 to 3; with wParam 7 and
    // lParam -1 it collapses to 5 to 5.
    size_t to = lParam < 0 ? text.size() : static_cast<size_t>(lParam);
    start = std::min({from, to, text.size()});
    end = std::min(std::max(from, to), text.size());
    return 0;
  }
  if (message == EM_REPLACESEL) {
    const auto* insert = reinterpret_cast<const char16_t*>(lParam);
    std::u16string piece = insert ? std::u16string(insert) : std::u16string();
    // The selection is clamped again because the text may have changed through SetSimWindowText
    // since EM_SETSEL.
    start = std::min(start, text.size());
    end = std::min(std::max(start, end), text.size());
    text.replace(start, end - start, piece);
    w->text = ToUtf8(text);
    // Replacing 1 to 3 of "hello" with "XY" gives "hXYlo" with the caret at 3.
    start = end = start + piece.size();
    return 0;
  }
  return 0;
}

namespace {

// The folder where copies of modules for other processes go (made once).
std::string CopyRoot(TWindowTable& t) {
  // Callers hold the lock. If mkdtemp fails the root stays empty, so the next call tries again.
  if (t.copyRoot.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrin-simprocess-XXXXXX";
    if (::mkdtemp(pattern.data())) {
      t.copyRoot = pattern;
      gCopyRootCleaner.path = pattern;
    }
  }
  return t.copyRoot;
}

// The load address of `process`'s copy of the module file, loading it (with
// that process current) when needed; 0 when it cannot be loaded.
uintptr_t ModuleCopyFor(const std::string& process, const std::string& modulePath) {
  namespace fs = std::filesystem;
  TWindowTable& t = Table();
  std::string copyPath;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    // A cached 0, whether the load failed or another thread is still loading, is returned as is,
    // so each pair gets at most one folder.
    if (auto it = t.copies.find({process, modulePath}); it != t.copies.end()) return it->second;
    std::string root = CopyRoot(t);
    if (root.empty()) return 0;
    // Entries are never removed, so size + 1 gives each copy a fresh folder number.
    std::string folder = root + "/" + std::to_string(t.copies.size() + 1);
    std::error_code error;
    fs::create_directories(folder, error);
    // The copy sees the module's folder as it is: its own file copied (a
    // file of its own is a module of its own), the others linked.
    fs::path original(modulePath);
    // With error_code overloads a folder that cannot be read yields no entries, and failed copies
    // or links go unnoticed.
    for (const auto& entry : fs::directory_iterator(original.parent_path(), error)) {
      fs::path target = fs::path(folder) / entry.path().filename();
      if (entry.path().filename() == original.filename())
        fs::copy_file(entry.path(), target, error);
      else
        fs::create_symlink(entry.path(), target, error);
    }
    copyPath = (fs::path(folder) / original.filename()).string();
    // The placeholder is stored before unlocking so that concurrent callers see the pair as taken.
    t.copies[{process, modulePath}] = 0;
  }
  // dlopen runs unlocked and with the target process current, so code run while the copy loads can
  // call into the window system and owns what it creates.
  std::string previous = GetSimCurrentProcess();
  SetSimCurrentProcess(process);
  void* handle = dlopen(copyPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  SetSimCurrentProcess(previous);
  uintptr_t base = 0;
  link_map* map = nullptr;
  // l_addr is the copy's load bias, the counterpart of dli_fbase recorded for the original module.
  if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) base = map->l_addr;
  std::lock_guard<std::mutex> guard(t.lock);
  t.copies[{process, modulePath}] = base;
  return base;
}

// The hooks of one input event and where the chain stands.
thread_local const std::vector<THook>* tChain = nullptr;
// The index of the hook now running, which CallNextSimMouseHook resumes after; being thread_local,
// input on another thread keeps its own chain.
thread_local size_t tChainPos = 0;
thread_local std::string tInputProcess;

// A foreign hook whose copy cannot be loaded is skipped and the next hook runs instead.
TWndResult RunHook(size_t index, int code, TWParam wParam, TLParam lParam) {
  if (!tChain || index >= tChain->size()) return 0;
  const THook& hook = (*tChain)[index];
  TMouseHookProc proc = hook.proc;
  bool foreign = tInputProcess != hook.process;
  if (foreign) {
    uintptr_t base = ModuleCopyFor(tInputProcess, hook.modulePath);
    if (!base) return RunHook(index + 1, code, wParam, lParam);
    // With moduleBase 0x400000, proc 0x401230 and a copy loaded at 0x800000, the copy's procedure
    // is at 0x801230.
    proc = reinterpret_cast<TMouseHookProc>(base + (reinterpret_cast<uintptr_t>(hook.proc) - hook.moduleBase));
  }
  // Saved and restored so that, after a nested CallNextSimMouseHook returns, the outer hook's own
  // call to it resumes from the right index.
  size_t saved = tChainPos;
  tChainPos = index;
  std::string previous = GetSimCurrentProcess();
  SetSimCurrentProcess(tInputProcess);
  TWndResult result = proc(code, wParam, lParam);
  SetSimCurrentProcess(previous);
  tChainPos = saved;
  return result;
}

}  // namespace

TSimHookHandle SetSimMouseHook(TMouseHookProc proc) {
  Dl_info info{};
  // dladdr finds the module file holding `proc`; a procedure outside any loaded module is refused.
  if (!proc || !dladdr(reinterpret_cast<void*>(proc), &info) || !info.dli_fname) return 0;
  // Read before taking the lock, since GetSimCurrentProcess takes the same mutex, which is not
  // recursive.
  std::string process = GetSimCurrentProcess();
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  THook hook{t.nextHook++, proc, info.dli_fname, reinterpret_cast<uintptr_t>(info.dli_fbase), process};
  t.hooks.insert(t.hooks.begin(), hook);
  return hook.handle;
}

bool UnhookSimMouseHook(TSimHookHandle hook) {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  // An input already in progress keeps its own copy of the chain, so unhooking does not affect it.
  return std::erase_if(t.hooks, [hook](const THook& h) { return h.handle == hook; }) > 0;
}

int SimMouseHookCount() {
  TWindowTable& t = Table();
  std::lock_guard<std::mutex> guard(t.lock);
  return static_cast<int>(t.hooks.size());
}

TWndResult CallNextSimMouseHook(TSimHookHandle, int code, TWParam wParam, TLParam lParam) {
  // The handle is not used; the position comes from this thread's chain.
  return RunHook(tChainPos + 1, code, wParam, lParam);
}

TWindowHandle SimMouseInput(uint32_t message, int x, int y) {
  TWindowHandle window = SimWindowFromPoint(x, y);
  std::vector<THook> chain;
  {
    TWindowTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    // The hooks are copied so that unhooking from inside a hook cannot invalidate the chain being
    // walked.
    chain = t.hooks;
  }
  TSimMouseHookInfo info;
  info.X = x;
  info.Y = y;
  info.Window = window;
  // The outer chain and process are saved so a SimMouseInput made from inside a hook restores them
  // afterwards.
  const std::vector<THook>* savedChain = tChain;
  std::string savedProcess = tInputProcess;
  tChain = &chain;
  // With no window under the point, the input belongs to the current process, and the hooks'
  // result is discarded.
  tInputProcess = window ? GetSimWindowProcess(window) : GetSimCurrentProcess();
  RunHook(0, 0, message, reinterpret_cast<TLParam>(&info));
  tChain = savedChain;
  tInputProcess = savedProcess;
  return window;
}
