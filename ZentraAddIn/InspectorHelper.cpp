#include "InspectorHelper.h"

#include <map>
#include <memory>
#include <mutex>

#include "AddInLogFile.h"
#include "HelperLibraries.h"
#include "InspectorContactHelper.h"
#include "TavrinBook.h"

namespace {

// One per subclassed compose window.
struct TSubclassRecord {
  TRefPtr<olk::IInspector> inspector;  // held until the window is destroyed
  TWindowProc previous = nullptr;
  // The last To/Cc/Bcc command, as received.
  int buttonId = 0;
  TWParam wParam = 0;
  TLParam lParam = 0;
};

using TRecordMap = std::map<TWindowHandle, std::unique_ptr<TSubclassRecord>>;

// Puts each window's own procedure and slot back, where ours are still in
// place, and frees the records.
void Restore(TRecordMap& records) {
  for (auto& [window, record] : records) {
    if (GetSimWindowProc(window) == InspectorHelper::ComposeWindowProc) SetSimWindowProc(window, record->previous);
    if (GetSimUserData(window) == reinterpret_cast<intptr_t>(record.get())) SetSimUserData(window, 0);
  }
  records.clear();
}

// The records by window. The user-data slot only marks a window as taken:
// the procedure finds its record here, so a slot someone else overwrote
// later is never read as ours.
std::mutex gRecordsLock;
struct TRecords {
  // Unloading the plug-in while compose windows are open must not leave
  // them with a procedure in code that is gone.
  ~TRecords() { Restore(Map); }
  TRecordMap Map;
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

bool IsAddressButton(TWindowHandle window) {
  const int id = GetSimControlId(window);
  return (id == kComposeToButton || id == kComposeCcButton || id == kComposeBccButton) &&
         GetSimWindowClass(window) == kComposeButtonClass;
}

int32_t FieldOfButton(int buttonId) {
  switch (buttonId) {
    case kComposeToButton: return kFieldTo;
    case kComposeCcButton: return kFieldCc;
    case kComposeBccButton: return kFieldBcc;
    default: return 0;
  }
}

TWndResult OnDestroy(TWindowHandle window, TWParam wParam, TLParam lParam) {
  std::unique_ptr<TSubclassRecord> record = TakeRecord(window);
  SetSimWindowProc(window, record->previous);
  if (GetSimUserData(window) == reinterpret_cast<intptr_t>(record.get())) SetSimUserData(window, 0);
  TWndResult result = CallSimWindowProc(record->previous, window, WM_DESTROY, wParam, lParam);
  return result;  // the record goes here, releasing its inspector
}

// A To/Cc/Bcc button was pressed: the menu under it instead of the mail
// program's own handling. Answers false when no menu could be shown, so the
// button keeps working the mail program's way.
bool ShowAddressBookMenu(TWindowHandle window, TSubclassRecord& record, int id, TWParam wParam, TLParam lParam) {
  const TTavrinBookApi& api = GetTavrinBookApi();
  if (!api.PopupAddressBookMenu) {
    AddInLog(alError, "ComposeWindowProc: the address-book library is not loaded");
    return false;
  }
  TScreenRect rect;
  if (!GetSimWindowRect(static_cast<TWindowHandle>(lParam), rect)) {
    AddInLogFailure(__FILE__, __LINE__, E_INVALIDARG);
    return false;
  }
  record.buttonId = id;
  record.wParam = wParam;
  record.lParam = lParam;
  api.PopupAddressBookMenu(window, rect.Left, rect.Bottom, kOutlookAddressBookCommand, kZentraAddressBookCommand);
  return true;
}

TWndResult HandleMessage(TWindowHandle window, TSubclassRecord& record, uint32_t message, TWParam wParam,
                         TLParam lParam) {
  if (message == WM_DESTROY) return OnDestroy(window, wParam, lParam);
  if (message == WM_COMMAND && HighWord(wParam) == 0) {
    const int id = static_cast<int>(LowWord(wParam));
    if (id == kComposeToButton || id == kComposeCcButton || id == kComposeBccButton) {
      if (ShowAddressBookMenu(window, record, id, wParam, lParam)) return 0;
    } else if (id == kOutlookAddressBookCommand && record.buttonId) {
      // The mail program opens its own address book for the button pressed.
      return CallSimWindowProc(record.previous, window, WM_COMMAND, record.wParam, record.lParam);
    } else if (id == kZentraAddressBookCommand) {
      const int32_t field = FieldOfButton(record.buttonId);
      // The record may go while the address book's modal loop runs (the
      // window destroyed): the helper keeps its own inspector reference.
      if (field) InspectorContactHelper(record.inspector).InsertAddresses(field);
      return 0;
    }
  }
  return CallSimWindowProc(record.previous, window, message, wParam, lParam);
}

}  // namespace

InspectorHelper::InspectorHelper(TRefPtr<olk::IInspector> inspector) : inspector_(std::move(inspector)) {}

TWindowHandle InspectorHelper::InspectorWindow(olk::IInspector* inspector) {
  if (!inspector) return 0;
  TRefPtr<olk::IOleWindow> oleWindow = TRefPtr<olk::IInspector>(inspector).As<olk::IOleWindow>();
  if (!oleWindow) {
    AddInLogFailure(__FILE__, __LINE__, E_NOINTERFACE);
    return 0;
  }
  TWindowHandle window = 0;
  HRESULT hr = oleWindow->GetWindow(&window);
  if (Failed(hr)) {
    AddInLogFailure(__FILE__, __LINE__, hr);
    return 0;
  }
  return window;
}

TWindowHandle InspectorHelper::FindAddressButtonsWindow(TWindowHandle window) {
  for (TWindowHandle child : GetSimChildren(window)) {
    if (IsAddressButton(child)) return window;
    if (TWindowHandle found = FindAddressButtonsWindow(child)) return found;
  }
  return 0;
}

TComposeSetup InspectorHelper::SetupComposeWindow() {
  TWindowHandle inspectorWindow = InspectorWindow(inspector_.get());
  if (!inspectorWindow) return TComposeSetup::NoWindow;
  TWindowHandle window = FindAddressButtonsWindow(inspectorWindow);
  if (!window) return TComposeSetup::NoButtons;
  // Ours even when someone cleared the slot since: subclassing it again
  // would chain our procedure to itself.
  if (GetSimUserData(window) != 0 || FindRecord(window)) return TComposeSetup::AlreadyTaken;
  auto record = std::make_unique<TSubclassRecord>();
  record->inspector = inspector_;
  TSubclassRecord* mark = record.get();
  {
    std::lock_guard<std::mutex> guard(gRecordsLock);
    gRecords.Map[window] = std::move(record);
  }
  SetSimUserData(window, reinterpret_cast<intptr_t>(mark));
  mark->previous = SetSimWindowProc(window, ComposeWindowProc);
  return TComposeSetup::Subclassed;
}

TWndResult InspectorHelper::ComposeWindowProc(TWindowHandle window, uint32_t message, TWParam wParam,
                                              TLParam lParam) {
  TSubclassRecord* record = FindRecord(window);
  if (!record) return SimDefWindowProc(window, message, wParam, lParam);
  try {
    return HandleMessage(window, *record, message, wParam, lParam);
  } catch (...) {
    AddInLog(alError, "ComposeWindowProc: unexpected failure");
    return 0;
  }
}

int InspectorHelper::SubclassedWindowCount() {
  std::lock_guard<std::mutex> guard(gRecordsLock);
  return static_cast<int>(gRecords.Map.size());
}

void InspectorHelper::RestoreComposeWindows() {
  TRecordMap records;
  {
    std::lock_guard<std::mutex> guard(gRecordsLock);
    records.swap(gRecords.Map);
  }
  Restore(records);
}
