// TLS client sessions against openssl s_server with certificates made for
// the run (good, for another host, self-signed, expired), against servers
// that do not speak TLS, and through a SOCKS5 tunnel.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <functional>

#include "NetProxy.h"
#include "NetTestPeers.h"
#include "Socket.h"
#include "SocketErrors.h"
#include "TlsSession.h"

using namespace nettest;

namespace {

class TlsPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string base = std::filesystem::temp_directory_path().string() + "/tavrin-tls-XXXXXX";
    if (mkdtemp(base.data())) dir_ = base + "/";
    pkiReady_ = MakeTestPki(dir_, pki_);
    if (!pkiReady_) return;
    up_ = StartTlsServer(good_, dir_, pki_.GoodCert, pki_.GoodKey, goodPort_, why_) &&
          StartTlsServer(other_, dir_, pki_.OtherHostCert, pki_.OtherHostKey, otherPort_, why_) &&
          StartTlsServer(self_, dir_, pki_.SelfSignedCert, pki_.SelfSignedKey, selfPort_, why_) &&
          StartTlsServer(expired_, dir_, pki_.ExpiredCert, pki_.ExpiredKey, expiredPort_, why_) &&
          StartDante(socks_, dir_, false, socksPort_, why_);
  }
  static void TearDownTestSuite() {
    good_.Stop();
    other_.Stop();
    self_.Stop();
    expired_.Stop();
    socks_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void SetUp() override {
    ASSERT_TRUE(pkiReady_) << "cannot make the test certificates";
    ASSERT_TRUE(up_) << why_;
    SetTlsExtraCaFile(pki_.CaCert);
  }
  void TearDown() override { SetTlsExtraCaFile(""); }

  static TRefPtr<ISocketHandler> TlsHandler(const std::string& host, uint16_t port) {
    TRefPtr<ISocketHandler> h = CreateSocketHandler(-1);
    h->SetHost(host);
    h->SetPort(port);
    h->SetUseSSL(true);
    h->SetTimeout(10000);
    return h;
  }
  // s_server -rev greets with a few lines, then answers each line reversed.
  static void ExpectReversedEcho(ISocketHandler* h) {
    const std::string line = "hello tls\n";
    ASSERT_EQ(h->Send(line.data(), static_cast<int>(line.size())), static_cast<int>(line.size()));
    std::string received;
    char buf[512];
    while (received.find("slt olleh") == std::string::npos) {
      int n = h->Receive(buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
    }
    EXPECT_NE(received.find("slt olleh"), std::string::npos) << received;
  }

  static inline std::string dir_, why_;
  static inline TTestPki pki_;
  static inline bool pkiReady_ = false, up_ = false;
  static inline TPeerProcess good_, other_, self_, expired_, socks_;
  static inline uint16_t goodPort_ = 0, otherPort_ = 0, selfPort_ = 0, expiredPort_ = 0, socksPort_ = 0;
};

TEST_F(TlsPeerTest, VerifiedSessionsByNameAndByAddress) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto h = TlsHandler(host, goodPort_);
    ASSERT_TRUE(h->Connect()) << h->GetLastErrorText();
    EXPECT_TRUE(h->IsConnected());
    EXPECT_EQ(h->GetLastError(), 0);
    EXPECT_EQ(h->GetLastErrorText(), "");
    ExpectReversedEcho(h.get());
    EXPECT_TRUE(h->Connect()) << "a second Connect keeps the running session";
    EXPECT_TRUE(h->Close());
  }
}

// A finished connection's session is resumed by the next connection to the
// same name and port, never offered under another name, and dropped when
// the trusted roots change.
TEST_F(TlsPeerTest, SessionsResumeOnlyForTheSameNameAndRoots) {
  auto connectOnce = [](const std::string& host, uint16_t port) {
    int before = TlsResumedHandshakeCount();
    auto h = TlsHandler(host, port);
    EXPECT_TRUE(h->Connect()) << h->GetLastErrorText();
    ExpectReversedEcho(h.get());  // reads past the server's session tickets
    EXPECT_TRUE(h->Close());
    return TlsResumedHandshakeCount() - before;
  };
  connectOnce("localhost", goodPort_);
  EXPECT_EQ(connectOnce("localhost", goodPort_), 1) << "the same name and port resume";
  EXPECT_EQ(connectOnce("127.0.0.1", goodPort_), 0) << "another name gets a full, verified handshake";
  EXPECT_EQ(connectOnce("127.0.0.1", goodPort_), 1);
  // The name the other server's certificate lacks still fails, whatever was stored.
  auto wrong = TlsHandler("localhost", otherPort_);
  EXPECT_FALSE(wrong->Connect());
  SetTlsExtraCaFile("");
  SetTlsExtraCaFile(pki_.CaCert);
  EXPECT_EQ(connectOnce("localhost", goodPort_), 0) << "new roots, new full handshake";
}

TEST_F(TlsPeerTest, IdleTimeoutAndServerCloseEndTheSession) {
  auto h = TlsHandler("localhost", goodPort_);
  h->SetTimeout(300);
  ASSERT_TRUE(h->Connect()) << h->GetLastErrorText();
  char buf[4096];
  while (h->Receive(buf, sizeof buf) > 0) {
  }  // the greeting, then nothing until the time-out
  EXPECT_EQ(h->GetLastError(), WSAETIMEDOUT);
  EXPECT_EQ(h->GetLastErrorText(), "Connection timed out.");
  EXPECT_FALSE(h->IsConnected());

  // s_server ends the session when told "CLOSE".
  auto closing = TlsHandler("localhost", goodPort_);
  ASSERT_TRUE(closing->Connect()) << closing->GetLastErrorText();
  ASSERT_EQ(closing->Send("CLOSE\n", 6), 6);
  int n;
  while ((n = closing->Receive(buf, sizeof buf)) > 0) {
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(closing->GetLastError(), kTlsErrorZeroReturn);
  EXPECT_FALSE(closing->IsConnected());
  EXPECT_EQ(closing->GetHandle(), -1);
}

TEST_F(TlsPeerTest, UntrustedOrWrongCertificatesFailTheHandshake) {
  struct TCase {
    const char* Name;
    uint16_t Port;
    bool WithCa;
    const char* Detail;
  } const cases[] = {
      {"certificate for another host", otherPort_, true, "hostname mismatch"},
      {"self-signed certificate", selfPort_, true, "self-signed certificate"},
      {"expired certificate", expiredPort_, true, "certificate has expired"},
      {"good certificate, CA not trusted", goodPort_, false, "unable to get local issuer certificate"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetTlsExtraCaFile(c.WithCa ? pki_.CaCert : "");
    auto h = TlsHandler("localhost", c.Port);
    EXPECT_FALSE(h->Connect());
    EXPECT_FALSE(h->IsConnected());
    EXPECT_EQ(h->GetHandle(), -1) << "the TCP connection under a failed handshake is closed";
    EXPECT_EQ(h->GetLastError(), kTlsErrorSsl);
    std::string text = h->GetLastErrorText();
    EXPECT_EQ(text.rfind(":ssl not supported, please check your server's configuration, errorCode: 1", 0), 0u) << text;
    EXPECT_NE(text.find(c.Detail), std::string::npos) << text;
  }
}

TEST_F(TlsPeerTest, UnreadableExtraCaFileFailsInsteadOfConnecting) {
  SetTlsExtraCaFile(dir_ + "missing-ca.pem");
  auto h = TlsHandler("localhost", goodPort_);
  EXPECT_FALSE(h->Connect());
  EXPECT_NE(h->GetLastErrorText().find("cannot load the trusted CA file"), std::string::npos) << h->GetLastErrorText();
}

TEST_F(TlsPeerTest, ServersThatDoNotSpeakTls) {
  struct TCase {
    const char* Name;
    TScriptedPeer::TScript Script;
    int Code;
    const char* Text;
  } const cases[] = {
      {"plain-text server",
       [](int fd) {
         SendAll(fd, "+OK POP3 server ready\r\n");
         ReadExactly(fd, 1, 2s);
       },
       kTlsErrorSsl, ":ssl not supported, please check your server's configuration, errorCode: 1"},
      {"server hanging up after the client's hello",
       [](int fd) {
         std::string header = ReadExactly(fd, 5);
         if (header.size() == 5) ReadExactly(fd, (static_cast<uint8_t>(header[3]) << 8) | static_cast<uint8_t>(header[4]));
       },
       kTlsErrorZeroReturn, ":connection closed by server, errorCode: 6"},
      {"server resetting the connection",
       [](int fd) { ReadExactly(fd, 5); },  // closing with unread bytes sends a reset
       kTlsErrorSyscall, ":ssl connect error, errorCode: 5"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptedPeer peer(c.Script);
    auto h = TlsHandler("127.0.0.1", peer.Port());
    EXPECT_FALSE(h->Connect());
    EXPECT_EQ(h->GetLastError(), c.Code);
    EXPECT_EQ(h->GetLastErrorText().rfind(c.Text, 0), 0u) << h->GetLastErrorText();
    EXPECT_FALSE(h->IsConnected());
  }
}

TEST_F(TlsPeerTest, TlsThroughASocks5Tunnel) {
  auto h = TlsHandler("localhost", goodPort_);
  h->SetProxy(CreateNetProxyInfo(PROXY_SOCKS5, "127.0.0.1", socksPort_));
  ASSERT_TRUE(h->Connect()) << h->GetLastErrorText();
  EXPECT_EQ(h->GetHostName(), "localhost");
  ExpectReversedEcho(h.get());
}

// A connection verified under one CA that ends after the trusted roots
// changed to another must not leave a session that the next connection
// resumes without verification under the new roots: the server's
// certificate does not chain to the new CA, so that connection fails.
TEST_F(TlsPeerTest, SessionsMadeUnderOtherRootsAreNeverResumed) {
  std::string otherDir = dir_ + "other-ca/";
  std::filesystem::create_directories(otherDir);
  TTestPki otherPki;
  ASSERT_TRUE(MakeTestPki(otherDir, otherPki));
  // The roots change while the connection is open, and (same file, new
  // contents) between connections; clearing the extra root counts too.
  const std::string rewritten = dir_ + "rewritten-ca.pem";
  struct TCase {
    const char* name;
    std::function<void()> changeRoots;
  };
  const TCase cases[] = {
      {"another CA file", [&] { SetTlsExtraCaFile(otherPki.CaCert); }},
      {"the same file with another CA in it",
       [&] {
         std::filesystem::copy_file(otherPki.CaCert, rewritten, std::filesystem::copy_options::overwrite_existing);
         SetTlsExtraCaFile(rewritten);
       }},
      {"the extra root cleared", [&] { SetTlsExtraCaFile(""); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(pki_.CaCert, rewritten, std::filesystem::copy_options::overwrite_existing);
    SetTlsExtraCaFile(rewritten);
    auto first = TlsHandler("localhost", goodPort_);
    ASSERT_TRUE(first->Connect()) << first->GetLastErrorText();
    ExpectReversedEcho(first.get());  // reads the server's session tickets
    c.changeRoots();
    EXPECT_TRUE(first->Close());
    int resumedBefore = TlsResumedHandshakeCount();
    auto second = TlsHandler("localhost", goodPort_);
    EXPECT_FALSE(second->Connect()) << "resumed a session without verifying under the new roots";
    EXPECT_EQ(TlsResumedHandshakeCount(), resumedBefore);
    EXPECT_NE(second->GetLastErrorText().find("certificate verify failed"), std::string::npos)
        << second->GetLastErrorText();
  }
}

// Through a proxy the socket is connected to the proxy; the session is
// stored under the target's port, so a direct connection to the same
// server resumes it and another server behind the same proxy is not
// offered it.
TEST_F(TlsPeerTest, TunnelledSessionsAreKeyedByTheTargetPort) {
  SetTlsExtraCaFile("");
  SetTlsExtraCaFile(pki_.CaCert);  // a fresh store
  auto tunnelled = TlsHandler("localhost", goodPort_);
  tunnelled->SetProxy(CreateNetProxyInfo(PROXY_SOCKS5, "127.0.0.1", socksPort_));
  ASSERT_TRUE(tunnelled->Connect()) << tunnelled->GetLastErrorText();
  ExpectReversedEcho(tunnelled.get());
  EXPECT_TRUE(tunnelled->Close());
  int before = TlsResumedHandshakeCount();
  auto direct = TlsHandler("localhost", goodPort_);
  ASSERT_TRUE(direct->Connect()) << direct->GetLastErrorText();
  EXPECT_EQ(TlsResumedHandshakeCount() - before, 1) << "stored under localhost:" << goodPort_;
  ExpectReversedEcho(direct.get());
  EXPECT_TRUE(direct->Close());
}

TEST(TlsErrorTextTest, Texts) {
  EXPECT_EQ(TLSErrorText(0), "");
  EXPECT_EQ(TLSErrorText(1), ":ssl not supported, please check your server's configuration, errorCode: 1");
  EXPECT_EQ(TLSErrorText(5), ":ssl connect error, errorCode: 5");
  EXPECT_EQ(TLSErrorText(6), ":connection closed by server, errorCode: 6");
  EXPECT_EQ(TLSErrorText(2).rfind("error:", 0), 0u) << "other codes give OpenSSL's own text";
}

}  // namespace
