// zentra-sim: the Zentra service simulator that tests and the demo use as
// their peer. See sim/README.md for the command line and the data file.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ActiveSyncService.h"
#include "AppHelpers.h"
#include "LogFile.h"
#include "Pop3Server.h"
#include "RequestRecorder.h"
#include "SimCertificates.h"
#include "SimControl.h"
#include "SimHttpServer.h"
#include "SmtpServer.h"
#include "SimUpdateService.h"

namespace {

// Printed for --help, and after every usage error.
const char kUsage[] =
    "Usage: zentra-sim --state DIR [--data FILE] [--directory-size N] [--port-base N] [--plain-http]\n"
    "                  [--fail KEY=VALUE]... [--no-zkretr] [--no-zklist] [--no-mailcompress] [--update FILE]\n"
    "\n"
    "Simulates the Zentra mail service on loopback ports for tests and the demo.\n"
    "\n"
    "  --state DIR          folder for certificates, recorded requests, received mail and\n"
    "                       endpoints.ini; created when missing, reused across runs\n"
    "  --data FILE          JSON file with accounts, address books and mailboxes (see\n"
    "                       zentra-sim(1)); re-read whenever it changes. Without it the\n"
    "                       built-in demo is served: demo@zentra.example, password demo\n"
    "  --directory-size N   replace the company address book by a generated one of N\n"
    "                       colleagues in about N/50 departments\n"
    "  --port-base N        fixed ports instead of free ones: the ActiveSync host on N, POP3\n"
    "                       on N+1, SMTP on N+2, the update server on N+3 and the usage-report\n"
    "                       host on N+4 (so endpoints.ini stays the same across runs)\n"
    "  --plain-http         serve the ActiveSync host without TLS\n"
    "  --no-zkretr          the POP3 server refuses the ZKXRETR probe and ZKRETR\n"
    "  --no-zklist          the POP3 server refuses ZKLIST and ZKUIDL\n"
    "  --no-mailcompress    the SMTP server neither offers MAILCOMPRESS nor takes DATAEX\n"
    "  --update FILE        JSON release the update server offers (see zentra-sim(1));\n"
    "                       re-read for every request. Without it nothing new is offered\n"
    "  --fail KEY=VALUE     start with a failure switch set (also settable in DIR/control):\n"
    "                         http-status=N        answer every request with HTTP status N\n"
    "                         sync-status=N        FolderSync/Sync answers carry only Status N\n"
    "                         collection-status=N  Sync collections answer with Status N\n"
    "                         garbage=1            answer with bytes that are not WBXML\n"
    "                         garbage=2            answer with WBXML that crashes a careless libwbxml\n"
    "                         hang=1               never answer; hold the connection\n"
    "                         fail-sync-page=N:KIND  fail a folder's N-th Sync data request once\n"
    "                                              (KIND: an HTTP status, hang or status=S)\n"
    "                         prime-items=1|2      the priming answer carries items when it has\n"
    "                                              GetChanges (1) or always (2)\n"
    "                         provision=1|2        require provisioning: HTTP 449 (1) or Status\n"
    "                                              142/144 (2) until the device provisions\n"
    "                         empty-answers=1      a Sync with nothing to send gets 200, no body\n"
    "                         unavailable=N        N answers of 503 with Retry-After, then one served\n"
    "                         retry-after=S        the seconds those 503 answers ask for (default 1)\n"
    "                         moved=1|2            451 with X-MS-Location naming localhost (1) or\n"
    "                                              the address used, for ever (2)\n"
    "                         expire-keys=N        forget every sync key once per new value N\n"
    "                         commands=Sync,...    limit the switches to these commands\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "Once listening it writes DIR/endpoints.ini (sections Service, ESMTPConfig and POP3Config,\n"
    "ready to merge into Tavrin.ini), prints \"zentra-sim ready\" and runs until SIGTERM or\n"
    "SIGINT.\n";

struct TOptions {
  std::string stateDir;
  std::string dataFile;
  std::string releaseFile;
  int directorySize = 0;
  int portBase = 0;  // 0: free ports
  bool plainHttp = false;
  sim::TMailSwitches mail;
  sim::TSimSwitches switches;
};

// Exit code 2 marks a command-line error, apart from the 1 that main returns for startup failures.
int UsageError(const std::string& message) {
  std::cerr << "zentra-sim: " << message << "\n\n" << kUsage;
  return 2;
}

// 0 to go on, otherwise the exit code.
int ParseArguments(int argc, char** argv, TOptions& options, bool& helpShown) {
  helpShown = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument as the option's value and advances `i`. Returns false when the
    // option is the last argument.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      // helpShown with a return of 0 tells main to exit successfully without starting anything.
      helpShown = true;
      return 0;
    } else if (arg == "--version") {
      std::cout << "zentra-sim " << GetAppVersion() << "\n";
      helpShown = true;
      return 0;
    } else if (arg == "--state") {
      if (!value(options.stateDir) || options.stateDir.empty()) return UsageError("--state needs a folder");
    } else if (arg == "--data") {
      // An empty value is accepted here, and an empty dataFile later means the built-in demo data.
      if (!value(options.dataFile)) return UsageError("--data needs a file");
    } else if (arg == "--update") {
      if (!value(options.releaseFile) || options.releaseFile.empty()) return UsageError("--update needs a file");
    } else if (arg == "--directory-size") {
      char* end = nullptr;
      // The comma expression parses the number first, then rejects trailing characters through
      // *end. An empty value parses as 0 and is accepted.
      if (!value(text) || (options.directorySize = static_cast<int>(std::strtol(text.c_str(), &end, 10)), *end) ||
          options.directorySize < 0)
        return UsageError("--directory-size needs a number of 0 or more");
    } else if (arg == "--port-base") {
      std::string text;
      if (!value(text)) return UsageError("--port-base needs a port number");
      char* end = nullptr;
      long base = std::strtol(text.c_str(), &end, 10);
      // The upper bound keeps base+4, the highest port used, within 65535.
      if (text.empty() || *end != '\0' || base < 1 || base > 65535 - 4)
        return UsageError("--port-base needs a port number from 1 to 65531");
      options.portBase = static_cast<int>(base);
    } else if (arg == "--no-zkretr") {
      options.mail.zkretr = false;
    } else if (arg == "--no-zklist") {
      options.mail.zklist = false;
    } else if (arg == "--no-mailcompress") {
      options.mail.mailcompress = false;
    } else if (arg == "--plain-http") {
      options.plainHttp = true;
    } else if (arg == "--fail") {
      std::string error;
      if (!value(text)) return UsageError("--fail needs KEY=VALUE");
      // --fail may be given several times; each value is applied in turn to the same switches.
      if (!sim::ParseSwitchLine(text, options.switches, error)) return UsageError(error);
    } else {
      return UsageError("unknown argument \"" + arg + "\"");
    }
  }
  // The check runs after the loop, so --state may appear anywhere on the command line.
  if (options.stateDir.empty()) return UsageError("--state DIR is required");
  return 0;
}

bool WriteEndpoints(const std::string& stateDir, int activeSyncPort, int smtpPort, int pop3Port, int updatePort,
                    int reportPort) {
  std::string path = stateDir + "/endpoints.ini";
  // The file is written under a temporary name and then renamed over endpoints.ini. A reader sees
  // either the old file or the complete new one.
  std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "[Service]\n"
        << "ActiveSyncHost=127.0.0.1:" << activeSyncPort << "\n"
        << "CaFile=" << sim::CertificatePathsIn(stateDir).caCert << "\n"
        << "UpdateHost=127.0.0.1:" << updatePort << "\n"
        << "WebHost=127.0.0.1:" << reportPort << "\n"
        << "UpdatePublicKey=" << sim::UpdatePublicKeyPath(stateDir) << "\n"
        << "[ESMTPConfig]\nServerHost=127.0.0.1\nServerPort=" << smtpPort << "\nServerUseSSL=1\n"
        << "[POP3Config]\nServerHost=127.0.0.1\nServerPort=" << pop3Port << "\nServerUseSSL=1\n";
    // A failed write returns false and leaves the .part file behind.
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  bool helpShown = false;
  // A non-zero rc is a usage error; rc 0 with helpShown means help or version was printed.
  if (int rc = ParseArguments(argc, argv, options, helpShown); rc != 0 || helpShown) return rc;

  std::error_code ec;
  // Errors are collected in `ec` and not checked; a folder that cannot be made shows up when the
  // certificates are created.
  std::filesystem::create_directories(options.stateDir, ec);
  std::string stateDir = std::filesystem::absolute(options.stateDir, ec).lexically_normal().string();
  // The trailing slash is dropped, so the stateDir + "/..." paths below have no double slash.
  if (!stateDir.empty() && stateDir.back() == '/') stateDir.pop_back();
  ::chmod(stateDir.c_str(), 0700);
  std::filesystem::create_directories(stateDir + "/mail", ec);

  // Signals are taken by sigwait below; every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // The signals are blocked before any server thread is created, so every thread inherits the mask
  // and only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  OpenLogAt(stateDir + "/zentra-sim.log");
  LogThreadName("Main");

  // The certificates must exist before any TLS server starts, since the servers load them in
  // Start.
  if (!sim::EnsureCertificates(stateDir)) {
    std::cerr << "zentra-sim: cannot create certificates under " << stateDir << "\n";
    return 1;
  }
  sim::TSimControl control(stateDir + "/control", options.switches);
  sim::TRequestRecorder recorder(stateDir + "/requests");
  sim::TActiveSyncService activeSync(control, recorder);
  std::string error;
  if (!activeSync.Configure(options.dataFile, options.directorySize, error)) {
    std::cerr << "zentra-sim: " << error << "\n";
    return 1;
  }
  // Without TLS the ActiveSync service is given the "http" scheme through SetPublicScheme.
  if (options.plainHttp) activeSync.SetPublicScheme("http");
  sim::THttpServer activeSyncServer(
      [&activeSync](const sim::THttpRequest& request, sim::THttpResponse& response) {
        activeSync.Handle(request, response);
      });
  sim::TCertificatePaths certs = sim::CertificatePathsIn(stateDir);
  // With --port-base every endpoint has a fixed port; else the system picks.
  auto port = [&options](int offset) { return options.portBase == 0 ? 0 : options.portBase + offset; };
  auto cannotStart = [&port](const char* what, int offset) {
    std::cerr << "zentra-sim: cannot start the " << what;
    // The hint about a busy port is given only for fixed ports.
    if (port(offset) != 0) std::cerr << " on 127.0.0.1:" << port(offset) << " (is the port in use?)";
    std::cerr << "\n";
    return 1;
  };
  // Without --plain-http the ActiveSync host gets the server certificate and speaks TLS.
  bool started = options.plainHttp
                     ? activeSyncServer.Start("127.0.0.1", port(0))
                     : activeSyncServer.Start("127.0.0.1", port(0), certs.serverCert, certs.serverKey);
  if (!started) return cannotStart("ActiveSync host", 0);
  // The accelerating mail servers, over the same mailboxes and accounts.
  sim::TSimMailboxes mailboxes;
  {
    // The mailboxes get their own copy of the data, read once here. The same file is also used by
    // the ActiveSync service.
    sim::TSimData mailData;
    if (options.dataFile.empty()) {
      mailData = sim::BuiltInDemoData();
    } else if (!sim::LoadSimData(options.dataFile, mailData, error)) {
      std::cerr << "zentra-sim: " << error << "\n";
      return 1;
    }
    mailboxes.Load(mailData);
  }
  sim::TPop3Server pop3Server(mailboxes, options.mail);
  sim::TSmtpServer smtpServer(mailboxes, options.mail, stateDir + "/mail");
  // POP3 and SMTP always use TLS, which matches the ServerUseSSL=1 written to endpoints.ini.
  if (!pop3Server.Start("127.0.0.1", port(1), certs.serverCert, certs.serverKey)) return cannotStart("POP3 server", 1);
  if (!smtpServer.Start("127.0.0.1", port(2), certs.serverCert, certs.serverKey)) return cannotStart("SMTP server", 2);
  // The update server (plain HTTP, as the client expects) and the usage-report host.
  if (!options.releaseFile.empty()) {
    // The release file is parsed here only to fail early on a bad file. The service itself is
    // given only the absolute path.
    sim::TSimRelease release;
    if (!sim::LoadSimRelease(std::filesystem::absolute(options.releaseFile).string(), release, error)) {
      std::cerr << "zentra-sim: " << error << "\n";
      return 1;
    }
  }
  // The path is made absolute, so it stays valid whatever the current folder is later.
  sim::TSimUpdateService updates(stateDir, options.releaseFile.empty() ? std::string()
                                             : std::filesystem::absolute(options.releaseFile).string());
  sim::TSimReportService reports(stateDir);
  sim::THttpServer updateServer([&updates](const sim::THttpRequest& rq, sim::THttpResponse& rs) { updates.Handle(rq, rs); });
  sim::THttpServer reportServer([&reports](const sim::THttpRequest& rq, sim::THttpResponse& rs) { reports.Handle(rq, rs); });
  // The signing key must exist before the update server can answer.
  if (!sim::EnsureUpdateSigningKey(stateDir)) {
    std::cerr << "zentra-sim: cannot create the update signing key under " << stateDir << "\n";
    return 1;
  }
  // The update server gets no certificate and serves plain HTTP.
  if (!updateServer.Start("127.0.0.1", port(3))) return cannotStart("update server", 3);
  if (!reportServer.Start("127.0.0.1", port(4), certs.serverCert, certs.serverKey))
    return cannotStart("usage-report host", 4);
  // The own host is set after Start, because only then is the chosen port known.
  updates.SetOwnHost("127.0.0.1:" + std::to_string(updateServer.Port()));
  // endpoints.ini is written only after all five servers listen, so its presence means every port
  // in it is live.
  if (!WriteEndpoints(stateDir, activeSyncServer.Port(), smtpServer.Port(), pop3Server.Port(), updateServer.Port(),
                      reportServer.Port())) {
    std::cerr << "zentra-sim: cannot write " << stateDir << "/endpoints.ini\n";
    return 1;
  }
  // std::endl flushes, so a process waiting for the line sees it at once.
  std::cout << "zentra-sim ready" << std::endl;
  LogInfo("zentra-sim ready: ActiveSync host on 127.0.0.1:" + std::to_string(activeSyncServer.Port()));

  int signalNumber = 0;
  // Blocks until SIGTERM or SIGINT arrives.
  sigwait(&stopSignals, &signalNumber);
  LogInfo("zentra-sim stopping on signal " + std::to_string(signalNumber));
  // The servers are stopped explicitly before the log is closed, so their connection threads are
  // joined while logging still works.
  activeSyncServer.Stop();
  pop3Server.Stop();
  smtpServer.Stop();
  updateServer.Stop();
  reportServer.Stop();
  CloseLog();
  return 0;
}
