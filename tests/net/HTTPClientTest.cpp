/*
 * Drives the HTTP client against local peers: a scripted server that records each raw request and
 * answers with a given reply, python3's http.server, openssl s_server for TLS, and Dante and
 * tinyproxy as proxies. The tests pin the exact bytes of requests and show that each request opens
 * its own connection. A 500 or 404 status still returns true, with the status line as the last
 * error text. Connect and certificate failures return false, with the error text starting "Connect
 * host:port". A test that needs a program which is not installed is skipped.
 */
#include "HTTPClient.h"

#include <gtest/gtest.h>

#include "HTTPTestPeers.h"
#include "NetTestPeers.h"
#include "TlsSession.h"
#include "support/TestSupport.h"

namespace {

// Frames the body with Content-Length, so the client knows where the body ends without waiting for
// the close.
std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Points a fresh client at the given loopback port with a timeout set, so a peer that never
// answers fails the test rather than hanging it.
TRefPtr<IHTTPClient> ClientFor(uint16_t port) {
  TRefPtr<IHTTPClient> client = CreateHTTPClient();
  client->SetHost("127.0.0.1");
  client->SetPort(port);
  client->SetTimeout(10000);
  return client;
}

TEST(HTTPClientTest, SendsOneRequestPerConnection) {
  TScriptedHttpServer server([](const std::string& request) {
    // The reply depends on the request line, so the two bodies show which request each connection
    // carried.
    return Ok(request.rfind("GET /first", 0) == 0 ? "one" : "two");
  });
  ASSERT_NE(server.Port(), 0);
  TRefPtr<IHTTPClient> client = ClientFor(server.Port());

  TRefPtr<IHTTPRequest> request = client->NewRequest();
  request->SetURI("/first");
  request->SetVersion("1.1");
  TRefPtr<IHTTPResponse> response;
  ASSERT_TRUE(client->SendRequest(request.get(), response)) << client->GetLastErrorText();
  EXPECT_EQ(ReadWholeStream(response->GetBody().get()), "one");
  // The connection is closed once the answer is read, so the next request must open a new one;
  // Connections() being 2 below confirms this.
  EXPECT_FALSE(client->IsConnected());

  // No SetVersion here, so this request goes out as HTTP/1.0, the default version, as the second
  // recorded request shows.
  TRefPtr<IHTTPRequest> second = client->NewRequest();
  second->SetURI("/second");
  ASSERT_TRUE(client->SendRequest(second.get(), response)) << client->GetLastErrorText();
  EXPECT_EQ(ReadWholeStream(response->GetBody().get()), "two");
  EXPECT_EQ(server.Connections(), 2);

  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // HTTP/1.1 needs Host: the client adds one naming the server; HTTP/1.0 goes as written.
  EXPECT_EQ(requests[0],
            "GET /first HTTP/1.1\r\nAccept: */*\r\nUser-Agent: Olvin-ZentraProxy\r\n"
            "Proxy-Connection: Keep-Alive\r\nContent-Length: 0\r\nHost: 127.0.0.1:" +
                std::to_string(server.Port()) + "\r\n\r\n");
  EXPECT_EQ(requests[1],
            "GET /second HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Olvin-ZentraProxy\r\n"
            "Proxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
}

TEST(HTTPClientTest, PostsABodyAndReportsAnErrorStatus) {
  TScriptedHttpServer server(
      [](const std::string&) { return std::string("HTTP/1.0 500 Internal Error\r\n\r\nbroken"); });
  TRefPtr<IHTTPClient> client = ClientFor(server.Port());
  TRefPtr<IHTTPRequest> request = client->NewRequest();
  request->SetMethod(hmPost);
  request->SetURI("/cgi-bin/vodovodaruz?f=xml");
  request->GetHeaders()->SetHost("update.zentra.example");
  // Empty values drop these headers: the recorded request below has no Accept-Encoding or
  // Proxy-Connection line.
  request->GetHeaders()->SetAcceptEncoding("");
  request->GetHeaders()->SetProxyConnection("");
  std::string body = "<?xml version=\"1.0\"?><CheckForUpdate/>";
  TRefPtr<IStream2> stream = CreateStreamBuffer();
  stream->Write(body.data(), static_cast<int64_t>(body.size()));
  // Rewound after writing, so the client sends the body from its first byte.
  stream->Seek(0, soBeginning);
  request->SetBody(stream);
  // The stream size is 38 bytes, the length of the body, as the expected request shows.
  request->GetHeaders()->SetContentLength(stream->GetSize());

  TRefPtr<IHTTPResponse> response;
  // A 500 still counts as a sent request: SendRequest returns true, the status and body are kept,
  // and the last error text holds the status line.
  ASSERT_TRUE(client->SendRequest(request.get(), response)) << client->GetLastErrorText();
  EXPECT_EQ(response->GetStatusCode(), 500);
  EXPECT_EQ(ReadWholeStream(response->GetBody().get()), "broken");
  EXPECT_EQ(client->GetLastErrorText(), "HTTP/1.0 500 Internal Error");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "POST /cgi-bin/vodovodaruz?f=xml HTTP/1.0\r\nAccept: */*\r\nUser-Agent: Olvin-ZentraProxy\r\n"
            "Content-Length: 38\r\nHost: update.zentra.example\r\n\r\n" + body);
}

TEST(HTTPClientTest, AFailedConnectSaysWhere) {
  // Nothing listens on this port, so the connect itself fails.
  uint16_t port = FreeLoopbackPort();
  TRefPtr<IHTTPClient> client = ClientFor(port);
  TRefPtr<IHTTPResponse> response;
  EXPECT_FALSE(client->SendRequest(client->NewRequest().get(), response));
  // On a failed send the response pointer stays empty.
  EXPECT_FALSE(response);
  EXPECT_EQ(client->GetLastErrorText().rfind("Connect 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
      << client->GetLastErrorText();
}

TEST(HTTPClientTest, SocketSettingsPassThrough) {
  TRefPtr<IHTTPClient> client = CreateHTTPClient();
  // The host is stored as given, newline and all; nothing checks it when it is set.
  client->SetHost("a.example\nb.example");
  client->SetPort(8080);
  client->SetUseSSL(true);
  client->SetTimeout(1234);
  TRefPtr<INetProxyInfo> proxy = CreateNetProxyInfo(PROXY_SOCKS5, "127.0.0.1", 1080);
  client->SetProxy(proxy);
  EXPECT_EQ(client->GetHost(), "a.example\nb.example");
  EXPECT_EQ(client->GetPort(), 8080);
  EXPECT_TRUE(client->GetUseSSL());
  EXPECT_EQ(client->GetTimeout(), 1234);
  EXPECT_EQ(client->GetProxy(), proxy);
  // The socket carries the client's port, and the client can also be used as an ITCPClient that
  // reports the same settings.
  EXPECT_EQ(client->GetSocket()->GetPort(), 8080);
  EXPECT_EQ(client->GetReserved(), 0);
  TRefPtr<ITCPClient> base = client.As<ITCPClient>();
  ASSERT_TRUE(base);
  EXPECT_EQ(base->GetPort(), 8080);
}

TEST(HTTPClientTest, GoesThroughASocks5Proxy) {
  if (nettest::FindProgram("danted").empty()) GTEST_SKIP() << "danted is not installed";
  TTestDir dir;
  nettest::TPeerProcess proxy;
  uint16_t proxyPort = 0;
  std::string why;
  ASSERT_TRUE(nettest::StartDante(proxy, dir.Path(), false, proxyPort, why)) << why;
  TScriptedHttpServer server([](const std::string&) { return Ok("via socks"); });

  TRefPtr<IHTTPClient> client = ClientFor(server.Port());
  client->SetProxy(CreateNetProxyInfo(PROXY_SOCKS5, "127.0.0.1", proxyPort));
  TRefPtr<IHTTPRequest> request = client->NewRequest();
  request->SetURI("/socks");
  TRefPtr<IHTTPResponse> response;
  ASSERT_TRUE(client->SendRequest(request.get(), response)) << client->GetLastErrorText();
  EXPECT_EQ(ReadWholeStream(response->GetBody().get()), "via socks");
  ASSERT_EQ(server.Requests().size(), 1u);
  // Through the proxy the server still receives a plain GET with the default HTTP/1.0 request
  // line.
  EXPECT_EQ(server.Requests()[0].rfind("GET /socks HTTP/1.0\r\n", 0), 0u);
}

// python3's own HTTP server as a real peer.
class HTTPClientPythonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    // 300 KiB where byte i is i * 7 mod 256; since 7 and 256 share no factor, every byte value
    // appears in the body.
    content_.reserve(300 * 1024);
    for (int i = 0; content_.size() < 300 * 1024; ++i) content_ += static_cast<char>(i * 7 % 256);
    WriteFileText(dir_.Path() + "data.bin", content_);
    // Port 0 lets the system pick a free port. The -u option unbuffers python's output, so the
    // line naming the port reaches WaitForNumberAfter at once.
    ASSERT_TRUE(server_.Start({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1"}, dir_.Path()));
    port_ = static_cast<uint16_t>(server_.WaitForNumberAfter(" port "));
    ASSERT_NE(port_, 0) << server_.Output();
  }

  TTestDir dir_;
  TChildProcess server_;
  std::string content_;
  uint16_t port_ = 0;
};

TEST_F(HTTPClientPythonTest, GetHeadAndMissingFiles) {
  TRefPtr<IHTTPClient> client = ClientFor(port_);
  TRefPtr<IHTTPResponse> response;

  TRefPtr<IHTTPRequest> get = client->NewRequest();
  get->SetURI("/data.bin");
  int64_t lastProgress = 0;
  // The callback receives the bytes received so far and the expected total from Content-Length;
  // after the last call, the received count equals the full size.
  client->SetProgress([&](int64_t received, int64_t expected) {
    EXPECT_EQ(expected, static_cast<int64_t>(300 * 1024));
    lastProgress = received;
  });
  ASSERT_TRUE(client->SendRequest(get.get(), response)) << client->GetLastErrorText();
  EXPECT_EQ(response->GetStatusCode(), 200);
  EXPECT_EQ(response->GetHeaders()->GetContentLength(), static_cast<int64_t>(content_.size()));
  EXPECT_TRUE(ReadWholeStream(response->GetBody().get()) == content_);
  EXPECT_EQ(lastProgress, static_cast<int64_t>(content_.size()));
  // Cleared so that the HEAD and 404 requests below do not run the 300 KiB expectation.
  client->SetProgress(nullptr);

  TRefPtr<IHTTPRequest> head = client->NewRequest();
  head->SetMethod(hmHead);
  head->SetURI("/data.bin");
  head->SetVersion("1.1");
  ASSERT_TRUE(client->SendRequest(head.get(), response)) << client->GetLastErrorText();
  EXPECT_EQ(response->GetStatusCode(), 200);
  EXPECT_EQ(response->GetHeaders()->GetContentLength(), static_cast<int64_t>(content_.size()));
  // HEAD reports the file's length and its modification date but carries no body.
  EXPECT_EQ(response->GetBody()->GetSize(), 0);
  EXPECT_GT(response->GetHeaders()->GetLastModified(), kNoDate);

  TRefPtr<IHTTPRequest> missing = client->NewRequest();
  missing->SetURI("/nothing-here");
  ASSERT_TRUE(client->SendRequest(missing.get(), response)) << client->GetLastErrorText();
  // A 404 still returns true: the last error text is the status line, and the server's error page
  // is kept as the body.
  EXPECT_EQ(response->GetStatusCode(), 404);
  EXPECT_EQ(client->GetLastErrorText(), response->GetStatusLine());
  EXPECT_GT(response->GetBody()->GetSize(), 0);
}

// HTTPS against openssl s_server, directly and through tinyproxy's CONNECT tunnel.
class HTTPClientTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
    ASSERT_TRUE(nettest::MakeTestPki(dir_.Path(), pki_));
    WriteFileText(dir_.Path() + "hello.txt", "hello over TLS\n");
    // The extra CA setting is process-wide, so it is saved here and put back in TearDown for the
    // tests that follow.
    previousCa_ = GetTlsExtraCaFile();
    SetTlsExtraCaFile(pki_.CaCert);
  }
  void TearDown() override { SetTlsExtraCaFile(previousCa_); }

  uint16_t StartServer(TChildProcess& server, const std::string& cert, const std::string& key) {
    // With -WWW, s_server serves files from dir_. Port 0 lets the system pick a port, and the
    // ACCEPT line that s_server prints gives that port back.
    EXPECT_TRUE(server.Start({"openssl", "s_server", "-WWW", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key},
                             dir_.Path()));
    uint16_t port = static_cast<uint16_t>(server.WaitForNumberAfter("ACCEPT 127.0.0.1:"));
    EXPECT_NE(port, 0) << server.Output();
    return port;
  }

  TTestDir dir_;
  nettest::TTestPki pki_;
  std::string previousCa_;
};

TEST_F(HTTPClientTlsTest, GetsAFileOverTls) {
  TChildProcess server;
  uint16_t port = StartServer(server, pki_.GoodCert, pki_.GoodKey);
  ASSERT_NE(port, 0);
  TRefPtr<IHTTPClient> client = ClientFor(port);
  client->SetUseSSL(true);
  TRefPtr<IHTTPRequest> request = client->NewRequest();
  request->SetURI("/hello.txt");
  TRefPtr<IHTTPResponse> response;
  ASSERT_TRUE(client->SendRequest(request.get(), response)) << client->GetLastErrorText();
  EXPECT_EQ(response->GetStatusCode(), 200);
  // s_server answers without a length and closes: the body runs to the end of the TLS stream.
  EXPECT_EQ(ReadWholeStream(response->GetBody().get()), "hello over TLS\n");
}

TEST_F(HTTPClientTlsTest, AnUntrustedServerIsRefused) {
  TChildProcess server;
  uint16_t port = StartServer(server, pki_.SelfSignedCert, pki_.SelfSignedKey);
  ASSERT_NE(port, 0);
  TRefPtr<IHTTPClient> client = ClientFor(port);
  client->SetUseSSL(true);
  TRefPtr<IHTTPResponse> response;
  EXPECT_FALSE(client->SendRequest(client->NewRequest().get(), response));
  // The self-signed certificate is not under the test CA, so the handshake fails and is reported
  // as a connect failure.
  EXPECT_EQ(client->GetLastErrorText().rfind("Connect 127.0.0.1:", 0), 0u) << client->GetLastErrorText();
}

TEST_F(HTTPClientTlsTest, TunnelsThroughAnHttpProxy) {
  if (nettest::FindProgram("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed";
  TChildProcess server;
  uint16_t port = StartServer(server, pki_.GoodCert, pki_.GoodKey);
  ASSERT_NE(port, 0);
  nettest::TPeerProcess proxy;
  uint16_t proxyPort = 0;
  std::string why;
  ASSERT_TRUE(nettest::StartTinyproxy(proxy, dir_.Path(), "", "", proxyPort, why)) << why;

  TRefPtr<IHTTPClient> client = ClientFor(port);
  client->SetUseSSL(true);
  // TLS runs end to end inside the proxy's tunnel, so the certificate checked is still the
  // server's, signed by the test CA.
  client->SetProxy(CreateNetProxyInfo(PROXY_HTTP, "127.0.0.1", proxyPort));
  TRefPtr<IHTTPRequest> request = client->NewRequest();
  request->SetURI("/hello.txt");
  TRefPtr<IHTTPResponse> response;
  ASSERT_TRUE(client->SendRequest(request.get(), response)) << client->GetLastErrorText();
  EXPECT_EQ(response->GetStatusCode(), 200);
  EXPECT_EQ(ReadWholeStream(response->GetBody().get()), "hello over TLS\n");
}

}  // namespace
