// The recall and report commands of one main window of the mail program:
// which mail is selected, whether the two commands are shown and enabled,
// and what a click on each does (an information box when the tray program
// is not running or the mail cannot be recalled or reported, else a
// confirmation or the request at once).
//
// The session whose junk folder a report moves the mail to comes from the
// application set with SetApplication: the add-in sets it when it connects
// and clears it when it disconnects. Call everything on the mail program's
// user-interface thread; the enabled rule asks the tray program over the
// add-in pipe each time (one short blocking exchange).
#pragma once

#include "OutlookModel.h"

class ExplorerHelper {
 public:
  explicit ExplorerHelper(TRefPtr<olk::IExplorer> explorer);

  // The application (null clears it). Without one a report finds no junk
  // folder and is sent without moving the mail.
  static void SetApplication(TRefPtr<olk::IApplication> application);
  static TRefPtr<olk::IApplication> GetApplication();

  // The selected item when the selection holds exactly one item and it is a
  // mail item; null otherwise.
  TRefPtr<olk::IMailItem> SelectedMailItem();
  // Both commands are shown for a sent mail whose account address type
  // (the sender's for mail the user sent, the receiver's otherwise) is "SMTP".
  bool IsMailButtonVisible();
  // Recall (true) is enabled on mail the user sent, Report (false) on mail
  // the user received; while the tray program runs, only when it holds the
  // account's password.
  bool IsMailButtonEnabled(bool recall);
  void RecallSelectedMail();
  void ReportSelectedMail();

  // The junk folder of the current folder's store, found by name from the
  // session's stores down; null when any step fails.
  TRefPtr<olk::IMAPIFolder> FindJunkFolder();

 private:
  TWindowHandle ExplorerWindow();
  // The selected mail and its window, or null after showing `notRunningText`
  // when the tray program is not running.
  TRefPtr<olk::IMailItem> PrepareCommand(int notRunningText, TWindowHandle& window);

  TRefPtr<olk::IExplorer> explorer_;
};
