// The server as clients see it: each discovery step, each REPORT, entity
// tags, the refusals, two accounts kept apart, stale tokens, bad input.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CardDavTestSupport.h"

namespace {

// An account's home is its address between slashes, and its two books sit directly under it.
const std::string kAliceHome = "/alice@zentra.example/";
const std::string kCompany = kAliceHome + "company/";
const std::string kPersonal = kAliceHome + "personal/";

// Wraps the given property elements in a propfind that declares the D, C and CS prefixes those
// elements use.
std::string Propfind(const std::string& props) {
  return "<?xml version=\"1.0\"?><D:propfind xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\" "
         "xmlns:CS=\"http://calendarserver.org/ns/\"><D:prop>" +
         props + "</D:prop></D:propfind>";
}

// Builds one href element per entry, in order. dataAttrs is pasted into the address-data element,
// for example to ask for version 4.0. Lowercase prefixes are used to show that prefixes are not
// fixed.
std::string Multiget(const std::vector<std::string>& hrefs, const std::string& dataAttrs = "") {
  std::string body = "<c:addressbook-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:carddav\"><d:prop>"
                     "<d:getetag/><c:address-data" + dataAttrs + "/></d:prop>";
  for (const std::string& h : hrefs) body += "<d:href>" + h + "</d:href>";
  return body + "</c:addressbook-multiget>";
}

// An empty token asks for a full initial listing. sync-level 1 limits it to the book's direct
// members.
std::string SyncCollection(const std::string& token) {
  return "<sync-collection xmlns=\"DAV:\"><sync-token>" + token +
         "</sync-token><sync-level>1</sync-level><prop><getetag/></prop></sync-collection>";
}

// filter must start with the rest of the C:filter start tag: attributes such as test="anyof" then
// ">", or just ">" for an empty filter. limit is placed after the filter element.
std::string Query(const std::string& filter, const std::string& limit = "") {
  return "<C:addressbook-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><D:prop><D:getetag/>"
         "<C:address-data/></D:prop><C:filter " + filter + "</C:filter>" + limit + "</C:addressbook-query>";
}

// dir_ is declared first, so it is constructed before dav_ and destroyed after it.
class CardDavProtocolTest : public ::testing::Test {
 protected:
  TTestDir dir_;
  TCardDavFixture dav_;
};

// Each case fails authentication in a different way, and each must get the same 401 with a Basic
// challenge.
TEST_F(CardDavProtocolTest, EveryRequestFirstAnsweredWithBasicChallenge) {
  struct TCase {
    const char* name;
    std::string headers;
  } cases[] = {
      {"no credentials", ""},
      {"wrong password", BasicAuth(kAlice, "wrong")},
      {"unknown account", BasicAuth("mallory@zentra.example", kAlicePassword)},
      {"another account's password", BasicAuth(kAlice, kBobPassword)},
      {"empty password", BasicAuth(kAlice, "")},
  };
  for (const TCase& c : cases) {
    // HttpRequest is called directly, not through dav_.Alice, so the only credentials sent are the
    // case's own headers.
    THttpAnswer a = HttpRequest(dav_.Port(), "PROPFIND", "/", c.headers + "Depth: 0\r\n", Propfind("<D:current-user-principal/>"));
    EXPECT_EQ(a.status, 401) << c.name;
    EXPECT_NE(a.Header("www-authenticate").find("Basic"), std::string::npos) << c.name;
    // The refusal must not name the account, even when the user name is a real one.
    EXPECT_EQ(a.body.find("alice"), std::string::npos) << c.name;
  }
}

TEST_F(CardDavProtocolTest, DiscoveryFromTheRootUrl) {
  // The well-known URL only redirects. The root itself answers discovery.
  THttpAnswer wellKnown = dav_.Alice("PROPFIND", "/.well-known/carddav", Propfind("<D:current-user-principal/>"), "Depth: 0\r\n");
  EXPECT_EQ(wellKnown.status, 301);
  EXPECT_EQ(wellKnown.Header("location"), "/");

  // The root reports the signed-in account's home as its principal.
  THttpAnswer root = dav_.Alice("PROPFIND", "/", Propfind("<D:current-user-principal/><D:resourcetype/>"), "Depth: 0\r\n");
  EXPECT_EQ(root.status, 207);
  EXPECT_NE(root.body.find("<d:current-user-principal><d:href>" + kAliceHome + "</d:href>"), std::string::npos) << root.body;

  // The principal and the home share one path, so the home-set points back at the same URL.
  THttpAnswer principal =
      dav_.Alice("PROPFIND", kAliceHome, Propfind("<C:addressbook-home-set/><D:displayname/>"), "Depth: 0\r\n");
  EXPECT_EQ(principal.status, 207);
  EXPECT_NE(principal.body.find("<card:addressbook-home-set><d:href>" + kAliceHome + "</d:href>"), std::string::npos);

  // What Thunderbird asks of the home: every book's first status is 200.
  THttpAnswer home = dav_.Alice("PROPFIND", kAliceHome,
                                Propfind("<D:resourcetype/><D:displayname/><D:current-user-privilege-set/>"
                                         "<CS:getctag/><D:sync-token/>"),
                                "Depth: 1\r\n");
  EXPECT_EQ(home.status, 207);
  // Depth 1 on the home gives three responses: the home itself and the two books.
  EXPECT_EQ(CountOf(home.body, "<d:response>"), 3) << home.body;
  for (const std::string& book : {kCompany, kPersonal}) {
    size_t at = home.body.find("<d:href>" + book + "</d:href>");
    ASSERT_NE(at, std::string::npos) << book;
    // The first status after a book's href must be 200. Its 36 characters are "<d:status>" (10),
    // "HTTP/1.1 200 OK" (15) and "</d:status>" (11).
    size_t firstStatus = home.body.find("<d:status>", at);
    EXPECT_EQ(home.body.substr(firstStatus, 36), "<d:status>HTTP/1.1 200 OK</d:status>") << book;
  }
  EXPECT_EQ(CountOf(home.body, "<card:addressbook/>"), 2);
  EXPECT_NE(home.body.find("<d:displayname>Company Address Book</d:displayname>"), std::string::npos);
  // Read-only shows in the privileges: reading, nothing that writes.
  EXPECT_NE(home.body.find("<d:privilege><d:read/></d:privilege>"), std::string::npos);
  // Nothing in the body may mention a write privilege, nor the all privilege, which would imply
  // writing.
  EXPECT_EQ(home.body.find("write"), std::string::npos);
  EXPECT_EQ(home.body.find("<d:all/>"), std::string::npos);

  THttpAnswer book = dav_.Alice("PROPFIND", kCompany,
                                Propfind("<C:supported-address-data/><D:supported-report-set/><CS:getctag/>"
                                         "<D:sync-token/><D:quota-available-bytes/>"),
                                "Depth: 0\r\n");
  EXPECT_EQ(book.status, 207);
  // The book offers both vCard versions as supported address data.
  EXPECT_NE(book.body.find("version=\"3.0\""), std::string::npos);
  EXPECT_NE(book.body.find("version=\"4.0\""), std::string::npos);
  EXPECT_NE(book.body.find("<card:addressbook-multiget/>"), std::string::npos);
  EXPECT_NE(book.body.find("<d:sync-collection/>"), std::string::npos);
  // The ctag uses the same token form as the sync token, so it changes exactly when the book does.
  EXPECT_NE(book.body.find("<cs:getctag>http://tavrin.invalid/ns/sync/"), std::string::npos);
  // The unknown property comes in a 404 propstat after the found ones.
  EXPECT_LT(book.body.find("200 OK"), book.body.find("<d:quota-available-bytes/>"));
  EXPECT_NE(book.body.find("HTTP/1.1 404 Not Found"), std::string::npos);
}

TEST_F(CardDavProtocolTest, ClientPrefixesAndDefaultNamespacesAreResolved) {
  for (const std::string& body :
       {std::string("<propfind xmlns=\"DAV:\"><prop><current-user-principal/></prop></propfind>"),
        std::string("<x:propfind xmlns:x=\"DAV:\"><x:prop><x:current-user-principal/></x:prop></x:propfind>"),
        std::string("<A:propfind xmlns:A=\"DAV:\"><A:prop><B:current-user-principal xmlns:B=\"DAV:\"/></A:prop></A:propfind>")}) {
    // Three spellings of the same request: a default namespace, a different prefix, and a prefix
    // declared on the inner element itself. Each must resolve to DAV:current-user-principal.
    THttpAnswer a = dav_.Alice("PROPFIND", "/", body, "Depth: 0\r\n");
    EXPECT_EQ(a.status, 207) << body;
    EXPECT_NE(a.body.find("<d:current-user-principal><d:href>"), std::string::npos) << body;
  }
  // The same local name in another namespace is another property.
  THttpAnswer other = dav_.Alice("PROPFIND", "/",
                                 "<propfind xmlns=\"DAV:\"><prop><current-user-principal xmlns=\"urn:x-other\"/></prop></propfind>",
                                 "Depth: 0\r\n");
  EXPECT_EQ(other.status, 207);
  // The unknown property is echoed in its own namespace under a server-chosen prefix, inside the
  // 404 propstat.
  EXPECT_NE(other.body.find("<x:current-user-principal xmlns:x=\"urn:x-other\"/>"), std::string::npos) << other.body;
  EXPECT_NE(other.body.find("404 Not Found"), std::string::npos);
}

TEST_F(CardDavProtocolTest, BookListingHasOneCardPerColleagueWithEtags) {
  THttpAnswer a = dav_.Alice("PROPFIND", kCompany, Propfind("<D:getetag/><D:resourcetype/>"), "Depth: 1\r\n");
  ASSERT_EQ(a.status, 207);
  // Each colleague has exactly one card.
  EXPECT_EQ(CountOf(a.body, "<d:response>"), 4) << a.body;  // the book and three colleagues
  // Entity tags carry their quotes, written as &quot; in the XML.
  EXPECT_EQ(CountOf(a.body, "<d:getetag>&quot;"), 3);
  for (const char* card : {"1:1.vcf", "1:2.vcf", "1:3.vcf"})
    EXPECT_EQ(CountOf(a.body, "<d:href>" + kCompany + card + "</d:href>"), 1) << card;
  THttpAnswer personal = dav_.Alice("PROPFIND", kPersonal, "", "Depth: 1\r\n");  // empty body: allprop
  ASSERT_EQ(personal.status, 207);
  // Alice's personal book holds two cards, each listed with an etag and the vCard content type.
  EXPECT_EQ(CountOf(personal.body, "<d:getetag>"), 2);
  EXPECT_EQ(CountOf(personal.body, "<d:getcontenttype>text/vcard; charset=utf-8</d:getcontenttype>"), 2);
}

TEST_F(CardDavProtocolTest, GetGivesTheCardWithEtagAndHonoursIfNoneMatch) {
  THttpAnswer a = dav_.Alice("GET", kCompany + "1:2.vcf");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("content-type"), "text/vcard; charset=utf-8");
  std::string etag = a.Header("etag");
  // 18 characters means a quoted 16-character value, the same shape as the non-matching tag used
  // below.
  ASSERT_EQ(etag.size(), 18u);
  EXPECT_NE(a.body.find("BEGIN:VCARD\r\nVERSION:3.0\r\n"), std::string::npos);
  EXPECT_NE(a.body.find("\r\nFN:Dora Both\r\n"), std::string::npos);
  EXPECT_NE(a.body.find("\r\nEMAIL;TYPE=INTERNET,WORK:dora@zentra.example\r\n"), std::string::npos);
  // ORG lists one department path, its parts separated by ';'.
  EXPECT_NE(a.body.find("\r\nORG:Sales;Export\r\n"), std::string::npos);
  EXPECT_NE(a.body.find("\r\nCATEGORIES:Export,Support\r\n"), std::string::npos);
  EXPECT_NE(a.body.find("\r\nUID:urn:uuid:"), std::string::npos);

  // A matching If-None-Match gives 304 with no body, and the etag is still sent.
  THttpAnswer same = dav_.Alice("GET", kCompany + "1:2.vcf", "", "If-None-Match: " + etag + "\r\n");
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.Header("etag"), etag);
  // A list is searched entry by entry. The weak "W/" form of the same tag also matches.
  THttpAnswer listed = dav_.Alice("GET", kCompany + "1:2.vcf", "", "If-None-Match: \"0\", W/" + etag + "\r\n");
  EXPECT_EQ(listed.status, 304);
  // A well-formed tag that differs sends the card in full.
  THttpAnswer other = dav_.Alice("GET", kCompany + "1:2.vcf", "", "If-None-Match: \"0000000000000000\"\r\n");
  EXPECT_EQ(other.status, 200);

  // The version parameter in Accept picks vCard 4.0, which spells the email TYPE in lowercase.
  THttpAnswer v4 = dav_.Alice("GET", kCompany + "1:2.vcf", "", "Accept: text/vcard; version=4.0\r\n");
  EXPECT_NE(v4.body.find("VERSION:4.0\r\n"), std::string::npos);
  EXPECT_NE(v4.body.find("EMAIL;TYPE=work:dora@zentra.example"), std::string::npos);

  // Text values are escaped.
  THttpAnswer pal = dav_.Alice("GET", kPersonal + "2:2.vcf");
  // The semicolon and comma in the name are escaped as vCard text requires.
  EXPECT_NE(pal.body.find("\r\nFN:Pal\\; the\\, best\r\n"), std::string::npos) << pal.body;

  EXPECT_EQ(dav_.Alice("GET", kCompany + "9:9.vcf").status, 404);
  // The file name alone does not find a card: it must sit in its own book.
  EXPECT_EQ(dav_.Alice("GET", kPersonal + "1:1.vcf").status, 404);  // a company card is not personal
}

TEST_F(CardDavProtocolTest, MultigetAnswersEachHrefAsSent) {
  // The same card can be named by an absolute URL, which must be echoed in the same form.
  std::string absolute = "http://127.0.0.1:" + std::to_string(dav_.Port()) + kCompany + "1:3.vcf";
  // Four hrefs: two found cards (one relative, one absolute), a missing name, and a real card from
  // the other book. The last two each get a 404.
  THttpAnswer a = dav_.Alice("REPORT", kCompany,
                             Multiget({kCompany + "1:1.vcf", absolute, kCompany + "missing.vcf", kPersonal + "2:1.vcf"}),
                             "Depth: 1\r\n");
  ASSERT_EQ(a.status, 207);
  EXPECT_EQ(CountOf(a.body, "<card:address-data>BEGIN:VCARD"), 2) << a.body;
  EXPECT_NE(a.body.find("<d:href>" + absolute + "</d:href>"), std::string::npos);
  EXPECT_EQ(CountOf(a.body, "HTTP/1.1 404 Not Found"), 2);
  // The CR of each CRLF is written as &#13;, because XML parsing would otherwise turn a literal CR
  // into a bare LF and break the vCard's line endings.
  EXPECT_NE(a.body.find("FN:Zo\xC3\xAB \xC3\x86r\xC3\xB8&#13;\n"), std::string::npos);

  // Attributes on address-data pick the version for every card in the report.
  THttpAnswer v4 = dav_.Alice("REPORT", kCompany, Multiget({kCompany + "1:1.vcf"}, " content-type=\"text/vcard\" version=\"4.0\""));
  EXPECT_NE(v4.body.find("VERSION:4.0"), std::string::npos);
}

TEST_F(CardDavProtocolTest, QueryMatchesTheFieldsMailProgramsSearch) {
  struct TCase {
    const char* name;
    std::string filter;
    std::vector<std::string> cards;
  } cases[] = {
      {"FN contains, case folded beyond ASCII",
       "><C:prop-filter name=\"FN\"><C:text-match match-type=\"contains\">\xC3\x8B \xC3\x86R</C:text-match></C:prop-filter>",
       {"1:3"}},
      {"EMAIL starts-with", "><C:prop-filter name=\"EMAIL\"><C:text-match match-type=\"starts-with\">DORA</C:text-match></C:prop-filter>", {"1:2"}},
      {"ORG names the department path", "><C:prop-filter name=\"ORG\"><C:text-match>sales</C:text-match></C:prop-filter>", {"1:1", "1:2"}},
      {"NICKNAME is not held", "><C:prop-filter name=\"NICKNAME\"><C:text-match>Carl</C:text-match></C:prop-filter>", {}},
      {"anyof FN or EMAIL",
       "test=\"anyof\"><C:prop-filter name=\"FN\"><C:text-match>carl</C:text-match></C:prop-filter>"
       "<C:prop-filter name=\"EMAIL\"><C:text-match>zoe@</C:text-match></C:prop-filter>",
       {"1:1", "1:3"}},
      {"allof FN and ORG",
       "test=\"allof\"><C:prop-filter name=\"FN\"><C:text-match>o</C:text-match></C:prop-filter>"
       "<C:prop-filter name=\"ORG\"><C:text-match>export</C:text-match></C:prop-filter>",
       {"1:2"}},
      {"negated equals", "><C:prop-filter name=\"FN\"><C:text-match match-type=\"equals\" negate-condition=\"yes\">carl sales</C:text-match></C:prop-filter>", {"1:2", "1:3"}},
      {"octet collation is exact", "><C:prop-filter name=\"FN\"><C:text-match collation=\"i;octet\">carl</C:text-match></C:prop-filter>", {}},
      {"ends-with", "><C:prop-filter name=\"EMAIL\"><C:text-match match-type=\"ends-with\">@ZENTRA.EXAMPLE</C:text-match></C:prop-filter>", {"1:1", "1:2", "1:3"}},
  };
  // Each query must return exactly the expected cards. The count of responses rules out extra
  // matches.
  for (const TCase& c : cases) {
    THttpAnswer a = dav_.Alice("REPORT", kCompany, Query(c.filter), "Depth: 1\r\n");
    ASSERT_EQ(a.status, 207) << c.name << "\n" << a.body;
    EXPECT_EQ(CountOf(a.body, "<d:response>"), static_cast<int>(c.cards.size())) << c.name << "\n" << a.body;
    for (const std::string& card : c.cards)
      EXPECT_NE(a.body.find("<d:href>" + kCompany + card + ".vcf</d:href>"), std::string::npos) << c.name << " " << card;
  }
  // An empty filter matches every card. nresults 2 cuts the answer to two cards and adds a 507 to
  // mark that it was truncated.
  THttpAnswer limited = dav_.Alice("REPORT", kCompany, Query(">", "<C:limit><C:nresults>2</C:nresults></C:limit>"));
  EXPECT_EQ(CountOf(limited.body, "BEGIN:VCARD"), 2);
  EXPECT_NE(limited.body.find("507 Insufficient Storage"), std::string::npos);

  // Parameter filters are not supported, so the query is refused as a whole, not answered wrongly.
  THttpAnswer params = dav_.Alice("REPORT", kCompany,
                                  Query("><C:prop-filter name=\"EMAIL\"><C:param-filter name=\"TYPE\"/></C:prop-filter>"));
  EXPECT_EQ(params.status, 403);
  EXPECT_NE(params.body.find("<card:supported-filter/>"), std::string::npos);
  // Only known collations are accepted. An unknown one is refused with its own precondition.
  THttpAnswer collation = dav_.Alice(
      "REPORT", kCompany, Query("><C:prop-filter name=\"FN\"><C:text-match collation=\"x;odd\">a</C:text-match></C:prop-filter>"));
  EXPECT_EQ(collation.status, 403);
  EXPECT_NE(collation.body.find("<card:supported-collation/>"), std::string::npos);
}

TEST_F(CardDavProtocolTest, SyncCollectionBringsOnlyWhatChanged) {
  // An empty token gives all three colleagues, each with an etag, plus the token to use next time.
  THttpAnswer first = dav_.Alice("REPORT", kCompany, SyncCollection(""), "Depth: 1\r\n");
  ASSERT_EQ(first.status, 207);
  EXPECT_EQ(CountOf(first.body, "<d:getetag>"), 3);
  std::string token = SyncTokenOf(first.body);
  ASSERT_FALSE(token.empty());
  // The sync-token property of the book equals the token from the report.
  std::string ctag = SyncTokenOf(dav_.Alice("PROPFIND", kCompany, Propfind("<D:sync-token/>"), "Depth: 0\r\n").body);
  EXPECT_EQ(ctag, token);

  // An unchanged book answers its own token with no responses and the same token.
  THttpAnswer unchanged = dav_.Alice("REPORT", kCompany, SyncCollection(token), "Depth: 1\r\n");
  EXPECT_EQ(unchanged.status, 207);
  EXPECT_EQ(CountOf(unchanged.body, "<d:response>"), 0);
  EXPECT_EQ(SyncTokenOf(unchanged.body), token);

  // A sync changes one colleague, removes one, adds one; the personal book
  // is untouched.
  std::string personalToken = SyncTokenOf(dav_.Alice("REPORT", kPersonal, SyncCollection(""), "Depth: 1\r\n").body);
  dav_.Tree().ModifyContactItem(kAlice, "1:1", "carl@zentra.example", "Carl Renamed");
  dav_.Tree().DeleteContactItem(kAlice, "1:3");
  dav_.Tree().AddContact(kAlice, "1:4", true, "new@zentra.example", "New Colleague", "PTY_200");

  THttpAnswer changes = dav_.Alice("REPORT", kCompany, SyncCollection(token), "Depth: 1\r\n");
  ASSERT_EQ(changes.status, 207);
  // One response each for the changed, removed and added cards.
  EXPECT_EQ(CountOf(changes.body, "<d:response>"), 3) << changes.body;
  // A removed card gets a 404 status right after its href, with no propstat.
  size_t removed = changes.body.find("<d:href>" + kCompany + "1:3.vcf</d:href><d:status>HTTP/1.1 404 Not Found</d:status>");
  EXPECT_NE(removed, std::string::npos) << changes.body;
  EXPECT_NE(changes.body.find("<d:href>" + kCompany + "1:1.vcf</d:href><d:propstat>"), std::string::npos);
  EXPECT_NE(changes.body.find("<d:href>" + kCompany + "1:4.vcf</d:href><d:propstat>"), std::string::npos);
  std::string newToken = SyncTokenOf(changes.body);
  EXPECT_NE(newToken, token);
  // The ctag moves with the sync token.
  EXPECT_NE(dav_.Alice("PROPFIND", kCompany, Propfind("<CS:getctag/>"), "Depth: 0\r\n").body.find("<cs:getctag>" + newToken + "</cs:getctag>"),
            std::string::npos);
  EXPECT_EQ(CountOf(dav_.Alice("REPORT", kCompany, SyncCollection(newToken)).body, "<d:response>"), 0);
  EXPECT_EQ(CountOf(dav_.Alice("REPORT", kPersonal, SyncCollection(personalToken)).body, "<d:response>"), 0);

  // Renaming a department changes the cards filed in it.
  dav_.Tree().ModifyContactItem(kAlice, "PTY_200", "", "Helpdesk");
  THttpAnswer renamed = dav_.Alice("REPORT", kCompany, SyncCollection(newToken), "Depth: 1\r\n");
  EXPECT_EQ(CountOf(renamed.body, "<d:response>"), 2) << renamed.body;  // 1:2 and 1:4
  EXPECT_NE(dav_.Alice("GET", kCompany + "1:2.vcf").body.find("CATEGORIES:Export,Helpdesk"), std::string::npos);
}

TEST_F(CardDavProtocolTest, TokensStayValidAcrossARestartAndUnknownOnesListAgain) {
  std::string token = SyncTokenOf(dav_.Alice("REPORT", kCompany, SyncCollection("")).body);
  dav_.Tree().DeleteContactItem(kAlice, "1:1");
  // The delete is saved, so the log that goes into the file covers it.
  ASSERT_TRUE(dav_.Tree().SaveContacts());
  std::string afterSave = SyncTokenOf(dav_.Alice("REPORT", kCompany, SyncCollection("")).body);
  dav_.Restart();

  // A token from before the saved delete still works after the restart and reports just that
  // deletion.
  THttpAnswer old = dav_.Alice("REPORT", kCompany, SyncCollection(token), "Depth: 1\r\n");
  ASSERT_EQ(old.status, 207) << old.body;
  EXPECT_EQ(CountOf(old.body, "<d:response>"), 1);
  EXPECT_NE(old.body.find("1:1.vcf</d:href><d:status>HTTP/1.1 404"), std::string::npos);
  THttpAnswer current = dav_.Alice("REPORT", kCompany, SyncCollection(afterSave));
  EXPECT_EQ(current.status, 207);
  EXPECT_EQ(SyncTokenOf(current.body), afterSave);

  // A change made after the last save and lost with the run: its token
  // cannot be answered truthfully after the restart.
  dav_.Tree().DeleteContactItem(kAlice, "1:2");
  std::string unsaved = SyncTokenOf(dav_.Alice("REPORT", kCompany, SyncCollection("")).body);
  dav_.Restart();
  // The lost token, a well-formed token the server never issued, and plain garbage each get 400
  // with the valid-sync-token precondition.
  for (const std::string& bad : {unsaved, std::string("http://tavrin.invalid/ns/sync/0000000000000000-1"),
                                 std::string("garbage")}) {
    THttpAnswer a = dav_.Alice("REPORT", kCompany, SyncCollection(bad), "Depth: 1\r\n");
    EXPECT_EQ(a.status, 400) << bad;
    EXPECT_NE(a.body.find("<d:valid-sync-token/>"), std::string::npos) << bad;
  }
  // Reset Contacts empties the account: older tokens list again.
  std::string beforeReset = SyncTokenOf(dav_.Alice("REPORT", kCompany, SyncCollection("")).body);
  // Resetting the account empties the book, so the token taken before the reset is refused.
  dav_.Tree().ResetAccount(kAlice);
  EXPECT_EQ(dav_.Alice("REPORT", kCompany, SyncCollection(beforeReset)).status, 400);
  THttpAnswer empty = dav_.Alice("PROPFIND", kCompany, Propfind("<D:getetag/>"), "Depth: 1\r\n");
  // Only the book itself is left in the depth-1 listing.
  EXPECT_EQ(CountOf(empty.body, "<d:response>"), 1);
}

TEST_F(CardDavProtocolTest, WritingMethodsAreRefusedWithNeedPrivileges) {
  struct TCase {
    const char* method;
    std::string path;
    const char* privilege;
  } cases[] = {
      {"PUT", kCompany + "1:1.vcf", "write-content"}, {"PUT", kCompany + "new.vcf", "write-content"},
      {"DELETE", kCompany + "1:1.vcf", "unbind"},     {"PROPPATCH", kCompany, "write-properties"},
      {"MKCOL", kAliceHome + "new/", "bind"},         {"MOVE", kCompany + "1:1.vcf", "unbind"},
      {"COPY", kCompany + "1:1.vcf", "bind"},
  };
  for (const TCase& c : cases) {
    // Every method is sent a vCard body, so refusals cannot hinge on the body's shape.
    THttpAnswer a = dav_.Alice(c.method, c.path, "BEGIN:VCARD\r\nEND:VCARD\r\n");
    EXPECT_EQ(a.status, 403) << c.method;
    EXPECT_NE(a.body.find("<d:need-privileges>"), std::string::npos) << c.method;
    EXPECT_NE(a.body.find(std::string("<d:") + c.privilege + "/>"), std::string::npos) << c.method;
  }
  // After all the refused methods the card is still there, exactly once.
  EXPECT_EQ(dav_.Tree().FindContactItems("1:1", dav_.Tree().FindAccount(kAlice)).size(), 1u);
  // An unknown method gets 405, and the Allow header lists the methods that are accepted.
  THttpAnswer odd = dav_.Alice("BREW", kCompany);
  EXPECT_EQ(odd.status, 405);
  EXPECT_NE(odd.Header("allow").find("PROPFIND"), std::string::npos);
  // OPTIONS is sent without credentials and still answered with 200, and its DAV header advertises
  // address book support.
  THttpAnswer options = HttpRequest(dav_.Port(), "OPTIONS", "/");
  EXPECT_EQ(options.status, 200);
  EXPECT_NE(options.Header("dav").find("addressbook"), std::string::npos);
}

TEST_F(CardDavProtocolTest, AccountsAreKeptApart) {
  THttpAnswer bobHome = dav_.As(kBob, kBobPassword, "PROPFIND", "/", Propfind("<D:current-user-principal/>"), "Depth: 0\r\n");
  EXPECT_NE(bobHome.body.find("<d:href>/bob@zentra.example/</d:href>"), std::string::npos) << bobHome.status << bobHome.body;
  // Bob's personal book holds one card and nothing of Alice's.
  THttpAnswer bobBook = dav_.As(kBob, kBobPassword, "PROPFIND", "/bob@zentra.example/personal/", Propfind("<D:getetag/>"), "Depth: 1\r\n");
  EXPECT_EQ(CountOf(bobBook.body, "<d:getetag>"), 1);
  EXPECT_EQ(bobBook.body.find("alice"), std::string::npos);
  // Alice's home, book and card all give Bob 404 for both PROPFIND and GET.
  for (const std::string& path : {kAliceHome, kCompany, kPersonal + "2:1.vcf"}) {
    EXPECT_EQ(dav_.As(kBob, kBobPassword, "PROPFIND", path, "", "Depth: 0\r\n").status, 404) << path;
    EXPECT_EQ(dav_.As(kBob, kBobPassword, "GET", path).status, 404) << path;
  }
  // Bob's multiget names Alice's card from inside his own book: no card data comes back, only a
  // 404 for that href.
  THttpAnswer multiget = dav_.As(kBob, kBobPassword, "REPORT", "/bob@zentra.example/personal/", Multiget({kPersonal + "2:1.vcf"}));
  EXPECT_EQ(multiget.body.find("BEGIN:VCARD"), std::string::npos);
  EXPECT_NE(multiget.body.find("404 Not Found"), std::string::npos);
}

TEST_F(CardDavProtocolTest, BadInputGetsAClear4xx) {
  struct TCase {
    const char* name;
    std::string method, path, body, headers;
    int status;
  } cases[] = {
      {"malformed XML", "PROPFIND", kCompany, "<D:propfind xmlns:D=\"DAV:\"><D:prop>", "Depth: 0\r\n", 400},
      {"unbound prefix", "PROPFIND", kCompany, "<D:propfind><D:prop/></D:propfind>", "Depth: 0\r\n", 400},
      {"doctype", "PROPFIND", kCompany, "<!DOCTYPE x [<!ENTITY a \"b\">]><propfind xmlns=\"DAV:\"><allprop/></propfind>", "", 400},
      {"not a propfind", "PROPFIND", kCompany, "<foo xmlns=\"DAV:\"/>", "Depth: 0\r\n", 400},
      {"infinite depth", "PROPFIND", kCompany, Propfind("<D:getetag/>"), "Depth: infinity\r\n", 403},
      {"odd depth", "PROPFIND", kCompany, Propfind("<D:getetag/>"), "Depth: 2\r\n", 400},
      {"dot-dot", "PROPFIND", kAliceHome + "../bob@zentra.example/", "", "Depth: 0\r\n", 400},
      {"encoded dot-dot", "GET", kAliceHome + "%2e%2e/bob@zentra.example/personal/3:1.vcf", "", "", 400},
      {"encoded slash", "GET", kCompany + "1%2F1.vcf", "", "", 400},
      {"bad escape", "GET", kCompany + "1%G1.vcf", "", "", 400},
      {"unknown book", "PROPFIND", kAliceHome + "other/", "", "Depth: 0\r\n", 404},
      {"unknown report", "REPORT", kCompany, "<D:expand-property xmlns:D=\"DAV:\"/>", "", 403},
      {"report on a card", "REPORT", kCompany + "1:1.vcf", SyncCollection(""), "", 403},
      {"multiget without hrefs", "REPORT", kCompany, Multiget({}), "", 400},
      {"bad limit", "REPORT", kCompany, Query(">", "<C:limit><C:nresults>x</C:nresults></C:limit>"), "", 400},
  };
  // Each case must get exactly the listed status: 400 for malformed input, 403 for things refused
  // by rule, and 404 for an unknown book.
  for (const TCase& c : cases) {
    THttpAnswer a = dav_.Alice(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(a.status, c.status) << c.name << "\n" << a.body;
  }
  // The body is just over 1 MiB, because of the padding spaces, and gets 413.
  std::string big = "<propfind xmlns=\"DAV:\"><prop>" + std::string(1024 * 1024, ' ') + "</prop></propfind>";
  EXPECT_EQ(dav_.Alice("PROPFIND", kCompany, big, "Depth: 0\r\n").status, 413);
  // A body sent in chunks, without a length, is bounded too.
  std::string chunked;
  // Each chunk size "10000" is hex, so 65536 bytes. Twenty of them make 1,310,720 bytes with no
  // Content-Length sent.
  for (int i = 0; i < 20; ++i) chunked += "10000\r\n" + std::string(65536, ' ') + "\r\n";
  chunked += "0\r\n\r\n";
  // The headers end with a blank line inside the string and the chunked body follows it directly,
  // so the whole request goes out as given.
  THttpAnswer c = HttpRequest(dav_.Port(), "REPORT", kCompany,
                              BasicAuth(kAlice, kAlicePassword) + "Transfer-Encoding: chunked\r\n\r\n" + chunked);
  // Either a 413 or a status of 0 passes.
  EXPECT_TRUE(c.status == 413 || c.status == 0) << c.status;
}

TEST_F(CardDavProtocolTest, AStalledClientDoesNotHoldOthers) {
  // A raw socket on loopback lets the test send a partial request that no helper would send.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(dav_.Port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Half a request, then silence.
  SendAllBytes(fd, "PROPFIND / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n" + BasicAuth(kAlice, kAlicePassword) +
                       "\r\n<propfind");
  // While that connection hangs, three full requests from another connection must each be
  // answered.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(dav_.Alice("PROPFIND", kCompany, Propfind("<D:getetag/>"), "Depth: 1\r\n").status, 207);
  ::close(fd);
}

}  // namespace
