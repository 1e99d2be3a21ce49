/*
 * One instance of each live update window is kept in a QPointer, which drops to null when its
 * window is deleted, so the next request creates a fresh one. The context the program sets holds
 * callbacks that are read when a check or download starts. At program end the windows are deleted
 * first, and then the check thread is cancelled and waited for.
 */
#include "LiveUpdate.h"

#include <QPointer>

#include "CheckLiveUpdateFrm.h"
#include "DoLiveUpdateFrm.h"
#include "FrmAbout.h"
#include "LogFile.h"

namespace {

TLiveUpdateContext g_context;  // main thread only
QPointer<TCheckLiveUpdateForm> g_checkForm;
QPointer<TDoLiveUpdateForm> g_progressForm;
QPointer<TFormAbout> g_aboutForm;

// The flag is set before show because changing a window flag re-parents a Qt window and hides it;
// show() makes it visible again.
void BringToFront(QWidget* window) {
  window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  window->show();
  window->raise();
  window->activateWindow();
}

}  // namespace

void SetLiveUpdateContext(TLiveUpdateContext context) { g_context = std::move(context); }
const TLiveUpdateContext& GetLiveUpdateContext() { return g_context; }

void ShowUpdateCheck(bool automatic) {
  if (!g_checkForm) g_checkForm = new TCheckLiveUpdateForm(automatic);
  // An automatic check does not show its window here; a hidden one only gets the stay-on-top flag
  // for when it appears later.
  if (!automatic) {
    BringToFront(g_checkForm);
  } else if (g_checkForm->isHidden()) {
    // Shown later only when there is something new, then on top of the rest.
    g_checkForm->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
}

void StartDownload(const std::string& packageUrl, const std::string& offeredVersion) {
  if (packageUrl.empty()) return;
  if (!g_progressForm) g_progressForm = new TDoLiveUpdateForm();
  BringToFront(g_progressForm);
  // Without a downloadSetting callback the defaults apply, and their empty publisher key makes the
  // download fail at once.
  TDownloadSetting setting = g_context.downloadSetting ? g_context.downloadSetting() : TDownloadSetting();
  setting.offeredVersion = offeredVersion;
  g_progressForm->StartDownload(packageUrl, g_context.dataDir + kUpdatePackageName, setting);
}

TFormAbout* CreateAboutWindow() {
  if (!g_aboutForm) g_aboutForm = new TFormAbout();
  return g_aboutForm;
}

void ShowAboutWindow() {
  TFormAbout* about = CreateAboutWindow();
  about->show();
  about->raise();
  about->activateWindow();
}

TCheckLiveUpdateForm* GetCheckLiveUpdateForm() { return g_checkForm; }
TDoLiveUpdateForm* GetDoLiveUpdateForm() { return g_progressForm; }
TFormAbout* GetAboutWindow() { return g_aboutForm; }

// Deleting through a null QPointer is a no-op. Cancelling before waiting lets the join return
// without sitting out the check's network timeouts.
void CloseLiveUpdate() {
  delete g_checkForm.data();
  delete g_progressForm.data();  // stops and waits for the download
  delete g_aboutForm.data();
  CancelUpdateCheck();
  WaitUpdateCheck();
}
