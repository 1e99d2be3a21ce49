/*
 * Tests for a case-insensitive name/value list and for the HTTP header and message objects built
 * on it. The list cases cover lookup, replacement in place, add-if-absent and removal. The header
 * cases check what text the typed setters write, that an empty, zero or negative value removes the
 * header, and that typed getters return defaults for absent or malformed text. They also check how
 * SetText parses a raw block and that GetLoggableText hides credentials. The message cases cover
 * request defaults, status-line parsing and the table of method names. Each test builds its own
 * objects, so no state passes between tests.
 */
#include "HTTPHeaders.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "HTTPMessage.h"
#include "KeyValueList.h"

namespace {

// IndexOf returns the 0-based position of the first matching name. Only ASCII A-Z are folded, so
// the bytes after "X-" must match exactly.
TEST(KeyValueListTest, NamesCompareIgnoringCaseOfAsciiLettersOnly) {
  TKeyValueList list;
  list.Set("Content-Type", "text/plain");
  list.Set("X-\xC3\x84", "upper umlaut");
  EXPECT_EQ(list.IndexOf("content-TYPE"), 0);
  EXPECT_EQ(list.Value("CONTENT-TYPE"), "text/plain");
  // Bytes outside A-Z are compared as they are.
  EXPECT_EQ(list.IndexOf("x-\xC3\x84"), 1);
  // The second byte differs and lies outside A-Z, so no folding applies and the lookup misses.
  EXPECT_EQ(list.IndexOf("X-\xC3\xA4"), -1);
  EXPECT_EQ(list.IndexOf("Missing"), -1);
  // A missing name and an index past the end both give an empty string rather than an error.
  EXPECT_EQ(list.Value("Missing"), "");
  EXPECT_EQ(list.NameAt(5), "");
}

// Set on a name that already exists ("b" matches "B") replaces the value but keeps the first
// spelling and position. AddIfAbsent refuses when the name is already there.
TEST(KeyValueListTest, SetReplacesInPlaceAddKeepsTheFirstValue) {
  TKeyValueList list;
  list.Set("A", "1");
  list.Set("B", "2");
  list.Set("C", "3");
  list.Set("b", "two");
  EXPECT_FALSE(list.AddIfAbsent("a", "one"));
  EXPECT_TRUE(list.AddIfAbsent("D", "4"));
  // There are four entries: A, B and C from Set, and D from AddIfAbsent. The calls with "b" and
  // "a" added nothing.
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.NameAt(1), "B");
  EXPECT_EQ(list.ValueAt(1), "two");
  EXPECT_EQ(list.ValueAt(0), "1");
  EXPECT_TRUE(list.Remove("c"));
  EXPECT_FALSE(list.Remove("c"));
  // Removing C moves D from index 3 to 2, so removal closes the gap and keeps the order.
  EXPECT_EQ(list.NameAt(2), "D");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(HTTPHeadersTest, TypedSettersWriteTheRightTextAndRemoveOnEmptyValues) {
  TRefPtr<IHTTPHeaders> h = CreateHTTPHeaders();
  h->SetAge(30);
  EXPECT_EQ(h->GetValue("Age"), "30");
  // 1234567890123 does not fit in 32 bits, so this checks that the length is carried as a 64-bit
  // value.
  h->SetContentLength(1234567890123);
  EXPECT_EQ(h->GetValue("content-length"), "1234567890123");
  EXPECT_EQ(h->GetContentLength(), 1234567890123);
  // A negative length removes the header. The empty type, the zero method mask and the zero date
  // below do the same.
  h->SetContentLength(-1);
  EXPECT_EQ(h->IndexOf("Content-Length"), -1);
  h->SetContentType("text/xml");
  h->SetContentType("");
  EXPECT_EQ(h->IndexOf("Content-Type"), -1);
  // The mask has one bit per method index. The text lists names in index order, whatever order the
  // bits were set in.
  h->SetAllow((1u << hmGet) | (1u << hmOptions) | (1u << hmPost));
  EXPECT_EQ(h->GetValue("Allow"), "GET, POST, OPTIONS");
  h->SetAllow(0);
  EXPECT_EQ(h->IndexOf("Allow"), -1);
  h->SetDate(EncodeDateTime(2024, 3, 1, 10, 0, 0));
  // Only this part of the date text is checked; the text around it is left free.
  EXPECT_NE(h->GetValue("Date").find("1 Mar 2024 10:00:00"), std::string::npos);
  EXPECT_DOUBLE_EQ(h->GetDate(), EncodeDateTime(2024, 3, 1, 10, 0, 0));
  h->SetDate(0);
  EXPECT_EQ(h->IndexOf("Date"), -1);
  // Every other header set above has been removed again, so one entry is left.
  EXPECT_EQ(h->GetCount(), 1);  // only Age is left
}

TEST(HTTPHeadersTest, TypedGettersFallBackToTheirDefaults) {
  struct TCase {
    const char* value;  // nullptr: header absent
    int64_t age, maxForwards;
  };
  // Age falls back to 0 and Max-Forwards to -1. Blanks around a number are accepted, but trailing
  // letters, an empty value and a number too large for 64 bits all give the default.
  const TCase cases[] = {
      {nullptr, 0, -1}, {"42", 42, 42}, {" 7 ", 7, 7}, {"abc", 0, -1}, {"12abc", 0, -1}, {"", 0, -1},
      {"99999999999999999999999", 0, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(absent)");
    TRefPtr<IHTTPHeaders> h = CreateHTTPHeaders();
    if (c.value) {
      // The values go in through SetText, so the raw text is parsed rather than a typed setter
      // being used.
      h->SetText(std::string("Age: ") + c.value + "\r\nMax-Forwards: " + c.value + "\r\n");
    }
    EXPECT_EQ(h->GetAge(), c.age);
    EXPECT_EQ(h->GetMaxForwards(), c.maxForwards);
  }
  TRefPtr<IHTTPHeaders> h = CreateHTTPHeaders();
  h->SetValue("Allow", "get, head, propfind");
  // Method names in Allow match ignoring case, unlike HTTPMethodIndex, which rejects "get".
  EXPECT_EQ(h->GetAllow(), (1u << hmGet) | (1u << hmHead) | (1u << hmPropfind));
  EXPECT_EQ(h->GetLastModified(), 0);
  h->SetValue("Last-Modified", "not a date");
  EXPECT_EQ(h->GetLastModified(), 0);
}

TEST(HTTPHeadersTest, SetTextReadsARawBlock) {
  TRefPtr<IHTTPHeaders> h = CreateHTTPHeaders();
  h->SetValue("Stale", "gone after SetText");
  // SetText drops every earlier entry (Stale). A line starting with a blank or tab continues the
  // previous value, joined by one space. Lines with no colon or an empty name are dropped. A
  // repeated name keeps its first value, and the continuation of the dropped duplicate is dropped
  // with it.
  h->SetText(
      "Content-Type: text/html;\r\n"
      "\tcharset=utf-8\r\n"
      "X-Folded:  first\r\n"
      "   second  \r\n"
      " \t third\n"
      "no colon here\r\n"
      ": empty name\r\n"
      "SET-COOKIE: a=1\r\n"
      "Set-Cookie: b=2\r\n"
      "   continues the dropped duplicate\r\n"
      "X-Empty:\r\n"
      "X-Colon: a: b\r\n");
  // Names come out lowercased. An empty value still gets a blank after the colon. Only the first
  // colon splits a line, so "a: b" stays whole.
  EXPECT_EQ(h->GetText(),
            "content-type: text/html; charset=utf-8\r\n"
            "x-folded: first second third\r\n"
            "set-cookie: a=1\r\n"
            "x-empty: \r\n"
            "x-colon: a: b\r\n");
  EXPECT_EQ(h->GetContentType(), "text/html; charset=utf-8");
  EXPECT_EQ(h->IndexOf("Stale"), -1);
}

TEST(HTTPHeadersTest, TextFollowsEveryChange) {
  TRefPtr<IHTTPHeaders> h = CreateHTTPHeaders();
  // SetValue trims blanks around both the name and the value. An empty name is ignored, and a
  // typed setter on an existing name keeps its position.
  h->SetValue("  Host ", "  example.test  ");
  EXPECT_EQ(h->GetText(), "Host: example.test\r\n");
  h->SetValue("", "ignored");
  h->SetUserAgent("agent");
  EXPECT_EQ(h->GetText(), "Host: example.test\r\nUser-Agent: agent\r\n");
  h->SetHost("other.test");
  EXPECT_EQ(h->GetText(), "Host: other.test\r\nUser-Agent: agent\r\n");
  EXPECT_TRUE(h->Remove("host"));
  EXPECT_EQ(h->GetText(), "User-Agent: agent\r\n");
}

TEST(HTTPHeadersTest, LoggableTextHidesCredentials) {
  TRefPtr<IHTTPHeaders> h = CreateHTTPHeaders();
  // The Authorization value is replaced by "(hidden)". The proxy header, set with a lowercase
  // name, must be masked as well.
  h->SetAuthorization("Basic c2VjcmV0");
  h->SetValue("proxy-authorization", "Basic cHJveHk=");
  h->SetHost("example.test");
  std::string text = h->GetLoggableText();
  EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos);
  EXPECT_EQ(text.find("cHJveHk="), std::string::npos);
  EXPECT_NE(text.find("Host: example.test"), std::string::npos);
  EXPECT_NE(text.find("Authorization: (hidden)"), std::string::npos);
}

TEST(HTTPMessageTest, NewRequestCarriesTheDefaults) {
  TRefPtr<IHTTPRequest> r = CreateHTTPRequest();
  EXPECT_EQ(r->GetMethod(), hmGet);
  EXPECT_EQ(r->GetVersion(), "1.0");
  EXPECT_FALSE(r->GetBody());
  // A new request starts with four headers in this order, and Content-Length starts at 0.
  EXPECT_EQ(r->GetHeaders()->GetText(),
            "Accept: */*\r\n"
            "User-Agent: Olvin-ZentraProxy\r\n"
            "Proxy-Connection: Keep-Alive\r\n"
            "Content-Length: 0\r\n");
}

TEST(HTTPMessageTest, StatusLineGivesCodeAndReason) {
  struct TCase {
    const char* line;
    int code;
    const char* reason;
  };
  // The code is taken from the field after the version. Letters, four digits, no such field or an
  // empty line all give 0 and an empty reason. Inner double blanks in the reason are kept, outer
  // ones are not, and the line itself is stored exactly as given.
  const TCase cases[] = {
      {"HTTP/1.1 200 OK", 200, "OK"},
      {"HTTP/1.0 404 Not Found", 404, "Not Found"},
      {"HTTP/1.1 204", 204, ""},
      {"HTTP/1.1 204 ", 204, ""},
      {"  HTTP/1.1 301 Moved  Permanently  ", 301, "Moved  Permanently"},
      {"HTTP/1.1 abc Nonsense", 0, ""},
      {"HTTP/1.1 2000 Too long", 0, ""},
      {"garbage", 0, ""},
      {"", 0, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.line);
    TRefPtr<IHTTPResponse> r = CreateHTTPResponse();
    r->SetStatusLine(c.line);
    EXPECT_EQ(r->GetStatusLine(), c.line);
    EXPECT_EQ(r->GetStatusCode(), c.code);
    EXPECT_EQ(r->GetReasonPhrase(), c.reason);
  }
  // 1xx counts as informational and 2xx as success, so 299 is inside the success range and 300 is
  // outside it.
  EXPECT_TRUE(IsInformational(100));
  EXPECT_FALSE(IsInformational(200));
  EXPECT_TRUE(IsSuccess(299));
  EXPECT_FALSE(IsSuccess(300));
}

TEST(HTTPMessageTest, MethodNamesAndIndexes) {
  // The names are listed in method index order, so name and index must map both ways.
  const char* names[] = {"GET", "POST", "HEAD", "CONNECT", "TRACE", "PUT", "DELETE", "OPTIONS", "PROPFIND", "REPORT"};
  for (int i = 0; i < kHTTPMethodCount; ++i) {
    EXPECT_EQ(HTTPMethodName(i), names[i]);
    EXPECT_EQ(HTTPMethodIndex(names[i]), i);
  }
  // Index 10 lies one past the listed names and gives an empty string.
  EXPECT_EQ(HTTPMethodName(10), "");
  // Name lookup is case-sensitive, so only "GET" matches.
  EXPECT_EQ(HTTPMethodIndex("get"), -1);
}

}  // namespace
