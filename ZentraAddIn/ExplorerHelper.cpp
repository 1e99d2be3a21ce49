/*
 * Answers, for one explorer, which single mail item is selected and whether the recall and report
 * commands are shown and enabled, and runs each command. A click goes through PrepareCommand
 * (window, tray-program check, selection), then the command's own check, then either a
 * confirmation or the request at once, as the settings file's prompt flag says. The application
 * object sits in one function-local static shared by every ExplorerHelper, and it is
 * FindJunkFolder's only way to reach the session.
 */
#include "ExplorerHelper.h"

#include <string>
#include <vector>

#include "AddInLogFile.h"
#include "AddInText.h"
#include "ApplicationInfo.h"
#include "MailItemUtils.h"
#include "OutlookAddinPipeClient.h"
#include "ZentraAddInInfoDialogBox.h"

namespace {

// Logs the failing code together with the source file and line where the failure happened.
#define LOG_FAILED(hr) AddInLogFailure(__FILE__, __LINE__, static_cast<int>(hr))

TRefPtr<olk::IApplication>& Application() {
  static TRefPtr<olk::IApplication> application;
  return application;
}

// Keeps empty parts: splitting \\Store\Inbox at backslashes gives "", "", "Store", "Inbox", and a
// text without a separator gives one part.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

}  // namespace

ExplorerHelper::ExplorerHelper(TRefPtr<olk::IExplorer> explorer) : explorer_(std::move(explorer)) {}

void ExplorerHelper::SetApplication(TRefPtr<olk::IApplication> application) {
  Application() = std::move(application);
}

TRefPtr<olk::IApplication> ExplorerHelper::GetApplication() { return Application(); }

TRefPtr<olk::IMailItem> ExplorerHelper::SelectedMailItem() {
  if (!explorer_) return {};
  TRefPtr<olk::ISelection> selection;
  HRESULT hr = explorer_->get_Selection(selection);
  if (Failed(hr) || !selection) {
    // A success that returns no selection object is logged as E_POINTER, so the log still shows a
    // code.
    LOG_FAILED(Failed(hr) ? hr : E_POINTER);
    return {};
  }
  int32_t count = 0;
  hr = selection->get_Count(&count);
  if (Failed(hr)) {
    LOG_FAILED(hr);
    return {};
  }
  // Zero or several selected items give null without a log entry.
  if (count != 1) return {};
  TRefPtr<IInterface> item;
  hr = selection->Item(1, item);
  if (Failed(hr) || !item) {
    LOG_FAILED(Failed(hr) ? hr : E_POINTER);
    return {};
  }
  // A selected item that does not offer the mail interface gives null here.
  return item.As<olk::IMailItem>();
}

bool ExplorerHelper::IsMailButtonVisible() {
  TRefPtr<olk::IMailItem> item = SelectedMailItem();
  if (!item) return false;
  bool sent = false;
  bool sentByUser = false;
  if (!IsMailSent(item.get(), sent) || !IsMailSentByUser(item.get(), sentByUser)) return false;
  std::string type;
  // Mail the user sent is judged by its sender's address type, other mail by its receiver's; the
  // type must read as "SMTP" and the mail must have been sent.
  bool read = sentByUser ? GetSenderAddressType(item.get(), type) : GetReceiverAddressType(item.get(), type);
  return read && type == "SMTP" && sent;
}

bool ExplorerHelper::IsMailButtonEnabled(bool recall) {
  TRefPtr<olk::IMailItem> item = SelectedMailItem();
  if (!item) return false;
  bool sentByUser = false;
  if (!IsMailSentByUser(item.get(), sentByUser)) return false;
  std::string address;
  if (!(sentByUser ? GetSenderAddress(item.get(), address) : GetReceiverAddress(item.get(), address))) return false;
  // Without the tray program the command stays enabled, so that a click can
  // tell the user to start it.
  if (IsPipeServerReady() && !IsAccountValid(address)) return false;
  // One rule serves both commands: recall for mail the user sent, report for mail the user
  // received, so at most one of them is enabled for a given mail.
  return recall == sentByUser;
}

TWindowHandle ExplorerHelper::ExplorerWindow() {
  TRefPtr<olk::IOleWindow> oleWindow = explorer_.As<olk::IOleWindow>();
  if (!oleWindow) {
    LOG_FAILED(E_NOINTERFACE);
    return 0;
  }
  TWindowHandle window = 0;
  HRESULT hr = oleWindow->GetWindow(&window);
  if (Failed(hr) || window == 0) {
    LOG_FAILED(Failed(hr) ? hr : E_FAIL);
    return 0;
  }
  return window;
}

TRefPtr<olk::IMailItem> ExplorerHelper::PrepareCommand(int notRunningText, TWindowHandle& window) {
  window = ExplorerWindow();
  // Without a window there is nowhere to show an information box, so the command stops without a
  // message.
  if (window == 0) return {};
  if (!IsPipeServerReady()) {
    ShowInfoBox(window, GetAddInText(notRunningText));
    return {};
  }
  TRefPtr<olk::IMailItem> item = SelectedMailItem();
  if (!item) AddInLog(alError, "no single mail item selected");
  return item;
}

void ExplorerHelper::RecallSelectedMail() {
  TWindowHandle window = 0;
  TRefPtr<olk::IMailItem> item = PrepareCommand(atNoTavrinRecall, window);
  // A mail that cannot be recalled is said so before anything is asked.
  if (!item || !CheckRecall(window, item.get())) return;
  // The settings file is read again on each click, so a prompt the user turned off takes effect at
  // once.
  if (CApplicationInfo().ReadPrompt("recall"))
    ShowRecallConfirmation(window, item.get());
  else
    SendRecall(window, item.get());
}

void ExplorerHelper::ReportSelectedMail() {
  TWindowHandle window = 0;
  TRefPtr<olk::IMailItem> item = PrepareCommand(atNoTavrinReport, window);
  if (!item || !CheckReport(window, item.get())) return;
  // Looked up before asking, so the confirmation and the direct send get the same folder, which
  // may be null.
  TRefPtr<olk::IMAPIFolder> junk = FindJunkFolder();
  if (CApplicationInfo().ReadPrompt("report"))
    ShowReportConfirmation(window, item.get(), junk.get());
  else
    SendReport(window, item.get(), junk.get());
}

TRefPtr<olk::IMAPIFolder> ExplorerHelper::FindJunkFolder() {
  if (!explorer_) return {};
  TRefPtr<olk::IMAPIFolder> current;
  HRESULT hr = explorer_->get_CurrentFolder(current);
  std::string path;
  if (Succeeded(hr) && current) hr = current->get_FolderPath(&path);
  if (Failed(hr) || !current) {
    LOG_FAILED(Failed(hr) ? hr : E_POINTER);
    return {};
  }
  // "\\Store\Folder\...": two empty parts, then the store's name.
  std::vector<std::string> parts = SplitAt(path, '\\');
  // A path that does not start with two backslashes and a store name is refused and logged.
  if (parts.size() < 3 || !parts[0].empty() || !parts[1].empty()) {
    AddInLog(alError, "FindJunkFolder: unexpected folder path \"" + path + "\"");
    return {};
  }
  TRefPtr<olk::IApplication> application = Application();
  TRefPtr<olk::INameSpace> session;
  hr = application ? application->GetNamespace("MAPI", session) : E_POINTER;
  TRefPtr<olk::IMAPIFolder> defaultJunk;
  if (Succeeded(hr) && session) hr = session->GetDefaultFolder(olk::olFolderJunk, defaultJunk);
  std::string junkName;
  if (Succeeded(hr) && defaultJunk) hr = defaultJunk->get_Name(&junkName);
  if (Failed(hr) || !session || !defaultJunk) {
    LOG_FAILED(Failed(hr) ? hr : E_POINTER);
    return {};
  }
  // Keeps the two empty parts and the store name, then adds the default junk folder's name:
  // "\\Mail\Inbox\Sub" becomes "", "", "Mail" and that name.
  parts.resize(3);
  parts.push_back(junkName);

  TRefPtr<olk::IFolders> folders;
  hr = session->get_Folders(folders);
  TRefPtr<olk::IMAPIFolder> folder;
  // Walks down from the session's top-level folders: index 2 finds the store by name, index 3
  // finds the junk folder inside it, and any failed step gives null.
  for (size_t i = 2; i < parts.size(); ++i) {
    if (i > 2) {
      // Cleared before the call fills it again for the next level.
      folders.reset();
      hr = folder->get_Folders(folders);
    }
    if (Failed(hr) || !folders) {
      LOG_FAILED(Failed(hr) ? hr : E_POINTER);
      return {};
    }
    folder.reset();
    hr = folders->ItemByName(parts[i], folder);
    if (Failed(hr) || !folder) {
      LOG_FAILED(Failed(hr) ? hr : E_POINTER);
      return {};
    }
  }
  return folder;
}
