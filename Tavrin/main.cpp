// The tray program: one copy per user, a pending update offered first, then
// the hidden main window and its event loop until Exit or SIGTERM/SIGINT.
#include <QApplication>
#include <QSocketNotifier>
#include <memory>

#include "Language.h"
#include "LiveUpdate.h"
#include "LogFile.h"
#include "ServiceSettings.h"
#include "SingleInstance.h"
#include "TavrinPath.h"
#include "shell/MainForm.h"
#include "shell/MessageBoxes.h"
#include "shell/SignalWatcher.h"
#include "shell/UpdateHandOver.h"

int main(int argc, char** argv) {
  TSingleInstance instance;
  switch (instance.Claim()) {
    case TInstanceRole::Failed: return 1;
    case TInstanceRole::Second: return 0;  // the running copy shows itself
    case TInstanceRole::First: break;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavrin");
  // The main window is never shown; closing a dialog must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  // Opened before the window so that the hand-over's refusals are logged too.
  OpenLog();
  {
    TQtMessageBoxes boxes;
    TServiceSettings service = LoadServiceSettings(GetIniFileName());
    if (RunUpdateHandOver(GetDataDir(), ResolvePublicKeyPem(service.UpdatePublicKey), boxes,
                          LaunchInstallerDetached) == THandOverResult::Ended) {
      CloseLog();
      return 0;
    }
  }

  auto form = std::make_unique<TMainForm>();
  CreateAboutWindow();

  QSocketNotifier secondCopies(instance.ListenFd(), QSocketNotifier::Read);
  QObject::connect(&secondCopies, &QSocketNotifier::activated, [&] {
    for (const std::string& message : instance.ReadMessages())
      if (message == kSecondInstanceMessage && form) form->OnSecondInstance();
  });
  TSignalWatcher signalWatcher([&](int signo) {
    LogInfo("signal " + std::to_string(signo) + " received");
    if (form) form->RequestShutdown();
  });

  int code = app.exec();
  form.reset();
  LogInfo("Tavrin ends");
  CloseLog();
  return code;
}
