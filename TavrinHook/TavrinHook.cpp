// The compose-window hook: a mouse hook that reaches the word processor's
// mail envelope and gives its To, Cc and Bcc buttons the two-entry address
// book menu of the address-book helper library. Every process that takes
// mouse input gets a copy of this library; only the copy inside the word
// processor does anything.
#include "TavrinHook.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "TavrinBook.h"
#include "WindowSystem.h"

#define TAVRIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The envelope's controls.
constexpr int kToButton = 4353;
constexpr int kCcButton = 4354;
constexpr int kBccButton = 4355;
constexpr int kToField = 4097;
constexpr int kCcField = 4098;
constexpr int kBccField = 4100;
const char* const kButtonClass = "Button";
const char* const kFieldClass = "RichEdit20WPT";
const char* const kWordProgram = "WINWORD.EXE";

// One per subclassed envelope.
struct TSubclassRecord {
  TWindowProc previous = nullptr;
  int buttonId = 0;
  TWindowHandle button = 0;
};

// The records by envelope window. The user-data slot only marks a window
// as taken: the procedure finds its record here, so a value someone else
// writes into the slot later is never read as a record.
TWndResult EnvelopeProc(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam);

std::mutex gRecordsLock;
struct TRecords {
  // A copy unloaded while envelopes are open must not leave them with a
  // procedure in code that is gone.
  ~TRecords() {
    for (auto& [window, record] : Map) {
      if (GetSimWindowProc(window) == EnvelopeProc) SetSimWindowProc(window, record->previous);
      if (GetSimUserData(window) == reinterpret_cast<intptr_t>(record.get())) SetSimUserData(window, 0);
    }
  }
  std::map<TWindowHandle, std::unique_ptr<TSubclassRecord>> Map;
} gRecords;

TSubclassRecord* FindRecord(TWindowHandle window) {
  std::lock_guard<std::mutex> guard(gRecordsLock);
  auto it = gRecords.Map.find(window);
  return it == gRecords.Map.end() ? nullptr : it->second.get();
}

std::unique_ptr<TSubclassRecord> TakeRecord(TWindowHandle window) {
  std::lock_guard<std::mutex> guard(gRecordsLock);
  auto it = gRecords.Map.find(window);
  if (it == gRecords.Map.end()) return nullptr;
  std::unique_ptr<TSubclassRecord> record = std::move(it->second);
  gRecords.Map.erase(it);
  return record;
}

// The part of a program path after its last separator.
std::string FileNameOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\\\:");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// The folder of this library file, with its trailing "/".
std::string LibraryDir() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&InitAddInHook), &info) || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string("./") : path.substr(0, cut + 1);
}

// Decided once, when this copy is loaded.
const bool gInsideWord = Upper(FileNameOf(GetSimCurrentProcess())) == kWordProgram;
const std::string gLibraryDir = gInsideWord ? LibraryDir() : std::string();
// Set only in the process that installed the hook.
TSimHookHandle gHook = 0;

// The address-book helper library, loaded from this library's folder for
// one use and freed when the object goes.
class TBookModule {
 public:
  TBookModule() : handle_(dlopen((gLibraryDir + "libTavrinBook.so").c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~TBookModule() {
    if (handle_) dlclose(handle_);
  }
  TBookModule(const TBookModule&) = delete;
  TBookModule& operator=(const TBookModule&) = delete;
  template <typename T>
  T Entry(const char* name) const {
    return handle_ ? reinterpret_cast<T>(dlsym(handle_, name)) : nullptr;
  }

 private:
  void* handle_;
};

bool HasControl(TWindowHandle window, int id, const char* className) {
  TWindowHandle control = GetSimChild(window, id);
  return control && GetSimWindowClass(control) == className;
}

bool IsEnvelope(TWindowHandle window) {
  return HasControl(window, kToButton, kButtonClass) && HasControl(window, kCcButton, kButtonClass) &&
         HasControl(window, kBccButton, kButtonClass) && HasControl(window, kToField, kFieldClass) &&
         HasControl(window, kCcField, kFieldClass) && HasControl(window, kBccField, kFieldClass);
}

void ShowMenu(TWindowHandle window) {
  TBookModule book;
  auto popup = book.Entry<TPopupAddressBookMenu>("PopupAddressBookMenu");
  TSubclassRecord* record = FindRecord(window);
  TScreenRect rect;
  if (!popup || !record || !GetSimWindowRect(record->button, rect)) return;
  popup(window, rect.Left, rect.Bottom, kOutlookAddressBookCommand, kZentraAddressBookCommand);
}

// Puts `text` at the very start of the field, before what it holds.
void InsertAtStart(TWindowHandle window, int fieldId, const char16_t* text) {
  TWindowHandle field = GetSimChild(window, fieldId);
  if (!field) return;
  SendSimMessage(field, EM_SETSEL, 0, 0);
  SendSimMessage(field, EM_REPLACESEL, 0, reinterpret_cast<TLParam>(text ? text : u""));
}

void InsertAddresses(TWindowHandle window, int32_t field) {
  TBookModule book;
  auto show = book.Entry<TShowModalAddressBook>("ShowModalAddressBook");
  auto freeText = book.Entry<TFreeAndNilOutWStr>("FreeAndNilOutWStr");
  if (!show || !freeText) return;
  char16_t* to = nullptr;
  char16_t* cc = nullptr;
  char16_t* bcc = nullptr;
  if (show(window, field, &to, &cc, &bcc, 0) != 1) return;
  const std::pair<char16_t**, int> pairs[] = {{&to, kToField}, {&cc, kCcField}, {&bcc, kBccField}};
  for (const auto& [text, fieldId] : pairs) {
    InsertAtStart(window, fieldId, *text);
    freeText(text);
  }
}

TWndResult EnvelopeProc(TWindowHandle window, uint32_t message, TWParam wParam, TLParam lParam) {
  TSubclassRecord* record = FindRecord(window);
  if (!record) return SimDefWindowProc(window, message, wParam, lParam);
  if (message == WM_DESTROY) {
    std::unique_ptr<TSubclassRecord> gone = TakeRecord(window);
    SetSimWindowProc(window, gone->previous);
    // The slot is cleared only while it still holds our mark.
    if (GetSimUserData(window) == reinterpret_cast<intptr_t>(gone.get())) SetSimUserData(window, 0);
    return CallSimWindowProc(gone->previous, window, message, wParam, lParam);
  }
  if (message == WM_COMMAND && HighWord(wParam) == 0) {
    const int id = static_cast<int>(LowWord(wParam));
    if (id == kToButton || id == kCcButton || id == kBccButton) {
      record->buttonId = id;
      record->button = static_cast<TWindowHandle>(lParam);
      ShowMenu(window);
      return 0;  // the word processor's own handling of the button does not run
    }
    if (id == kOutlookAddressBookCommand && record->buttonId) {
      return CallSimWindowProc(record->previous, window, WM_COMMAND, MakeWParam(record->buttonId, 0),
                               static_cast<TLParam>(record->button));
    }
    if (id == kZentraAddressBookCommand) {
      int32_t field = record->buttonId == kCcButton ? kFieldCc : record->buttonId == kBccButton ? kFieldBcc : kFieldTo;
      InsertAddresses(window, field);
      return 0;
    }
  }
  return CallSimWindowProc(record->previous, window, message, wParam, lParam);
}

TWndResult MouseHookProc(int code, TWParam wParam, TLParam lParam) {
  if (gInsideWord && code >= 0 && lParam) {
    const auto* info = reinterpret_cast<const TSimMouseHookInfo*>(lParam);
    const int id = GetSimControlId(info->Window);
    if (id == kToButton || id == kCcButton || id == kBccButton) {
      TWindowHandle parent = GetSimParent(info->Window);
      // Ours already even when someone cleared the slot since: subclassing
      // it again would chain this procedure to itself.
      if (parent && GetSimUserData(parent) == 0 && !FindRecord(parent) && IsEnvelope(parent)) {
        auto record = std::make_unique<TSubclassRecord>();
        TSubclassRecord* mark = record.get();
        {
          std::lock_guard<std::mutex> guard(gRecordsLock);
          gRecords.Map[parent] = std::move(record);
        }
        SetSimUserData(parent, reinterpret_cast<intptr_t>(mark));
        mark->previous = SetSimWindowProc(parent, EnvelopeProc);
      }
    }
  }
  return CallNextSimMouseHook(gHook, code, wParam, lParam);
}

}  // namespace

TAVRIN_EXPORT void InitAddInHook() {
  if (gHook) return;
  gHook = SetSimMouseHook(MouseHookProc);
}

TAVRIN_EXPORT void UnInitAddInHook() {
  if (!gHook) return;
  UnhookSimMouseHook(gHook);
  gHook = 0;
}
