// The live update's windows as the tray program drives them: the check
// window (automatic or asked for), the progress window of the download and
// the About window. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "DownloadPackage.h"
#include "UpdateInfo.h"

class TCheckLiveUpdateForm;
class TDoLiveUpdateForm;
class TFormAbout;

// What the windows need from the program: the current settings (read when
// a check or download starts) and where the package goes.
struct TLiveUpdateContext {
  std::function<TUpdateServerSetting()> updateServer;
  std::function<TDownloadSetting()> downloadSetting;
  std::function<void()> storeLastCheckNow;
  std::string dataDir;  // with a trailing "/"
};

void SetLiveUpdateContext(TLiveUpdateContext context);
const TLiveUpdateContext& GetLiveUpdateContext();

// Creates the check window on first use (automatic as given); shows it
// unless automatic; raises it above other windows.
void ShowUpdateCheck(bool automatic);
// With a non-empty address: the progress window (created on first use)
// shown on top, and the download into the data folder's "UpdateAssistant.tmp"
// of the package the check offered as `offeredVersion`.
void StartDownload(const std::string& packageUrl, const std::string& offeredVersion);
// The About window: created at start-up, shown from the tray menu.
TFormAbout* CreateAboutWindow();
void ShowAboutWindow();

// The windows that exist now (null otherwise).
TCheckLiveUpdateForm* GetCheckLiveUpdateForm();
TDoLiveUpdateForm* GetDoLiveUpdateForm();
TFormAbout* GetAboutWindow();

// Program end: closes every window (a download is stopped and waited for)
// and waits for a running check.
void CloseLiveUpdate();
