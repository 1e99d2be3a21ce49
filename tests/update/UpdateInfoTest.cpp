// The update check's request, its exchange with redirects, and the reading
// and checking of answers (built by the simulator's own code as an
// independent oracle).
#include "UpdateInfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "HTTPTestPeers.h"
#include "LogFile.h"
#include "SimUpdateService.h"
#include "support/TestSupport.h"

namespace {

class UpdateInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    // Each test logs to a file in its own temporary directory. RequestBytesOnTheWire reads this
    // file back to check what the updater logged.
    OpenLogAt(dir_.Path() + "Tavrin.log");
  }
  void TearDown() override { CloseLog(); }

  TUpdateServerSetting ServerAt(uint16_t port) {
    TUpdateServerSetting s;
    s.host = "127.0.0.1:" + std::to_string(port);
    s.proxy.SettingType = PROXY_SETTING_NONE;
    s.timeoutMs = 10000;
    return s;
  }

  TTestDir dir_;
};

// The description holds a literal backslash-r backslash-n pair, not control characters. That is
// the form DescriptionLines turns into a newline.
sim::TSimRelease Release() {
  sim::TSimRelease r;
  r.status = 1;
  r.newVersion = "2.0.0.0";
  r.newBuildNumber = "200";
  r.description = "Faster sync.\\r\\nFewer questions.";
  r.packagePage = "https://www.zentra.example/tavrin/";
  return r;
}

// The request body is compared as exact text. A user check sends RequestType 1, an automatic check
// sends 0, and BuildNumber is 0 in both.
TEST_F(UpdateInfoTest, RequestTextIsExact) {
  EXPECT_EQ(BuildUpdateRequest("1.0.0.1", kUpdateRequestUser),
            "<?xml version =\"1.0\" encoding=\"utf-8\"?><CheckForUpdate><ProductName>Tavrin</ProductName>"
            "<Version>1.0.0.1</Version><BuildNumber>0</BuildNumber><RequestType>1</RequestType></CheckForUpdate>");
  EXPECT_EQ(BuildUpdateRequest("3.2.1.0", kUpdateRequestAutomatic),
            "<?xml version =\"1.0\" encoding=\"utf-8\"?><CheckForUpdate><ProductName>Tavrin</ProductName>"
            "<Version>3.2.1.0</Version><BuildNumber>0</BuildNumber><RequestType>0</RequestType></CheckForUpdate>");
}

// The scripted server records each raw request it receives. The updater must send an HTTP/1.0 POST
// to the fixed CGI target, with these headers in this order and a Content-Length equal to the body
// size.
TEST_F(UpdateInfoTest, RequestBytesOnTheWire) {
  TScriptedHttpServer server([](const std::string&) {
    return std::string("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nsure");
  });
  std::string body = BuildUpdateRequest("1.0.0.1", kUpdateRequestUser);
  std::string answer, error;
  ASSERT_TRUE(SendUpdateRequest(ServerAt(server.Port()), body, answer, &error)) << error;
  EXPECT_EQ(answer, "sure");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0], "POST /cgi-bin/vodovodaruz?f=xml HTTP/1.0\r\n"
                                  "Accept: text/html, */*\r\n"
                                  "User-Agent: Olvin-ZentraProxy\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                  "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                                  "\r\n" + body);
  // The log is closed before it is read, so the read sees the whole file. The answer body must be
  // logged after a CRLF.
  CloseLog();
  EXPECT_NE(ReadFileText(dir_.Path() + "Tavrin.log").find("Updater: server response:\r\nsure"), std::string::npos);
}

// Each redirect answers 302 until the scripted count is used up; after that the server answers 200
// with "final". The client makes at most fifteen requests, so fourteen redirects still succeed,
// while fifteen or more leave the last answer a redirect and the call fails.
TEST_F(UpdateInfoTest, RedirectsAreFollowedUpToFourteen) {
  struct TCase {
    const char* name;
    int redirects;
    bool absolute;  // Location as an address rather than a bare host
    bool ok;
  };
  const TCase cases[] = {
      {"none", 0, false, true},
      {"one, bare host", 1, false, true},
      {"one, absolute address", 1, true, true},
      {"fourteen", 14, false, true},
      {"fifteen", 15, false, false},
      {"twenty", 20, false, false},
  };
  for (const TCase& c : cases) {
    uint16_t port = 0;
    int served = 0;
    // port is captured by reference because it is only known once the server exists (it is set
    // right after). served counts the requests answered so far.
    TScriptedHttpServer server([&](const std::string&) {
      if (served++ < c.redirects) {
        std::string where = c.absolute ? "http://127.0.0.1:" + std::to_string(port) + "/elsewhere"
                                       : "127.0.0.1:" + std::to_string(port);
        return "HTTP/1.0 302 Found\r\nLocation: " + where + "\r\nContent-Length: 0\r\n\r\n";
      }
      return std::string("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nfinal");
    });
    port = server.Port();
    std::string answer, error;
    EXPECT_EQ(SendUpdateRequest(ServerAt(port), "<CheckForUpdate/>", answer, &error), c.ok) << c.name << ": " << error;
    EXPECT_EQ(answer, c.ok ? "final" : "") << c.name;
    // Never more than fifteen requests; the target stays on every one.
    std::vector<std::string> requests = server.Requests();
    // Expected request count: 0 redirects give 1 request, 14 give 15, and 20 are capped at 14 + 1
    // = 15.
    EXPECT_EQ(static_cast<int>(requests.size()), std::min(c.redirects, 14) + 1) << c.name;
    // rfind with position 0 is a prefix test. Even after a Location pointing at "/elsewhere",
    // every request still posts to the original CGI target.
    for (const std::string& r : requests) EXPECT_EQ(r.rfind("POST /cgi-bin/vodovodaruz?f=xml HTTP/1.0\r\n", 0), 0u) << c.name;
  }
}

// A 204 with no body and a 200 with Content-Length 0 must both fail with an error mentioning "no
// body".
TEST_F(UpdateInfoTest, AnswersWithoutBodyOrWithoutServerFail) {
  for (const char* reply : {"HTTP/1.0 204 No Content\r\n\r\n", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}) {
    TScriptedHttpServer noBody([reply](const std::string&) { return std::string(reply); });
    std::string answer, error;
    EXPECT_FALSE(SendUpdateRequest(ServerAt(noBody.Port()), "x", answer, &error)) << reply;
    EXPECT_NE(error.find("no body"), std::string::npos) << error;
  }
  std::string answer, error;

  // The port given here does not matter, because the host text is replaced by one that cannot be
  // parsed, so the request fails before any server is involved.
  TUpdateServerSetting bad = ServerAt(1);
  bad.host = "not a host";
  EXPECT_FALSE(SendUpdateRequest(bad, "x", answer, &error));
}

// Bytes enter the hash as signed chars. Trace for "\xff": h = 0 << 4 + (-1) = 0xFFFFFFFF; the high
// nibble g = 0xF0000000; h ^= g >> 24 gives 0xFFFFFF0F; clearing g gives 0x0FFFFF0F. For "abc":
// 0x61, then 0x672, then 0x6783.
TEST_F(UpdateInfoTest, ElfHashTakesBytesAsSigned) {
  struct TCase {
    std::string bytes;
    uint32_t hash;
  };
  const TCase cases[] = {
      {"", 0},
      {"abc", 0x6783},
      {"\xff", 0x0FFFFF0F},       // -1, not 255
      {"\x80", 0x0FFFFF70},       // -128
      {"<UpdateNotify></UpdateNotify>", sim::SimElfHash("<UpdateNotify></UpdateNotify>")},
  };
  for (const TCase& c : cases) EXPECT_EQ(ElfHashSigned(c.bytes), c.hash) << c.bytes;
  // Long and non-ASCII texts agree with the simulator's own computation.
  std::string mixed;
  // i * 37 cast to char cycles through byte values above 0x7F. With 3000 bytes, the high-nibble
  // folding runs many times.
  for (int i = 0; i < 3000; ++i) mixed += static_cast<char>(i * 37);
  EXPECT_EQ(ElfHashSigned(mixed), sim::SimElfHash(mixed));
}

// Answers come from the simulator's builder, and single-byte edits are made to them. Parsing
// checks structure and number fields. Validation compares the Key with a hash of the text. The
// cases without a declaration and with "UTF-8" still validate, so the hash does not depend on the
// declaration.
TEST_F(UpdateInfoTest, ParseAndValidateAnswers) {
  const std::string good = sim::BuildUpdateNotify("1.0.0.1", Release(), "http://127.0.0.1:8/p.bin");
  // Expects the text to contain the substring, so a case cannot quietly test the unedited answer.
  auto replaceOnce = [](std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // Keeps everything after the first "?>", which drops the XML declaration.
  std::string withoutDeclaration = good.substr(good.find("?>") + 2);
  sim::TSimRelease chinese = Release();
  chinese.description = "新版本\\r\\n更快";
  struct TCase {
    const char* name;
    std::string answer;
    bool parses;
    bool valid;
  };
  // The three key edits still parse but fail validation: an extra leading digit changes the
  // number, "x" is not a number, and 99999999999 does not fit in 32 bits. A non-numeric Status, by
  // contrast, fails parsing.
  const TCase cases[] = {
      {"as built", good, true, true},
      {"without declaration", withoutDeclaration, true, true},
      {"non-ASCII description", sim::BuildUpdateNotify("1.0.0.1", chinese, "http://h/p"), true, true},
      {"one byte changed in the description", replaceOnce(good, "Faster", "Fastor"), true, false},
      {"one byte changed in the address", replaceOnce(good, "p.bin", "q.bin"), true, false},
      {"declaration changed", replaceOnce(good, "utf-8", "UTF-8"), true, true},
      {"key changed", replaceOnce(good, "<Key>", "<Key>1"), true, false},
      {"key not a number", replaceOnce(good, "<Key>", "<Key>x"), true, false},
      {"key above 32 bits", replaceOnce(good, "<Key>", "<Key>99999999999"), true, false},
      {"status not a number", replaceOnce(good, "<Status>1", "<Status>one"), false, false},
      {"not XML", "Service Unavailable", false, false},
      {"another document", "<?xml version=\"1.0\"?><Other/>", false, false},
  };
  for (const TCase& c : cases) {
    TUpdateInfo info;
    EXPECT_EQ(ParseUpdateResponse(c.answer, info), c.parses) << c.name;
    if (!c.parses) continue;
    EXPECT_EQ(ValidateUpdateResponse(c.answer, info), c.valid) << c.name;
  }

  TUpdateInfo info;
  ASSERT_TRUE(ParseUpdateResponse(good, info));
  EXPECT_EQ(info.ProductName, "Tavrin");
  EXPECT_EQ(info.Version, "1.0.0.1");
  EXPECT_EQ(info.BuildNumber, "0");
  EXPECT_EQ(info.Status, 1);
  EXPECT_EQ(info.NewVersion, "2.0.0.0");
  EXPECT_EQ(info.NewBuildNumber, "200");
  EXPECT_EQ(info.Description, "Faster sync.\\r\\nFewer questions.");
  EXPECT_EQ(info.PackageURL, "http://127.0.0.1:8/p.bin");
  EXPECT_EQ(info.PackagePage, "https://www.zentra.example/tavrin/");
  // Parsing alone sets neither valid nor done.
  EXPECT_FALSE(info.valid);
  EXPECT_FALSE(info.done);

  // Nothing new: the optional children are absent and stay empty.
  TUpdateInfo none;
  ASSERT_TRUE(ParseUpdateResponse(sim::BuildUpdateNotify("9.0.0.0", Release(), "http://h/p"), none));
  EXPECT_EQ(none.Status, 0);
  EXPECT_EQ(none.NewVersion, "");
  EXPECT_EQ(none.PackageURL, "");
}

// Only the four-character sequence backslash-r backslash-n becomes a newline. A lone "\n", a
// trailing "\r" and empty text pass through unchanged.
TEST_F(UpdateInfoTest, DescriptionLineBreaks) {
  struct TCase {
    const char* text;
    const char* shown;
  };
  const TCase cases[] = {
      {"one\\r\\ntwo", "one\ntwo"},
      {"a\\r\\n\\r\\nb", "a\n\nb"},
      {"only \\n here", "only \\n here"},
      {"trailing \\r", "trailing \\r"},
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(DescriptionLines(c.text), c.shown) << c.text;
}

// The port given to ParseHostSetting (80 here) is used when the text has none. Bracketed IPv6 may
// carry a port, and a bare "::1" is taken as a host alone. Ports 0 and above 65535 are rejected,
// as are empty text, user info and spaces.
TEST_F(UpdateInfoTest, HostSettingsAndAddresses) {
  struct TCase {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
  };
  const TCase hosts[] = {
      {"update.zentra.example", true, "update.zentra.example", 80},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"[::1]:81", true, "::1", 81},
      {"::1", true, "::1", 80},
      {"host:0", false, "", 0},
      {"host:99999", false, "", 0},
      {"", false, "", 0},
      {"user@host", false, "", 0},
      {"a b", false, "", 0},
  };
  for (const TCase& c : hosts) {
    TServerAddress a;
    EXPECT_EQ(ParseHostSetting(c.text, 80, a), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(a.host, c.host) << c.text;
    EXPECT_EQ(a.port, c.port) << c.text;
  }
  struct TUrlCase {
    const char* url;
    bool ok;
    bool ssl;
    const char* target;
  };
  // The scheme is matched without regard to case, and https sets useSSL. The fragment is dropped,
  // a missing path becomes "/", and a bare query becomes "/?q". Other schemes, user info and text
  // without a scheme are rejected.
  const TUrlCase urls[] = {
      {"http://h/p/UpdateAssistant.bin", true, false, "/p/UpdateAssistant.bin"},
      {"HTTPS://h:8443/x?y=1#frag", true, true, "/x?y=1"},
      {"http://h", true, false, "/"},
      {"http://h?q", true, false, "/?q"},
      {"ftp://h/p", false, false, ""},
      {"file:///etc/passwd", false, false, ""},
      {"http://user:pw@h/p", false, false, ""},
      {"h/p", false, false, ""},
  };
  for (const TUrlCase& c : urls) {
    TServerAddress a;
    std::string target;
    EXPECT_EQ(ParseHttpUrl(c.url, a, target), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(a.useSSL, c.ssl) << c.url;
    EXPECT_EQ(target, c.target) << c.url;
  }
}

}  // namespace
