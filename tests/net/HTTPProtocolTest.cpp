/*
 * Tests for turning a request into its exact head bytes and for a full exchange through the HTTP
 * protocol object. BuildRequestHead is checked byte for byte. It must refuse a target, version,
 * value or method that would break the message, leave the head empty and keep header values out of
 * the error. The fixture connects the protocol, through a socket handler and a TCP stream, to one
 * end of a loopback pair. A server thread on the other end reads a set number of request bytes and
 * writes a scripted answer. The cases cover chunked and until-close bodies, non-success answers,
 * cut connections, timeouts, body and length mismatches, logs without credentials and a stream
 * with no socket.
 */
#include "HTTPProtocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "HTTPTestPeers.h"
#include "LogFile.h"
#include "support/TestSupport.h"

namespace {

// These are a new request's default headers in order. Content-Length follows them unless a case
// removes or moves one of them.
const std::string kDefaultHeaders =
    "Accept: */*\r\n"
    "User-Agent: Olvin-ZentraProxy\r\n"
    "Proxy-Connection: Keep-Alive\r\n";

// Each row has a name for the trace, a step that changes a fresh request, and either the expected
// head or a part of the expected error.
struct THeadCase {
  const char* name;
  std::function<void(IHTTPRequest*)> prepare;
  std::string expected;
};

TEST(HTTPRequestHeadTest, WritesTheExactBytes) {
  // With nothing changed, an empty target is written as "/" and the version gets the "HTTP/"
  // prefix.
  const THeadCase cases[] = {
      {"defaults, empty target", [](IHTTPRequest*) {},
       "GET / HTTP/1.0\r\n" + kDefaultHeaders + "Content-Length: 0\r\n\r\n"},
      {"version 1.1 and trimmed target",
       [](IHTTPRequest* r) {
         r->SetVersion("1.1");
         // The blanks around the target are trimmed before it is written.
         r->SetURI("  /a/b?c=d&e  ");
       },
       "GET /a/b?c=d&e HTTP/1.1\r\n" + kDefaultHeaders + "Content-Length: 0\r\n\r\n"},
      {"version already with prefix, any case",
       [](IHTTPRequest* r) {
         // A version that already starts with "http/", in any case, is not prefixed again and
         // comes out as "HTTP/1.1".
         r->SetVersion("http/1.1");
         r->SetMethod(hmHead);
       },
       "HEAD / HTTP/1.1\r\n" + kDefaultHeaders + "Content-Length: 0\r\n\r\n"},
      {"missing Content-Length is added last",
       [](IHTTPRequest* r) {
         r->SetMethod(hmDelete);
         // With the length header removed, the builder adds "Content-Length: 0" after all the
         // other headers. The value " v " is trimmed to "v".
         r->GetHeaders()->SetContentLength(-1);
         r->GetHeaders()->SetValue("X-Extra", " v ");
       },
       "DELETE / HTTP/1.0\r\n" + kDefaultHeaders + "X-Extra: v\r\nContent-Length: 0\r\n\r\n"},
      {"mail command shape",
       [](IHTTPRequest* r) {
         r->SetVersion("1.0");
         r->SetMethod(hmPost);
         r->SetURI("/Microsoft-Server-ActiveSync?DeviceType=Tavrin&Cmd=MailRecall");
         TRefPtr<IHTTPHeaders> h = r->GetHeaders();
         h->SetAccept("text/xml");
         // Empty values remove headers, so Proxy-Connection disappears from the output. Values
         // that replace keep their position: Accept and User-Agent stay first and second. New
         // names go at the end in the order they were set.
         h->SetAcceptEncoding("");
         h->SetConnection("close");
         h->SetContentType("application/vnd.ms-sync.wbxml");
         h->SetHost("as.zentra.example");
         h->SetProxyConnection("");
         h->SetUserAgent("Tavrin");
         h->SetValue("MS-ASProtocolVersion", "12.0");
         h->SetValue("Authorization", "Basic dTpw");
         // This replaces the existing "0" in place, so the length ends up third once
         // Proxy-Connection is gone.
         h->SetContentLength(12);
       },
       "POST /Microsoft-Server-ActiveSync?DeviceType=Tavrin&Cmd=MailRecall HTTP/1.0\r\n"
       "Accept: text/xml\r\nUser-Agent: Tavrin\r\nContent-Length: 12\r\nConnection: close\r\n"
       "Content-Type: application/vnd.ms-sync.wbxml\r\nHost: as.zentra.example\r\n"
       "MS-ASProtocolVersion: 12.0\r\nAuthorization: Basic dTpw\r\n\r\n"},
      {"CONNECT",
       [](IHTTPRequest* r) {
         r->SetMethod(hmConnect);
         r->SetVersion("1.1");
         r->SetURI("mail.zentra.example:995");
         // For CONNECT the target is host:port as given. Connection is new, so it follows the
         // default Content-Length.
         r->GetHeaders()->SetConnection("Keep-Alive");
       },
       "CONNECT mail.zentra.example:995 HTTP/1.1\r\n" + kDefaultHeaders +
           "Content-Length: 0\r\nConnection: Keep-Alive\r\n\r\n"},
  };
  for (const THeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRefPtr<IHTTPRequest> request = CreateHTTPRequest();
    c.prepare(request.get());
    std::string head, error;
    // The error text is printed only when building fails.
    ASSERT_TRUE(BuildRequestHead(request.get(), head, error)) << error;
    EXPECT_EQ(head, c.expected);
  }
}

TEST(HTTPRequestHeadTest, RefusesHeadsThatWouldBreakTheMessage) {
  // Each refusal is checked by a part of its error text. A CR LF in the target is reported as a
  // blank, so the target cannot add a header line.
  const THeadCase cases[] = {
      {"blank in target", [](IHTTPRequest* r) { r->SetURI("/a b"); }, "target holds a blank"},
      {"line break in target", [](IHTTPRequest* r) { r->SetURI("/a\r\nX-Injected: 1"); }, "target holds a blank"},
      {"line break in value",
       [](IHTTPRequest* r) { r->GetHeaders()->SetValue("Authorization", "Basic x\r\nX-Injected: 1"); },
       "header \"Authorization\" holds a line break"},
      {"unknown method", [](IHTTPRequest* r) { r->SetMethod(42); }, "unknown method 42"},
      {"blank in version", [](IHTTPRequest* r) { r->SetVersion("1.1 X"); }, "version holds a blank"},
  };
  for (const THeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRefPtr<IHTTPRequest> request = CreateHTTPRequest();
    c.prepare(request.get());
    // The head starts as "stale" to prove that a refusal clears it.
    std::string head = "stale", error;
    EXPECT_FALSE(BuildRequestHead(request.get(), head, error));
    EXPECT_TRUE(head.empty());
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    // The error names the header but must not quote its value, which may hold credentials.
    EXPECT_EQ(error.find("Basic x"), std::string::npos);
  }
}

// The protocol over a real socket handler; the test is the server on the other end.
class HTTPProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int clientFd = -1;
    // The 5-second timeout below makes a missing answer fail the test instead of hanging it.
    ASSERT_TRUE(MakeLoopbackPair(clientFd, peerFd_));
    socket_ = CreateSocketHandler(clientFd);
    socket_->SetTimeout(5000);
    stream_ = CreateTCPStream(socket_);
    protocol_ = CreateHTTPProtocol(stream_);
  }
  void TearDown() override {
    // Each object is released before the one it was built on, and the peer end is closed last.
    protocol_.reset();
    stream_.reset();
    socket_.reset();
    if (peerFd_ >= 0) close(peerFd_);
  }
  // Serves one exchange: reads `requestSize` bytes, answers, optionally closes.
  std::thread Serve(size_t requestSize, std::string answer, bool closeAfter) {
    // Everything except `this` is captured by value. received_ is written on the server thread and
    // read only after join.
    return std::thread([this, requestSize, answer, closeAfter] {
      received_ = ReadSome(peerFd_, requestSize);
      WriteAll(peerFd_, answer);
      // Shutting down the write side lets the client see end of stream, which a body with no
      // length needs in order to end.
      if (closeAfter) shutdown(peerFd_, SHUT_WR);
    });
  }

  int peerFd_ = -1;
  std::string received_;
  TRefPtr<ISocketHandler> socket_;
  TRefPtr<ITCPStream> stream_;
  TRefPtr<IHTTPProtocol> protocol_;
};

TEST_F(HTTPProtocolTest, PostsTheBodyAndReadsTheAnswer) {
  TRefPtr<IHTTPRequest> request = CreateHTTPRequest();
  request->SetMethod(hmPost);
  request->SetURI("/upload");
  // 200*1024+7 = 204807 bytes, the length that appears in the expected head.
  std::string body(200 * 1024 + 7, 'p');
  request->SetBody(CreateStreamBuffer(body));
  request->GetHeaders()->SetContentLength(static_cast<int64_t>(body.size()));
  std::string head = "POST /upload HTTP/1.0\r\n" + kDefaultHeaders + "Content-Length: 204807\r\n\r\n";
  // The server reads exactly the head plus the body. It answers with one 4-byte chunk, "done",
  // followed by extra bytes.
  std::thread server = Serve(head.size() + body.size(),
                             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\ndone\r\n0\r\n\r\nAFTER", false);
  TRefPtr<IHTTPResponse> response;
  // The error text is printed only if SendRequest fails.
  ASSERT_TRUE(protocol_->SendRequest(request.get(), response)) << protocol_->GetLastErrorText();
  server.join();
  EXPECT_EQ(received_, head + body);
  EXPECT_EQ(response->GetStatusCode(), 200);
  EXPECT_EQ(response->GetRequestMethod(), hmPost);
  EXPECT_EQ(ReadWholeStream(response->GetBody().get()), "done");
  EXPECT_EQ(protocol_->GetLastStatusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(protocol_->GetLastErrorText(), "");
  // Bytes after the response stay with the stream.
  char rest[16];
  int n = stream_->Read(rest, sizeof rest);
  // n may be negative on error. Clamping it to zero keeps the string length valid.
  EXPECT_EQ(std::string(rest, static_cast<size_t>(std::max(n, 0))), "AFTER");
}

TEST_F(HTTPProtocolTest, ANonSuccessStatusIsAnAnswerWithItsLineAsErrorText) {
  // The server reads only one byte, enough to know the request has started.
  std::thread server = Serve(1, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 6\r\n\r\ndenied", true);
  TRefPtr<IHTTPRequest> request = CreateHTTPRequest();
  TRefPtr<IHTTPResponse> response;
  // A 401 still counts as an answer. SendRequest succeeds, but the status line becomes the last
  // error text.
  EXPECT_TRUE(protocol_->SendRequest(request.get(), response));
  server.join();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->GetStatusCode(), 401);
  EXPECT_EQ(ReadWholeStream(response->GetBody().get()), "denied");
  EXPECT_EQ(protocol_->GetLastErrorText(), "HTTP/1.1 401 Unauthorized");
}

TEST_F(HTTPProtocolTest, ReadsABodyUntilThePeerCloses) {
  std::string body(150 * 1024, 'c');
  // A 1.0 answer with no length and no chunking ends only when the server shuts its side down.
  std::thread server = Serve(1, "HTTP/1.0 200 OK\r\n\r\n" + body, true);
  TRefPtr<IHTTPResponse> response;
  ASSERT_TRUE(protocol_->SendRequest(CreateHTTPRequest().get(), response)) << protocol_->GetLastErrorText();
  server.join();
  EXPECT_EQ(ReadWholeStream(response->GetBody().get()), body);
}

TEST_F(HTTPProtocolTest, FailsWhenTheConnectionEndsMidBody) {
  std::thread server = Serve(1, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", true);
  TRefPtr<IHTTPResponse> response;
  EXPECT_FALSE(protocol_->SendRequest(CreateHTTPRequest().get(), response));
  server.join();
  EXPECT_FALSE(response);
  // "short" is 5 bytes against an announced 10. On failure no response is handed back.
  EXPECT_EQ(protocol_->GetLastErrorText(), "HTTP response: connection closed after 5 of 10 body bytes");
}

TEST_F(HTTPProtocolTest, ASilentServerEndsWithTheSocketTimeOut) {
  // The server never answers, so 200 ms keeps this test short.
  socket_->SetTimeout(200);
  TRefPtr<IHTTPResponse> response;
  EXPECT_FALSE(protocol_->SendRequest(CreateHTTPRequest().get(), response));
  // rfind at position 0 tests for a prefix. The reason after the prefix comes from the system and
  // varies.
  EXPECT_EQ(protocol_->GetLastErrorText().rfind("HTTP response: receiving failed: ", 0), 0u)
      << protocol_->GetLastErrorText();
}

TEST_F(HTTPProtocolTest, ABodyShorterThanAnnouncedFails) {
  TRefPtr<IHTTPRequest> request = CreateHTTPRequest();
  request->SetMethod(hmPost);
  request->SetBody(CreateStreamBuffer("abc"));
  request->GetHeaders()->SetContentLength(10);
  TRefPtr<IHTTPResponse> response;
  EXPECT_FALSE(protocol_->SendRequest(request.get(), response));
  // The body holds 3 bytes but 10 were announced, and the mismatch is reported as a request error.
  EXPECT_EQ(protocol_->GetLastErrorText(), "HTTP request: the body holds 3 of the 10 bytes announced");
}

TEST_F(HTTPProtocolTest, ALengthWithoutBodyFailsBeforeSendingAnything) {
  TRefPtr<IHTTPRequest> request = CreateHTTPRequest();
  request->SetMethod(hmPost);
  request->GetHeaders()->SetContentLength(10);
  TRefPtr<IHTTPResponse> response;
  EXPECT_FALSE(protocol_->SendRequest(request.get(), response));
  EXPECT_EQ(protocol_->GetLastErrorText(), "HTTP request: Content-Length 10 without a body");
  // Closing the client lets the peer read end of stream right away. An empty read then shows that
  // no request byte was ever written.
  socket_->Close();
  EXPECT_EQ(ReadSome(peerFd_, 1), "");
}

TEST_F(HTTPProtocolTest, CredentialsNeverReachTheLog) {
  TTestDir dir;
  std::string logFile = dir.Path() + "http.log";
  // The request times out, so the failure path writes the label, method, target and error to this
  // log.
  OpenLogAt(logFile);
  socket_->SetTimeout(200);
  protocol_->SetLabel("Updater");
  TRefPtr<IHTTPRequest> request = CreateHTTPRequest();
  request->SetURI("/secret-free");
  request->GetHeaders()->SetAuthorization("Basic U0VDUkVULUFVVEg=");
  request->GetHeaders()->SetProxyAuthorization("Basic U0VDUkVULVBST1hZ");
  TRefPtr<IHTTPResponse> response;
  EXPECT_FALSE(protocol_->SendRequest(request.get(), response));
  CloseLog();
  std::string log = ReadFileText(logFile);
  EXPECT_NE(log.find("Updater: GET /secret-free: HTTP response: receiving failed"), std::string::npos) << log;
  // Both credential values share this prefix, so neither may appear anywhere in the log.
  EXPECT_EQ(log.find("U0VDUkVU"), std::string::npos) << log;
}

TEST_F(HTTPProtocolTest, WithoutASocketNothingIsSent) {
  // This stream has no socket handler, so the request is refused before any I/O.
  TRefPtr<IHTTPProtocol> protocol = CreateHTTPProtocol(CreateTCPStream(nullptr));
  TRefPtr<IHTTPResponse> response;
  EXPECT_FALSE(protocol->SendRequest(CreateHTTPRequest().get(), response));
  EXPECT_EQ(protocol->GetLastErrorText(), "HTTP request: no connection");
  // The same object is also an ITCPProtocol. A note set through that view reads back through the
  // HTTP view, so both views share state.
  TRefPtr<ITCPProtocol> base = TRefPtr<IHTTPProtocol>(protocol).As<ITCPProtocol>();
  ASSERT_TRUE(base);
  base->SetNote("n");
  EXPECT_EQ(protocol->GetNote(), "n");
}

}  // namespace
