// The tray program: one copy per user, a pending update offered first, then
// the hidden main window and its event loop until Exit or SIGTERM/SIGINT.
#include <QApplication>
#include <QSocketNotifier>
#include <cstring>
#include <iostream>
#include <memory>

#include "AppHelpers.h"
#include "Language.h"
#include "LiveUpdate.h"
#include "LogFile.h"
#include "MessageBoxes.h"
#include "ServiceSettings.h"
#include "SingleInstance.h"
#include "TavrinPath.h"
#include "shell/MainForm.h"
#include "shell/SignalWatcher.h"
#include "shell/UpdateHandOver.h"

namespace {

const char kUsage[] =
    "Usage: Tavrin [--help | --version]\n"
    "\n"
    "The Tavrin tray program: keeps the Zentra mail service's address books in\n"
    "local contact folders, runs local POP3 and SMTP speed-up servers for mail\n"
    "programs, and sends mail recalls and spam reports for the Outlook add-in.\n"
    "It runs in the desktop's notification area, once per user; starting it\n"
    "again shows a note from the copy already running.\n"
    "\n"
    "Mail programs read the synced address books from its read-only CardDAV\n"
    "server at http://127.0.0.1:6266/ (section [CardDAV] of the settings):\n"
    "add that address as a CardDAV address book (Thunderbird: New CardDAV\n"
    "Address Book; Evolution, GNOME Contacts: New Address Book, type CardDAV;\n"
    "KDE: DAV groupware resource) with the account's mail address and password.\n"
    "\n"
    "  --help      show this text and end\n"
    "  --version   show the version and end\n"
    "\n"
    "Settings: $APPDATA/Tavrin/Tavrin.ini, else ~/.config/Tavrin/Tavrin.ini\n"
    "Log:      $TEMP/Tavrin/Tavrin.log, else ~/.cache/Tavrin/Tavrin.log\n"
    "See the manual page Tavrin(1).\n";

// Answers --help and --version on the terminal before anything starts.
// Returns -1 to go on, else the exit status. Options of Qt (one dash, such
// as -platform) are left to QApplication.
int HandleCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::cout << kUsage;
      return 0;
    }
    if (std::strcmp(arg, "--version") == 0) {
      std::cout << "Tavrin " << GetAppVersion() << "\n";
      return 0;
    }
    if (std::strncmp(arg, "--", 2) == 0) {
      std::cerr << "Tavrin: unknown option " << arg << "\n\n" << kUsage;
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = HandleCommandLine(argc, argv); status >= 0) return status;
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
    THandOverTrust trust;
    trust.publicKeyPem = ResolveUpdatePublicKey(service.UpdatePublicKey);
    trust.runningVersion = GetAppVersion();
    trust.highestVersionSeen = ReadHighestVersionSeen(GetIniFileName());
    if (RunUpdateHandOver(GetDataDir(), trust, boxes, LaunchInstallerDetached) == THandOverResult::Ended) {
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
