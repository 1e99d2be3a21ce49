/*
 * Tests sim::THttpServer and its request-head parser. A table of byte strings checks the Complete,
 * Incomplete and Bad verdicts of ParseHttpRequestHead. One detailed request then checks path
 * splitting, query decoding and header lookup. TRawClient is a blocking loopback socket that the
 * later tests use to send raw bytes and read back what the server writes. With it they check
 * pipelined keep-alive requests, error statuses that close the connection, raw answers, and held
 * requests that Stop releases.
 */
#include "SimHttpServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/TestSupport.h"

namespace {

TEST(SimHttpServerTest, ParsesRequestHeads) {
  struct {
    const char* name;
    std::string bytes;
    // Each case carries a name so that a failing expectation reports which input broke.
    sim::THeadParse expected;
  } cases[] = {
      {"complete", "POST /a?b=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", sim::THeadParse::Complete},
      {"cut in the headers", "POST /a HTTP/1.1\r\nHost: x\r\n", sim::THeadParse::Incomplete},
      {"no blank line yet", "GET / HTTP/1.1\r\n", sim::THeadParse::Incomplete},
      {"not HTTP", "HELO there\r\n\r\n", sim::THeadParse::Bad},
      {"wrong version", "GET / SPDY/3\r\n\r\n", sim::THeadParse::Bad},
      {"header without colon", "GET / HTTP/1.1\r\nBroken\r\n\r\n", sim::THeadParse::Bad},
      {"TLS hello on the plain port", std::string("\x16\x03\x01\x02\x00\x01", 6), sim::THeadParse::Bad},
      {"control byte in the request line", "GET /\x01 HTTP/1.1", sim::THeadParse::Bad},
      {"oversized head", "GET / HTTP/1.1\r\nX: " + std::string(70000, 'a'), sim::THeadParse::Bad},
  };
  for (const auto& c : cases) {
    sim::THttpRequest request;
    size_t headLength = 0;
    // Each case gets a fresh request and length, so no state from one case carries into the next.
    EXPECT_EQ(sim::ParseHttpRequestHead(c.bytes, request, headLength), c.expected) << c.name;
  }

  sim::THttpRequest request;
  size_t headLength = 0;
  std::string bytes =
      "POST /Microsoft-Server-ActiveSync?Cmd=Sync&User=a%40b&DeviceId=D+1&Empty= HTTP/1.1\r\n"
      "content-type:  application/vnd.ms-sync.wbxml \r\nX-Dup: 1\r\nX-Dup: 2\r\n\r\nBODY";
  ASSERT_EQ(sim::ParseHttpRequestHead(bytes, request, headLength), sim::THeadParse::Complete);
  // headLength runs up to and including the blank line, so only the four body bytes "BODY" lie
  // past it.
  EXPECT_EQ(headLength, bytes.size() - 4);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/Microsoft-Server-ActiveSync");
  EXPECT_EQ(request.QueryParam("Cmd"), "Sync");
  // %40 decodes to '@' and '+' decodes to a space.
  EXPECT_EQ(request.QueryParam("User"), "a@b");
  EXPECT_EQ(request.QueryParam("DeviceId"), "D 1");
  EXPECT_EQ(request.QueryParam("Empty"), "");
  // Query names match case-sensitively, so "cmd" does not find "Cmd"; header names below match
  // case-insensitively.
  EXPECT_EQ(request.QueryParam("cmd"), "");
  // The padding around the value is removed.
  EXPECT_EQ(request.Header("Content-Type"), "application/vnd.ms-sync.wbxml");
  // When a header repeats, its first value is returned.
  EXPECT_EQ(request.Header("x-dup"), "1");
  EXPECT_FALSE(request.HasHeader("Authorization"));
}

// A blocking loopback client for the plain server.
class TRawClient {
 public:
  explicit TRawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connect result is recorded rather than asserted, so callers check Connected()
    // themselves.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~TRawClient() { ::close(fd_); }
  bool Connected() const { return connected_; }
  // An ASSERT in a void member function only returns from Send; the test carries on after a
  // failure is recorded.
  void Send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }
  // Reads until `marker` has arrived (or the peer closes / 10 s pass).
  std::string ReadUntil(const std::string& marker) {
    WaitFor([&] {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return false;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      // received_ keeps everything read on this connection, so ReadUntil returns earlier answers
      // too. A marker already present is found again only once new bytes arrive.
      received_.append(buffer, n);
      return received_.find(marker) != std::string::npos;
    });
    return received_;
  }
  bool ReadableWithin(int ms) {
    pollfd p{fd_, POLLIN, 0};
    // True when data or a hangup arrives within `ms` milliseconds.
    return ::poll(&p, 1, ms) > 0;
  }
  bool PeerClosed() {
    return WaitFor([&] {
      char c;
      pollfd p{fd_, POLLIN, 0};
      // A byte that arrives instead of end of file is consumed, and polling goes on until recv
      // reports end of file or an error.
      return ::poll(&p, 1, 0) > 0 && ::recv(fd_, &c, 1, 0) <= 0;
    });
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

TEST(SimHttpServerTest, ServesSeveralRequestsOnOneConnection) {
  std::atomic<int> calls{0};
  sim::THttpServer server([&](const sim::THttpRequest& request, sim::THttpResponse& response) {
    ++calls;
    response.status = request.path == "/missing" ? 404 : 200;
    response.body = "echo:" + request.body;
  });
  // Port 0 lets the system choose a free port, which Port() then reports.
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  ASSERT_GT(server.Port(), 0);
  TRawClient client(server.Port());
  ASSERT_TRUE(client.Connected());
  // Two requests in one write: the second must not be lost.
  client.Send("POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nfirstPOST /missing HTTP/1.1\r\nContent-Length: 3\r\n\r\n");
  // The second body arrives in a later write, so the server must wait for the 3 bytes its
  // Content-Length announces.
  client.Send("2nd");
  std::string got = client.ReadUntil("echo:2nd");
  EXPECT_NE(got.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << got;
  // 10 is the length of "echo:first"; pipelined requests are answered in order on one connection.
  EXPECT_NE(got.find("Content-Length: 10\r\nConnection: keep-alive\r\n\r\necho:first"), std::string::npos) << got;
  EXPECT_NE(got.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos) << got;
  EXPECT_EQ(calls, 2);

  client.Send("GET /c HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(client.ReadUntil("Connection: close").find("Connection: close\r\n"), std::string::npos);
  // After a request with "Connection: close", the server answers and then closes the socket.
  EXPECT_TRUE(client.PeerClosed());
}

TEST(SimHttpServerTest, RefusesWhatItCannotRead) {
  // FAIL inside the handler makes the test fail if any of these requests reaches it.
  sim::THttpServer server([](const sim::THttpRequest&, sim::THttpResponse&) { FAIL() << "handler must not run"; });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  struct {
    const char* request;
    const char* status;
  } cases[] = {
      {"nonsense\r\n\r\n", "HTTP/1.1 400 "},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411 "},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "HTTP/1.1 413 "},
      {"POST / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", "HTTP/1.1 413 "},
  };
  // Each case uses a new connection because the server closes the connection after an error
  // status.
  for (const auto& c : cases) {
    TRawClient client(server.Port());
    client.Send(c.request);
    // rfind with position 0 only matches at the start, so the reply must begin with the expected
    // status line.
    EXPECT_EQ(client.ReadUntil("\r\n\r\n").rfind(c.status, 0), 0u) << c.request;
    EXPECT_TRUE(client.PeerClosed()) << c.request;
  }
}

TEST(SimHttpServerTest, RawAndHangingAnswers) {
  sim::THttpServer server([](const sim::THttpRequest& request, sim::THttpResponse& response) {
    if (request.path == "/raw") {
      // Raw mode sends the body bytes exactly as given, with no status line or headers, and then
      // closes the connection.
      response.mode = sim::THttpResponse::TMode::Raw;
      response.body = "\x01\x02not http";
    } else {
      response.mode = sim::THttpResponse::TMode::Hang;
    }
  });
  ASSERT_TRUE(server.Start("127.0.0.1", 0));
  TRawClient raw(server.Port());
  raw.Send("GET /raw HTTP/1.1\r\n\r\n");
  EXPECT_EQ(raw.ReadUntil("not http"), "\x01\x02not http");
  EXPECT_TRUE(raw.PeerClosed());

  TRawClient hung(server.Port());
  hung.Send("GET /hang HTTP/1.1\r\n\r\n");
  // Nothing arrives while the server holds the request ...
  EXPECT_FALSE(hung.ReadableWithin(300));
  // ... and stopping the server ends the held connection.
  server.Stop();
  // Until Stop, a Hang answer keeps the connection open with nothing written.
  EXPECT_TRUE(hung.PeerClosed());
}

}  // namespace
