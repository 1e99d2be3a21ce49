/*
 * Tests for the incremental response reader, which takes bytes in pieces of any size, reports how
 * many of them it used, and finishes either done or failed. A shared table of well-formed
 * responses is replayed whole, split at every byte position and one byte at a time. Each replay
 * checks the status, body and header values, and that bytes after the response are left unused.
 * Other tests cover trailers joining the headers, progress reports, failures on malformed or cut
 * input, and the limits on head size, line length, body size and header line count. Replay is the
 * common driver: it feeds pieces in order, stops calling Feed once the reader has finished, and
 * signals end of input only when asked.
 */
#include "HTTPResponseReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each row gives the request method, the raw bytes, whether the peer closes at the end, and the
// expected status, body, header values and unused bytes.
struct TResponseCase {
  const char* name;
  int method;
  std::string bytes;      // the response, possibly followed by bytes that are not part of it
  bool endsWithClose;     // the body runs until the peer closes
  int status;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // expected values
  std::string leftover;   // bytes the reader must not take
};

// A function-local static builds the table once and shares it between the three replay tests.
const std::vector<TResponseCase>& Cases() {
  // When Transfer-Encoding and Content-Length both appear, the header that comes first decides the
  // framing. With the length first, ten raw bytes "2\r\nab\r\n0\r\n" become the body and the final
  // CR LF is left over. 304, 204 and HEAD answers have no body whatever their length. A CONNECT
  // 200 without a length has an empty body, so the tunnel bytes stay unused. Interim 1xx answers
  // are skipped.
  static const std::vector<TResponseCase> cases = {
      {"content length", hmGet, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloNEXT", false, 200, "hello",
       {{"content-length", "5"}}, "NEXT"},
      {"empty body", hmPost, "HTTP/1.0 201 Created\r\nContent-Length: 0\r\n\r\nNEXT", false, 201, "", {}, "NEXT"},
      {"bare LF line ends", hmGet, "HTTP/1.1 200 OK\nContent-Length: 2\nX-A: b\n\nok", false, 200, "ok",
       {{"x-a", "b"}}, ""},
      {"chunked with extensions and trailers", hmGet,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;name=value\r\nhello\r\n6 ; ext\r\n world\r\nA\r\n0123456789\r\n0\r\nX-A: 1\r\nX-B:  two \r\n\r\nNEXT",
       false, 200, "hello world0123456789", {{"x-a", "1"}, {"x-b", "two"}, {"transfer-encoding", "chunked"}}, "NEXT"},
      {"chunked without trailers", hmGet,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nNEXT", false, 200, "abc", {}, "NEXT"},
      {"transfer encoding before length is chunked", hmGet,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 10\r\n\r\n2\r\nab\r\n0\r\n\r\n", false, 200,
       "ab", {}, ""},
      {"length before transfer encoding wins", hmGet,
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", false, 200,
       "2\r\nab\r\n0\r\n", {}, "\r\n"},
      {"304 has no body", hmGet, "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\nNEXT", false, 304, "", {},
       "NEXT"},
      {"204 has no body", hmPost, "HTTP/1.1 204 No Content\r\n\r\nNEXT", false, 204, "", {}, "NEXT"},
      {"HEAD has no body", hmHead, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nNEXT", false, 200, "", {}, "NEXT"},
      {"CONNECT without length", hmConnect, "HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x01", false, 200,
       "", {}, "\x16\x03\x01"},
      {"CONNECT with length", hmConnect, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloNEXT", false, 200,
       "hello", {}, "NEXT"},
      {"CONNECT refused with length", hmConnect,
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\nContent-Length: 4\r\n\r\ndeny",
       false, 407, "deny", {{"proxy-authenticate", "Basic"}}, ""},
      {"read until close", hmGet, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it\r\nuntil the end",
       true, 200, "all of it\r\nuntil the end", {{"content-type", "text/plain"}}, ""},
      {"interim answers are skipped", hmPost,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
       false, 200, "x", {}, ""},
      {"status without reason", hmGet, "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", false, 404, "", {}, ""},
      {"folded header", hmGet, "HTTP/1.1 200 OK\r\nX-Long: a\r\n\tb\r\nContent-Length: 0\r\n\r\n", false, 200, "",
       {{"x-long", "a b"}}, ""},
  };
  // The same vector object is returned on every call.
  return cases;
}

struct TRun {
  bool done = false;
  bool failed = false;
  std::string error;
  // status and body stay at their defaults when the reader gives no response.
  int status = 0;
  std::string body;
  TRefPtr<IHTTPResponse> response;
  std::string leftover;
};

// Feeds the pieces in order; what the reader does not take is kept as leftover.
TRun Replay(int method, const std::vector<std::string>& pieces, bool endWithClose) {
  // The reader is given the request method because HEAD and CONNECT change whether a body follows.
  THTTPResponseReader reader(method);
  TRun run;
  for (const std::string& piece : pieces) {
    // Once the reader has finished, later pieces go straight to the leftover without calling Feed.
    if (reader.IsDone() || reader.IsFailed()) {
      run.leftover += piece;
      continue;
    }
    // Feed returns the number of bytes it took, and the rest of the piece is not part of the
    // response.
    size_t used = reader.Feed(piece.data(), piece.size());
    EXPECT_LE(used, piece.size());
    run.leftover += piece.substr(used);
  }
  // FeedEnd stands for the peer closing. It ends an until-close body and turns cut input into a
  // failure.
  if (endWithClose) reader.FeedEnd();
  run.done = reader.IsDone();
  run.failed = reader.IsFailed();
  run.error = reader.GetErrorText();
  run.response = reader.GetResponse();
  // The status and body are read only when the reader hands back a response.
  if (run.response) {
    run.status = run.response->GetStatusCode();
    run.body = ReadWholeStream(run.response->GetBody().get());
  }
  return run;
}

void ExpectCase(const TResponseCase& c, const TRun& run) {
  // This is an ASSERT so that a missing response is never dereferenced by the checks below.
  ASSERT_TRUE(run.done) << run.error;
  EXPECT_FALSE(run.failed);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.body, c.body);
  EXPECT_EQ(run.leftover, c.leftover);
  // Each expected header is looked up by name, and the name is printed with any mismatch.
  for (const auto& [name, value] : c.headers) EXPECT_EQ(run.response->GetHeaders()->GetValue(name), value) << name;
}

TEST(HTTPResponseReaderTest, ReadsEachResponseInOnePiece) {
  for (const TResponseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ExpectCase(c, Replay(c.method, {c.bytes}, c.endsWithClose));
  }
}

TEST(HTTPResponseReaderTest, ReadsEachResponseSplitAtEveryByte) {
  for (const TResponseCase& c : Cases()) {
    // split runs from 1 to size-1, so both pieces are non-empty. A response of N bytes gives N-1
    // runs.
    for (size_t split = 1; split < c.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      ExpectCase(c, Replay(c.method, {c.bytes.substr(0, split), c.bytes.substr(split)}, c.endsWithClose));
      // The test stops at the first fatal failure instead of repeating it for every later split.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(HTTPResponseReaderTest, ReadsEachResponseOneByteAtATime) {
  for (const TResponseCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> bytes;
    for (char b : c.bytes) bytes.emplace_back(1, b);
    ExpectCase(c, Replay(c.method, bytes, c.endsWithClose));
  }
}

TEST(HTTPResponseReaderTest, ChunkedTrailersJoinTheHeaders) {
  TRun run = Replay(hmGet,
                    {"HTTP/1.1 200 OK\r\nServer: s\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nX-A: 1\r\n\r\n"},
                    false);
  ASSERT_TRUE(run.done);
  // The trailer X-A follows the original headers, and every name comes out lowercased.
  EXPECT_EQ(run.response->GetHeaders()->GetText(), "server: s\r\ntransfer-encoding: chunked\r\nx-a: 1\r\n");
}

TEST(HTTPResponseReaderTest, ReportsBodyProgress) {
  THTTPResponseReader reader(hmGet);
  std::vector<std::pair<int64_t, int64_t>> reports;
  reader.SetProgress([&](int64_t received, int64_t expected) { reports.emplace_back(received, expected); });
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n";
  reader.Feed(head.data(), head.size());
  reader.Feed("abc", 3);
  reader.Feed("def", 3);
  ASSERT_TRUE(reader.IsDone());
  // One report is made per Feed that carries body bytes, giving the running total and the
  // announced length. The head-only Feed reports nothing.
  EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{3, 6}, {6, 6}}));
}

struct TFailureCase {
  const char* name;
  int method;
  std::string bytes;
  bool close;  // the peer closes after the bytes
  const char* errorPart;
};

TEST(HTTPResponseReaderTest, FailsOnMalformedOrCutResponses) {
  // Rows with close false must fail on their content alone. The oversized chunk size has seventeen
  // hex digits, 2^64, which is one past what 64 bits hold.
  const TFailureCase cases[] = {
      {"nothing at all", hmGet, "", true, "connection closed before the status line"},
      {"cut status line", hmGet, "HTTP/1.1 20", true, "connection closed in the status line"},
      {"cut headers", hmGet, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", true, "connection closed in the header lines"},
      {"short body", hmGet, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true,
       "connection closed after 3 of 5 body bytes"},
      {"cut chunked body", hmGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
       "connection closed in the chunked body"},
      {"missing last chunk", hmGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n", true,
       "connection closed in the chunked body"},
      {"bad chunk size", hmGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
       "bad chunk size line \"zz\""},
      {"empty chunk size", hmGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", false,
       "bad chunk size line"},
      {"negative chunk size", hmGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n", false,
       "bad chunk size line"},
      {"chunk size too large", hmGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       false, "does not fit"},
      {"chunk longer than its size", hmGet, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n",
       false, "chunk data longer than its size"},
  };
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRun run = Replay(c.method, {c.bytes}, c.close);
    EXPECT_TRUE(run.failed);
    EXPECT_FALSE(run.done);
    EXPECT_NE(run.error.find(c.errorPart), std::string::npos) << run.error;
    // Every reader error text starts with "HTTP response: ".
    EXPECT_EQ(run.error.rfind("HTTP response: ", 0), 0u) << run.error;
  }
}

TEST(HTTPResponseReaderTest, AHeadAtTheLimitPassesOneByteMoreFails) {
  const std::string start = "HTTP/1.1 200 OK\r\n", end = "Content-Length: 0\r\n\r\n";
  // "X: " + value + CR LF fills the head to exactly its limit.
  const std::string atLimit(kMaxHTTPHeadBytes - start.size() - end.size() - 5, 'v');
  TRun ok = Replay(hmGet, {start + "X: " + atLimit + "\r\n" + end}, false);
  ASSERT_TRUE(ok.done) << ok.error;
  // Header names are looked up ignoring case, so "x" finds "X".
  EXPECT_EQ(ok.response->GetHeaders()->GetValue("x").size(), atLimit.size());

  struct TCase {
    const char* name;
    std::string head;
  } cases[] = {
      {"one line one byte over", start + "X: " + atLimit + "v\r\n" + end},
      // Each line far below the line limit, together over the head's.
      {"many lines", [&] {
         std::string head = start;
         // Each line is about 2009 bytes, so 200 of them come to about 400 KB, well past the
         // 262144-byte head limit.
         for (int i = 0; i < 200; ++i) head += "X-" + std::to_string(i) + ": " + std::string(2000, 'w') + "\r\n";
         return head + end;
       }()},
      {"trailers", [&] {
         std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
         // The same lines sent as trailers after the last chunk must hit the same head limit.
         for (int i = 0; i < 200; ++i) head += "T-" + std::to_string(i) + ": " + std::string(2000, 't') + "\r\n";
         return head + "\r\n";
       }()},
  };
  for (const TCase& c : cases) {
    TRun tooLong = Replay(hmGet, {c.head}, false);
    EXPECT_TRUE(tooLong.failed) << c.name;
    EXPECT_NE(tooLong.error.find("longer than the 262144 bytes a response head may have"), std::string::npos)
        << c.name << ": " << tooLong.error;
  }
}

TEST(HTTPResponseReaderTest, OverlongLinesFailBeforeTheirEndArrives) {
  // A peer that never sends a line end must not make the reader hold more than the limit.
  struct TCase {
    const char* name;
    std::string head;
    const char* errorPart;
  };
  const TCase cases[] = {
      {"status line", "", "status line longer than"},
      {"header line", "HTTP/1.1 200 OK\r\n", "header line longer than"},
      {"chunk size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "chunk size line longer than"},
      {"trailer line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", "trailer line longer than"},
  };
  // The input arrives in 64 KiB pieces. The loop stops at failure, or once it has fed more than
  // twice the line limit.
  const std::string piece(64 * 1024, '7');
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    THTTPResponseReader reader(hmGet);
    reader.Feed(c.head.data(), c.head.size());
    size_t fed = 0;
    while (!reader.IsFailed() && fed <= 2 * kMaxHTTPLineLength) {
      reader.Feed(piece.data(), piece.size());
      fed += piece.size();
    }
    EXPECT_TRUE(reader.IsFailed());
    // Failure must come within one piece of reaching the line limit, so an endless line is never
    // buffered past it.
    EXPECT_LE(fed, kMaxHTTPLineLength + piece.size());
    EXPECT_NE(reader.GetErrorText().find(c.errorPart), std::string::npos) << reader.GetErrorText();
  }
}

TEST(HTTPResponseReaderTest, BodyLimitHoldsForEveryFraming) {
  struct TCase {
    const char* name;
    std::string response;
    bool fits;  // the body is at most 10 bytes
  };
  const TCase cases[] = {
      {"length at the limit", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", true},
      {"length past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n01234567890", false},
      {"chunks at the limit", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n",
       true},
      {"chunks past the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n67890\r\n0\r\n\r\n", false},
      {"until close past the limit", "HTTP/1.1 200 OK\r\n\r\n0123456789A", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte at a time, so the limit holds however the bytes arrive.
    THTTPResponseReader reader(hmGet);
    // The limit counts decoded body bytes, so chunk framing does not count toward it.
    reader.SetMaxBodySize(10);
    for (size_t i = 0; i < c.response.size() && !reader.IsFailed() && !reader.IsDone(); ++i)
      reader.Feed(c.response.data() + i, 1);
    // FeedEnd is called only if the reader is still running; it ends an until-close body that has
    // not failed yet.
    if (!reader.IsFailed() && !reader.IsDone()) reader.FeedEnd();
    EXPECT_EQ(reader.IsDone(), c.fits);
    EXPECT_EQ(reader.IsFailed(), !c.fits);
    if (c.fits) {
      // Each fitting case carries exactly 10 body bytes.
      EXPECT_EQ(reader.GetResponse()->GetBody()->GetSize(), 10);
    } else {
      EXPECT_NE(reader.GetErrorText().find("limit of 10"), std::string::npos) << reader.GetErrorText();
    }
  }
}

TEST(HTTPResponseReaderTest, HeaderLineCountIsBounded) {
  // headWith(n) writes n X- lines plus Content-Length, which makes n+1 header lines.
  auto headWith = [](int lines) {
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < lines; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
    return head + "Content-Length: 0\r\n\r\n";
  };
  // kMaxHTTPHeaderLines-1 X- lines plus Content-Length reach the bound exactly and still pass.
  TRun ok = Replay(hmGet, {headWith(kMaxHTTPHeaderLines - 1)}, false);
  ASSERT_TRUE(ok.done) << ok.error;
  EXPECT_EQ(ok.response->GetHeaders()->GetCount(), kMaxHTTPHeaderLines);

  // One line more than the bound fails, and the error names the count.
  TRun tooMany = Replay(hmGet, {headWith(kMaxHTTPHeaderLines)}, false);
  EXPECT_TRUE(tooMany.failed);
  EXPECT_NE(tooMany.error.find("more than 1000 header lines"), std::string::npos) << tooMany.error;

  // Trailers and endless interim answers count against the same bound.
  std::string trailers = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
  // All the trailer lines share the name T, and each one still counts.
  for (int i = 0; i < kMaxHTTPHeaderLines; ++i) trailers += "T: v\r\n";
  EXPECT_TRUE(Replay(hmGet, {trailers + "\r\n"}, false).failed);
  std::string interim;
  // This sends one more interim answer than the bound, and none of them carry a header.
  for (int i = 0; i <= kMaxHTTPHeaderLines; ++i) interim += "HTTP/1.1 100 Continue\r\n\r\n";
  EXPECT_TRUE(Replay(hmGet, {interim}, false).failed);
}

}  // namespace
