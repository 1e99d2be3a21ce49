// The server's parts alone: card text, file names, request paths, the change
// log's limits, and the "CardDAV" settings.
#include <gtest/gtest.h>

#include "CardChangeLog.h"
#include "CardDavResources.h"
#include "CardModel.h"
#include "ContactMgr.h"
#include "DavServer.h"
#include "StorageManager.h"
#include "TavrinPath.h"
#include "VCardWriter.h"
#include "support/TestSupport.h"

namespace {

// Checks that long content lines are folded at 75 octets without breaking a multi-byte character.
// "FN:" plus the 70 'a's fills 73 octets, so the six bytes of the two characters start at octet
// 73, and a plain cut at 75 would land inside them.
TEST(VCardWriterTest, FoldsLongLinesWithoutSplittingCharacters) {
  TCardData card;
  card.serverID = "1:1";
  card.name = std::string(70, 'a') + "\xE4\xB8\xAD\xE6\x96\x87" + std::string(100, 'b');  // two CJK characters
  card.email = "a@b.example";
  std::string text = WriteVCard(card, "x@y.example", TBook::Personal, TVCardVersion::V3);
  size_t start = 0;
  std::string unfolded;
  // Each physical line must end in CRLF, so a missing terminator fails the ASSERT instead of
  // running past the end.
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    // The limit counts bytes, not characters, so a folded line may hold fewer characters than 75.
    EXPECT_LE(line.size(), 75u) << line;
    // No line begins inside a UTF-8 sequence.
    if (!line.empty()) EXPECT_NE(static_cast<unsigned char>(line[line[0] == ' ' ? 1 : 0]) & 0xC0, 0x80u) << line;
    // Unfolding undoes the writer's folding. A line starting with a space continues the previous
    // one and loses only that space. Any other line starts a new logical line, joined with "\n" so
    // FN cannot run into the next property.
    unfolded += line[0] == ' ' ? line.substr(1) : (unfolded.empty() ? "" : "\n") + line;
    start = end + 2;
  }
  // The name must come back whole after unfolding, which shows that folding neither dropped nor
  // moved any byte.
  EXPECT_NE(unfolded.find("FN:" + card.name), std::string::npos);
}

TEST(VCardWriterTest, EscapesTextAndFallsBackForAnEmptyName) {
  struct TCase {
    std::string in, out;
  } cases[] = {{"a,b", "a\\,b"}, {"a;b", "a\\;b"}, {"a\\b", "a\\\\b"}, {"a\r\nb", "a\\nb"}, {"a\nb", "a\\nb"},
               {std::string("a\x01") + "b", "ab"}};
  // Comma, semicolon and backslash each gain a backslash. CRLF and a bare LF both become the two
  // characters "\n", so CRLF is not doubled. The control byte 0x01 is dropped outright.
  for (const TCase& c : cases) EXPECT_EQ(EscapeVCardText(c.in), c.out) << c.in;
  // This card has an email but no name and no departments, so it shows what the writer falls back
  // to.
  TCardData card;
  card.serverID = "9";
  card.email = "only@mail.example";
  std::string text = WriteVCard(card, "x@y.example", TBook::Personal, TVCardVersion::V4);
  // With the name empty, FN takes the email. The CRLF on both sides makes the match a whole line,
  // not a prefix.
  EXPECT_NE(text.find("\r\nFN:only@mail.example\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nEMAIL:only@mail.example\r\n"), std::string::npos);
  // No departments means no ORG property at all, not an empty one.
  EXPECT_EQ(text.find("ORG"), std::string::npos);
}

TEST(CardModelTest, UidAndEtagAreStableAndDistinct) {
  // The fields in order are serverID, name, email and departments. The departments are a list of
  // paths, here one path holding "Sales".
  TCardData a{"1:1", "Ann", "ann@x.example", {{"Sales"}}};
  // The UID is derived, not random: the same account, book and server ID always give the same UID.
  EXPECT_EQ(CardUid("me@x.example", TBook::Company, "1:1"), CardUid("me@x.example", TBook::Company, "1:1"));
  EXPECT_NE(CardUid("me@x.example", TBook::Company, "1:1"), CardUid("me@x.example", TBook::Personal, "1:1"));
  EXPECT_NE(CardUid("me@x.example", TBook::Company, "1:1"), CardUid("you@x.example", TBook::Company, "1:1"));
  // In the 8-4-4-4-12 text form of a UUID, index 14 is the first character after the second
  // hyphen, which holds the version digit.
  EXPECT_EQ(CardUid("me@x.example", TBook::Company, "1:1")[14], '5');  // a version 5 UUID
  TCardData b = a;
  EXPECT_EQ(CardHash(a), CardHash(b));
  // The unary plus turns each captureless lambda into a plain function pointer, so the braced list
  // has one element type. Each lambda changes exactly one thing the hash must cover: name, email,
  // a department's name, or the number of departments.
  for (auto change : {+[](TCardData& c) { c.name = "Anne"; }, +[](TCardData& c) { c.email = "anne@x.example"; },
                      +[](TCardData& c) { c.departments[0][0] = "Support"; },
                      +[](TCardData& c) { c.departments.push_back({"Support"}); }}) {
    TCardData changed = a;
    change(changed);
    EXPECT_NE(CardHash(changed), CardHash(a));
  }
}

// Checks that file names are a one-to-one spelling of server IDs. Each ID must map to a single
// path segment and decode back exactly.
TEST(CardDavResourcesTest, CardFileNamesSpellEveryServerIdOneWay) {
  // The IDs cover a slash, a space, the underscore used in escapes, a literal percent, non-ASCII
  // bytes and a dot-dot.
  for (std::string id : {"1:1", "a/b", "with space", "under_score", "%41", "caf\xC3\xA9", ".."}) {
    std::string name = CardFileName(id);
    // With no '/' the name stays one path segment. With no '%' a URL decoder cannot turn it into
    // something else.
    EXPECT_EQ(name.find('/'), std::string::npos) << id;
    EXPECT_EQ(name.find('%'), std::string::npos) << id;
    std::string back;
    ASSERT_TRUE(ServerIdOfFileName(name, back)) << name;
    EXPECT_EQ(back, id);
  }
  std::string id;
  // Each of these is refused: no ".vcf" suffix, the wrong suffix, an empty stem, an escape cut
  // short, an escape that is not hex, and an escape of a character that must be written plain.
  // Refusing the last keeps each ID to one file name.
  for (std::string bad : {"1:1", "1:1.txt", ".vcf", "_4.vcf", "_zz.vcf", "_41.vcf" /* "A" is written plain */})
    EXPECT_FALSE(ServerIdOfFileName(bad, id)) << bad;
}

// DecodeRequestPath percent-decodes first and only then checks the result. Encoded dot segments,
// slashes, backslashes and NUL bytes are caught just like raw ones, and a truncated or non-hex
// escape fails the whole path.
TEST(CardDavResourcesTest, RequestPathsAreDecodedAndChecked) {
  struct TCase {
    std::string raw;
    bool ok;
    std::string path;
  } cases[] = {
      {"/", true, "/"},
      {"/a%40b.example/company/", true, "/a@b.example/company/"},
      {"/a/b%20c", true, "/a/b c"},
      {"relative", false, ""},
      {"/a/../b", false, ""},
      {"/a/%2E%2E/b", false, ""},
      {"/a/./b", false, ""},
      {"/a%2Fb", false, ""},
      {"/a%5Cb", false, ""},
      {"/a\\b", false, ""},
      {"/a%00b", false, ""},
      {"/a%4", false, ""},
      {"/a%zz", false, ""},
      {"/..", false, ""},
      {"/a..b/", true, "/a..b/"},
  };
  for (const TCase& c : cases) {
    std::string path;
    EXPECT_EQ(DecodeRequestPath(c.raw, path), c.ok) << c.raw;
    // A refused path leaves nothing to compare, so only accepted cases check the output.
    if (c.ok) EXPECT_EQ(path, c.path);
  }
  // ParseResourcePath takes the signed-in account and accepts only paths under that account's
  // home.
  TDavResource r;
  // A card path is home, book, then a file name. The ID comes from the file name with ".vcf"
  // removed.
  EXPECT_TRUE(ParseResourcePath("/me@x/company/1:1.vcf", "me@x", r));
  EXPECT_EQ(r.kind, rkCard);
  EXPECT_EQ(r.serverID, "1:1");
  // This is another account's book, so it is refused even though it is well formed.
  EXPECT_FALSE(ParseResourcePath("/you@x/company/", "me@x", r));
  // A card has no children, so any segment after the file name is refused.
  EXPECT_FALSE(ParseResourcePath("/me@x/company/1:1.vcf/more", "me@x", r));
  // An empty segment between slashes is refused, not collapsed.
  EXPECT_FALSE(ParseResourcePath("/me@x//company/", "me@x", r));
}

// The clock of the change-log tests: set by hand.
uint64_t gNow = 1000;
// Plain function handed to SetClock, so the test can move time, even backwards, by setting gNow.
uint64_t TestClock() { return gNow; }

TEST(CardChangeLogTest, KeepsALimitedLogAndRefusesTokensOlderThanIt) {
  TTestDir dir;
  TContactMgr tree(dir.Path() + "contacts.xml");
  // The log learns of tree changes only as an observer. The clock is set before any change, so
  // every revision uses the test clock.
  auto log = MakeRef<TCardChangeLog>(tree);
  log->SetClock(TestClock);
  tree.AddObserver(log);
  tree.AddAccount("me@x");
  // start is taken before any contact exists, and early after the first contact.
  std::string start = log->CurrentToken("me@x", TBook::Personal);
  tree.AddContact("me@x", "p:0", false, "0@x", "zero", "0");
  std::string early = log->CurrentToken("me@x", TBook::Personal);
  // Adding kMaxLoggedChanges more contacts pushes the log past its limit, so the earliest changes
  // are dropped and both older tokens can no longer be answered.
  for (size_t i = 1; i <= TCardChangeLog::kMaxLoggedChanges; ++i)
    tree.AddContact("me@x", "p:" + std::to_string(i), false, "", "n", "0");
  std::vector<std::string> ids;
  // The oldest changes were given up: tokens from before them list again.
  EXPECT_FALSE(log->ChangedSince("me@x", TBook::Personal, start, ids));
  EXPECT_FALSE(log->ChangedSince("me@x", TBook::Personal, early, ids));
  // recent is taken after the overflow, so every change after it is still held.
  std::string recent = log->CurrentToken("me@x", TBook::Personal);
  tree.ModifyContactItem("me@x", "p:5", "", "five");
  tree.ModifyContactItem("me@x", "p:5", "", "FIVE");
  ASSERT_TRUE(log->ChangedSince("me@x", TBook::Personal, recent, ids));
  EXPECT_EQ(ids, std::vector<std::string>{"p:5"});  // one entry however often it changed
  // The company book has a log of its own.
  EXPECT_TRUE(log->ChangedSince("me@x", TBook::Company, log->CurrentToken("me@x", TBook::Company), ids));
  EXPECT_TRUE(ids.empty());
  // Revisions never go back, even when the clock does.
  gNow = 10;
  std::string before = log->CurrentToken("me@x", TBook::Personal);
  tree.ModifyContactItem("me@x", "p:6", "", "six");
  EXPECT_NE(log->CurrentToken("me@x", TBook::Personal), before);
  ASSERT_TRUE(log->ChangedSince("me@x", TBook::Personal, before, ids));
  EXPECT_EQ(ids, std::vector<std::string>{"p:6"});
  // gNow is global, so it is restored for the tests that follow.
  gNow = 1000;
}

TEST(CardChangeLogTest, ALogThatNoLongerMatchesItsFileStartsAnew) {
  TTestDir dir;
  std::string file = dir.Path() + "contacts.xml";
  std::string token;
  {
    TContactMgr tree(file);
    auto log = MakeRef<TCardChangeLog>(tree);
    tree.AddObserver(log);
    tree.SetCompanion(log.get());
    tree.AddAccount("me@x");
    tree.AddContact("me@x", "p:1", false, "1@x", "one", "0");
    token = log->CurrentToken("me@x", TBook::Personal);
    ASSERT_TRUE(tree.SaveContacts());
    // The companion is cleared before the block ends, so the tree keeps no raw pointer to the log
    // once both go out of scope.
    tree.SetCompanion(nullptr);
  }
  std::string saved = ReadFileText(file);
  ASSERT_NE(saved.find("<CardDAVSync>"), std::string::npos);
  // Someone changed a contact in the file: the tree is not what the log says.
  std::string edited = saved;
  // The 10 characters replaced are exactly `name="one"`, so only the contact's name changes in the
  // file.
  edited.replace(edited.find("name=\"one\""), 10, "name=\"uno\"");
  // Reloads the untouched file and then the edited one, each into a fresh tree with its log as
  // companion.
  for (const std::string& text : {saved, edited}) {
    WriteFileText(file, text);
    TContactMgr tree(file);
    auto log = MakeRef<TCardChangeLog>(tree);
    tree.AddObserver(log);
    tree.SetCompanion(log.get());
    ASSERT_TRUE(tree.LoadContacts());
    std::vector<std::string> ids;
    // The saved token is honoured only while the file still matches the log. After the edit, the
    // log starts anew and the token is refused.
    EXPECT_EQ(log->ChangedSince("me@x", TBook::Personal, token, ids), text == saved);
    tree.SetCompanion(nullptr);
  }
}

// Checks the default, the range and the persistence of the CardDAV settings stored in the ini
// file.
TEST(CardDavSettingTest, DefaultsAndRangeOfTheStoredSetting) {
  TTestDir dir;
  // The data directory must exist before the ini file can be written there.
  ForceDirs(GetDataDir());
  struct TCase {
    std::string ini;
    bool enabled;
    int port;
  } cases[] = {
      {"", true, kDefaultCardDavPort},
      {"[CardDAV]\nEnabled=0\nPort=7000\n", false, 7000},
      {"[CardDAV]\nPort=0\n", true, kDefaultCardDavPort},
      {"[CardDAV]\nPort=70000\n", true, kDefaultCardDavPort},
      {"[CardDAV]\nPort=abc\n", true, kDefaultCardDavPort},
  };
  // An empty file gives the defaults. Ports 0 and 70000 fall outside 1–65535, and "abc" is not a
  // number, so each falls back to kDefaultCardDavPort while Enabled keeps its default.
  for (const TCase& c : cases) {
    WriteFileText(GetIniFileName(), c.ini);
    TStorageManager store(GetIniFileName());
    TCardDavSetting s = store.GetCardDavSetting();
    EXPECT_EQ(s.Enabled, c.enabled) << c.ini;
    EXPECT_EQ(s.Port, c.port) << c.ini;
    // The file lists both keys for the user to find.
    std::string text = ReadFileText(GetIniFileName());
    EXPECT_NE(text.find("[CardDAV]"), std::string::npos);
    EXPECT_NE(text.find("Enabled="), std::string::npos);
  }
  TStorageManager store(GetIniFileName());
  // Fresh TStorageManager objects read the values back, which shows they were written to the file,
  // not just held in memory.
  store.SetCardDavSetting({false, 6300});
  EXPECT_EQ(TStorageManager(GetIniFileName()).GetCardDavSetting().Port, 6300);
  EXPECT_FALSE(TStorageManager(GetIniFileName()).GetCardDavSetting().Enabled);
}

}  // namespace
