#include "WindowSystem.h"

#include <unistd.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct TSimWindow {
  std::string className;
  std::string text;
  std::string process;
  int controlId = 0;
  TWindowHandle parent = 0;
  std::vector<TWindowHandle> children;
  TScreenRect rect;
  intptr_t userData = 0;
  TWindowProc proc = SimDefWindowProc;
};

struct TPosted {
  TWindowHandle window;
  uint32_t message;
  TWParam wParam;
  TLParam lParam;
};

struct TWindowTable {
  std::mutex lock;
  std::map<TWindowHandle, TSimWindow> windows;
  TWindowHandle next = 0x10000;
  std::deque<TPosted> queue;
  std::string currentProcess;
};

TWindowTable& Table() {
  static TWindowTable* table = new TWindowTable;  // lives until the process ends
  return *table;
}

std::string OwnProgramPath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TSimWindow* Find(TWindowTable& t, TWindowHandle window) {
  auto it = t.windows.find(window);
  return it == t.windows.end() ? nullptr : &it->second;
}

// The window and everything below it, parents before children.
void CollectTree(TWindowTable& t, TWindowHandle window, std::vector<TWindowHandle>& out) {
  TSimWindow* w = Find(t, window);
  if (!w) return;
  out.push_back(window);
  for (TWindowHandle child : w->children) CollectTree(t, child, out);
}

TWindowHandle DeepestAt(TWindowTable& t, TWindowHandle window, int x, int y) {
  TSimWindow* w = Find(t, window);
  if (!w || !w->rect.Contains(x, y)) return 0;
  for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
    if (TWindowHandle hit = DeepestAt(t, *it, x, y)) return hit;
  return window;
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
  TWindowHandle handle = t.next++;
  TSimWindow w;
  w.className = className;
  w.text = text;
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
    CollectTree(t, window, tree);
  }
  if (tree.empty()) return false;
  // WM_DESTROY while every window of the tree still exists, parent first.
  for (TWindowHandle w : tree) SendSimMessage(w, WM_DESTROY, 0, 0);
  std::lock_guard<std::mutex> guard(t.lock);
  if (TSimWindow* w = Find(t, window); w && w->parent)
    if (TSimWindow* parent = Find(t, w->parent)) std::erase(parent->children, window);
  for (TWindowHandle w : tree) t.windows.erase(w);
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
  w->proc = proc ? proc : SimDefWindowProc;
  return previous;
}

TWndResult CallSimWindowProc(TWindowProc proc, TWindowHandle window, uint32_t message, TWParam wParam,
                             TLParam lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

TWndResult SendSimMessage(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam) {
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
