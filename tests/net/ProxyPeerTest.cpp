// Tunnels through real proxy servers started for these tests: dante as
// SOCKS4 and SOCKS5 (one instance checking the password of a system user
// made for the run and removed after it) and tinyproxy as CONNECT proxy
// (one instance asking for Basic authorisation).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "NetTestPeers.h"
#include "Socket.h"
#include "SocketErrors.h"
#include "support/TestSupport.h"

using namespace nettest;

namespace {

const char* const kHttpUser = "tavrinhttp";
const char* const kHttpPassword = "Pw-for-tinyproxy-9";

// The target behind the proxies: greets, then echoes each line.
void EchoScript(int fd) {
  SendAll(fd, "+OK target\r\n");
  for (;;) {
    std::string line = ReadUntil(fd, "\n", 10s);
    if (line.empty() || line.back() != '\n') return;
    SendAll(fd, line);
  }
}

class ProxyPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string base = std::filesystem::temp_directory_path().string() + "/tavrin-proxies-XXXXXX";
    if (mkdtemp(base.data())) dir_ = base + "/";
    target_ = std::make_unique<TScriptedPeer>(EchoScript);
    socksUser_ = std::make_unique<TTemporarySystemUser>();
    socksUp_ = StartDante(socks_, dir_, false, socksPort_, why_);
    if (socksUp_) socksAuthUp_ = StartDante(socksAuth_, dir_, true, socksAuthPort_, why_);
    if (socksAuthUp_) httpUp_ = StartTinyproxy(http_, dir_, "", "", httpPort_, why_);
    if (httpUp_) httpAuthUp_ = StartTinyproxy(httpAuth_, dir_, kHttpUser, kHttpPassword, httpAuthPort_, why_);
  }
  static void TearDownTestSuite() {
    socks_.Stop();
    socksAuth_.Stop();
    http_.Stop();
    httpAuth_.Stop();
    target_.reset();
    socksUser_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void SetUp() override {
    ASSERT_TRUE(socksUser_ && socksUser_->Ok()) << "cannot make the system user that dante checks";
    ASSERT_TRUE(socksUp_ && socksAuthUp_ && httpUp_ && httpAuthUp_) << why_;
  }

  static TRefPtr<ISocketHandler> Through(uint8_t type, uint16_t proxyPort, const std::string& user = "",
                                         const std::string& password = "", uint16_t targetPort = 0) {
    TRefPtr<ISocketHandler> h = CreateSocketHandler(-1);
    h->SetHost("127.0.0.1");
    h->SetPort(targetPort ? targetPort : target_->Port());
    h->SetTimeout(10000);
    h->SetProxy(CreateNetProxyInfo(type, "127.0.0.1", proxyPort, user, password));
    return h;
  }
  // Reads the target's greeting and one echoed line through `h`.
  static void ExpectTargetTalks(ISocketHandler* h) {
    EXPECT_EQ(ReceiveLine(h), "+OK target\r\n");
    const std::string line = "through the tunnel\r\n";
    ASSERT_EQ(h->Send(line.data(), static_cast<int>(line.size())), static_cast<int>(line.size()));
    EXPECT_EQ(ReceiveLine(h), line);
  }
  static std::string ReceiveLine(ISocketHandler* h) {
    std::string out;
    char c;
    while (out.empty() || out.back() != '\n') {
      if (h->Receive(&c, 1) != 1) break;
      out.push_back(c);
    }
    return out;
  }

  static inline std::string dir_, why_;
  static inline std::unique_ptr<TScriptedPeer> target_;
  static inline TPeerProcess socks_, socksAuth_, http_, httpAuth_;
  static inline uint16_t socksPort_ = 0, socksAuthPort_ = 0, httpPort_ = 0, httpAuthPort_ = 0;
  static inline std::unique_ptr<TTemporarySystemUser> socksUser_;
  static inline bool socksUp_ = false, socksAuthUp_ = false, httpUp_ = false, httpAuthUp_ = false;
};

TEST_F(ProxyPeerTest, TunnelsCarryDataBothWays) {
  struct TCase {
    const char* Name;
    uint8_t Type;
    uint16_t Port;
    std::string User, Password;
  } const cases[] = {
      {"dante SOCKS4", PROXY_SOCKS4, socksPort_, "anyone", ""},
      {"dante SOCKS5", PROXY_SOCKS5, socksPort_, "", ""},
      {"dante SOCKS5 with password", PROXY_SOCKS5, socksAuthPort_, socksUser_->Name(), socksUser_->Password()},
      {"tinyproxy CONNECT", PROXY_HTTP, httpPort_, "", ""},
      {"tinyproxy CONNECT with Basic authorisation", PROXY_HTTP, httpAuthPort_, kHttpUser, kHttpPassword},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto h = Through(c.Type, c.Port, c.User, c.Password);
    ASSERT_TRUE(h->Connect()) << h->GetLastError() << " " << h->GetLastErrorText();
    EXPECT_EQ(h->GetLastError(), 0);
    EXPECT_EQ(h->GetHostName(), "127.0.0.1");
    ExpectTargetTalks(h.get());
    h->Close();
  }
}

TEST_F(ProxyPeerTest, RefusalsAreExplained) {
  uint16_t closedPort = FreeLoopbackPort();
  struct TCase {
    const char* Name;
    uint8_t Type;
    uint16_t Port;
    std::string User, Password;
    uint16_t TargetPort;
    std::string TextPart;
  } const cases[] = {
      {"SOCKS5 wrong password", PROXY_SOCKS5, socksAuthPort_, socksUser_->Name(), "wrong", 0,
       "Failure to authenticate on SOCKS server."},
      {"SOCKS5 no password offered", PROXY_SOCKS5, socksAuthPort_, "", "", 0,
       "Failure to authenticate on SOCKS server."},
      {"SOCKS5 target refuses", PROXY_SOCKS5, socksPort_, "", "", closedPort, "Connection refused."},
      {"SOCKS4 target refuses", PROXY_SOCKS4, socksPort_, "", "", closedPort, "Request rejected or failed"},
      // tinyproxy answers a missing password with 407 and a wrong one with 401.
      {"CONNECT without password", PROXY_HTTP, httpAuthPort_, "", "", 0, "proxy-authenticate: Basic"},
      {"CONNECT wrong password", PROXY_HTTP, httpAuthPort_, kHttpUser, "wrong", 0, "www-authenticate: Basic"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto h = Through(c.Type, c.Port, c.User, c.Password, c.TargetPort);
    EXPECT_FALSE(h->Connect());
    EXPECT_FALSE(h->IsConnected());
    EXPECT_EQ(h->GetHandle(), -1);
    EXPECT_EQ(h->GetLastError(), kErrorDescribedByText);
    std::string text = h->GetLastErrorText();
    EXPECT_NE(text.find(c.TextPart), std::string::npos) << text;
    EXPECT_NE(text, "Unknown Error.");
  }
}

}  // namespace
