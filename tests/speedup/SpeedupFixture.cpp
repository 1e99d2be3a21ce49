// The fixture of the bridge tests.
#include "SpeedupFixture.h"

#include <json/json.h>

#include "LogFile.h"
#include "NetProxy.h"
#include "TavrinPath.h"
#include "TlsSession.h"

// Builds one account with the user's address and password and a mailbox holding one item per
// message, in the given order, each addressed to the user; it is written without indentation and
// the path is returned so that it can go straight into an argument list.
std::string WriteSimData(const std::string& path, const std::string& user, const std::string& password,
                         const std::vector<TTestMessage>& messages) {
  Json::Value root;
  Json::Value account;
  account["address"] = user;
  account["password"] = password;
  account["companyBook"] = false;
  Json::Value mailbox(Json::arrayValue);
  for (const TTestMessage& m : messages) {
    Json::Value item;
    item["from"] = "Sender <sender@zentra.example>";
    item["to"] = user;
    item["subject"] = m.subject;
    item["date"] = "Mon, 07 Dec 2026 09:00:00 +0000";
    item["body"] = m.body;
    mailbox.append(item);
  }
  account["mailbox"] = mailbox;
  // Appending to the still-null "accounts" member makes it an array, so the file always holds
  // exactly one account.
  root["accounts"].append(account);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  WriteFileText(path, Json::writeString(builder, root));
  return path;
}

// The paths are recomputed before anything is opened, and the log and the settings file both sit
// in the test's own folder, so every test starts with a private log and an empty settings store.
void TSpeedupTest::SetUp() {
  RecomputePaths();
  logPath_ = dir_.Path() + "Tavrin.log";
  OpenLogAt(logPath_);
  store_ = std::make_unique<TStorageManager>(dir_.Path() + "Tavrin.ini");
  // Direct connections whatever the machine's proxy variables say.
  SetNetProxySettingSource([] {
    TNetProxySetting direct;
    direct.SettingType = PROXY_SETTING_NONE;
    return direct;
  });
}

void TSpeedupTest::TearDown() {
  // The log lives in the test folder, so on failure it is copied to the file named by
  // SPEEDUP_KEEP_LOG before the log is closed.
  if (HasFailure() && getenv("SPEEDUP_KEEP_LOG")) WriteFileText(getenv("SPEEDUP_KEEP_LOG"), Log());
  // The server is asked to close and waited for before the simulator stops and before the CA file
  // and proxy source are reset, so its bridges end while those still hold.
  if (server_) {
    server_->AskClose();
    server_->WaitCloseFinish();
    server_.reset();
  }
  sim_.Stop();
  SetTlsExtraCaFile("");
  SetNetProxySettingSource(nullptr);
  CloseLog();
}

// A second call replaces the running server; with ProxyServerPort 0 the returned port is the free
// one the server picked.
int TSpeedupTest::Serve(int kind, int upstreamPort, bool upstreamTls, const TBridgeTimeouts* timeouts) {
  server_ = StartLoopbackBridge(kind, store_.get(), upstreamPort, upstreamTls, timeouts);
  return server_->GetListeningPort();
}

bool TSpeedupTest::StartSim(const std::vector<TTestMessage>& messages, const std::vector<std::string>& extraArgs) {
  std::vector<std::string> args = {"--data", WriteSimData(Path("sim-data.json"), "demo@zentra.example", "demo",
                                                          messages)};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  if (!sim_.Start(Path("sim"), args)) return false;
  // A new simulator may have new certificates at the same path.
  SetTlsExtraCaFile("");
  SetTlsExtraCaFile(sim_.CaFile());
  return true;
}

void TSpeedupTest::UseSimForBothServers(int pop3Local, int smtpLocal) {
  // The store was created on this same Tavrin.ini path, so LoadSettings must follow the write for
  // the servers to see the simulator's ports, TLS on and no proxy.
  WriteFileText(Path("Tavrin.ini"),
                "[ESMTPConfig]\nServerHost=127.0.0.1\nServerPort=" + std::to_string(sim_.SmtpPort()) +
                    "\nServerUseSSL=1\nProxyServerPort=" + std::to_string(smtpLocal) +
                    "\n[POP3Config]\nServerHost=127.0.0.1\nServerPort=" + std::to_string(sim_.Pop3Port()) +
                    "\nServerUseSSL=1\nProxyServerPort=" + std::to_string(pop3Local) + "\n[Proxy]\nSettingType=0\n");
  store_->LoadSettings();
}

// Polls for up to 20 seconds; false when no server was started or a client is still connected.
bool TSpeedupTest::WaitSessionsRecorded(int64_t) {
  return WaitFor([&] { return server_ && !server_->HasClients(); }, std::chrono::seconds(20));
}

std::string LocalPop3Url(int port, const std::string& path) {
  return "pop3://127.0.0.1:" + std::to_string(port) + "/" + path;
}
