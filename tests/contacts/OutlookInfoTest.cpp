// The Outlook view's pieces that need no host: the entry-id table, the
// contact text, the accounts text and the choice of host.
#include <gtest/gtest.h>
#include <algorithm>
#include <sqlite3.h>

#include "MAPIEx.h"
#include "OutlookInfo.h"
#include "OutlookViewer.h"
#include "support/TestSupport.h"

namespace {

// Covers Set replacing rather than duplicating a row, Delete of one key against DeleteSection of a
// whole section, text full of SQL punctuation, nested batches, and the exact schema on disk.
TEST(OutlookInfoTest, RowsAreSetReplacedAndDeleted) {
  TTestDir dir;
  {
    TOutlookInfo info(dir.Path() + "sOLInfo.dat");
    ASSERT_TRUE(info.IsOpen());
    EXPECT_EQ(info.Get("a@x", "U1"), "");
    EXPECT_TRUE(info.Set("a@x", "U1", "e1"));
    EXPECT_TRUE(info.Set("a@x", "U1", "e2"));  // replaced, not doubled
    EXPECT_TRUE(info.Set("a@x", kAccFolderIdKey, "f"));
    EXPECT_TRUE(info.Set("b@x", "U1", "e3"));
    // The test expects quotes and semicolons in a section and a value to be stored and read back
    // unchanged.
    EXPECT_TRUE(info.Set("it's; DROP TABLE OutlookInfo; --", "k", "v'"));
    EXPECT_EQ(info.Get("a@x", "U1"), "e2");
    EXPECT_EQ(info.Get("it's; DROP TABLE OutlookInfo; --", "k"), "v'");
    EXPECT_TRUE(info.Delete("a@x", "U1"));
    EXPECT_EQ(info.Get("a@x", "U1"), "");
    EXPECT_EQ(info.Get("a@x", kAccFolderIdKey), "f");
    EXPECT_TRUE(info.DeleteSection("a@x"));
    EXPECT_EQ(info.Get("a@x", kAccFolderIdKey), "");
    EXPECT_EQ(info.Get("b@x", "U1"), "e3");
    // A batch is one transaction, visible to others once it ends.
    info.BeginBatch();
    // Batches nest. The first EndBatch does not commit, which is why a second connection still
    // sees no N5 until the outer EndBatch.
    info.BeginBatch();
    for (int i = 0; i < 100; ++i) info.Set("b@x", "N" + std::to_string(i), std::to_string(i));
    info.EndBatch();
    TOutlookInfo other(dir.Path() + "sOLInfo.dat");
    EXPECT_EQ(other.Get("b@x", "N5"), "");
    info.EndBatch();
    EXPECT_EQ(other.Get("b@x", "N5"), "5");
  }
  // The table is the one the migration tool knows.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir.Path() + "sOLInfo.dat").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = 'OutlookInfo'", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // Compares the exact CREATE text, so any change to a column or to the conflict clause fails
  // here. ON CONFLICT REPLACE is what makes the second Set above replace e1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))),
            "CREATE TABLE OutlookInfo (section TEXT, key TEXT, value TEXT, PRIMARY KEY (section, key) ON CONFLICT "
            "REPLACE)");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A file that is not a database stays unopened. Writes fail, reads are empty and the file keeps
// all its 4096 bytes.
TEST(OutlookInfoTest, AFileThatIsNotADatabaseGivesEmptyReads) {
  TTestDir dir;
  WriteFileText(dir.Path() + "sOLInfo.dat", std::string(4096, 'x'));
  TOutlookInfo info(dir.Path() + "sOLInfo.dat");
  EXPECT_FALSE(info.IsOpen());
  EXPECT_FALSE(info.Set("a", "b", "c"));
  EXPECT_EQ(info.Get("a", "b"), "");
  EXPECT_EQ(ReadFileText(dir.Path() + "sOLInfo.dat"), std::string(4096, 'x'));
}

TEST(BuildContactTextTest, SixtyFiveLabelLinesInOrder) {
  TContactItem item;
  item.LastName = "Li";
  item.Email1Address = "li@x.example";
  item.HomePhoneNumber = "123";
  item.Contacts2_MMS = "mms";
  item.HomeCity = "Shanghai";
  item.Birthday = 40000;  // never sent
  std::string text = BuildContactText(item);
  std::vector<std::string> lines;
  size_t at = 0;
  // Every line must end in CRLF. An unterminated last line makes find return npos and the assert
  // fail.
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 65u);
  struct TCase {
    size_t index;
    std::string line;
  } cases[] = {{0, "AssistantName:"},       {8, "Email1Address:li@x.example"}, {11, "BusinessFaxNumber:"},
               {19, "HomeTelephoneNumber:123"}, {21, "BusinessFaxNumber:"},   {22, "HomeTelephoneNumber:123"},
               {23, "Home2TelephoneNumber:"},   {39, "LastName:Li"},          {54, "CustomerId:"},
               {63, "MMS:mms"},                 {64, "HomeAddress:Shanghai"}};
  for (const TCase& c : cases) EXPECT_EQ(lines[c.index], c.line) << c.index;
  // The Birthday value must not appear anywhere in the text.
  EXPECT_EQ(text.find("40000"), std::string::npos);
}

TEST(BuildContactTextTest, LineBreaksInValuesCannotForgeALabel) {
  TContactItem item;
  item.LastName = "Bob\r\nIMAddress:x\r\nEMAIL:evil@x.example";
  item.Email1Address = "bob@x.example";
  // A lone CR and a lone LF each count as a line break, giving three lines.
  item.AirSyncBody_Data = "one\rtwo\nthree";
  std::string text = BuildContactText(item, "U1");
  // Every line of the text begins with a label, or with a blank when it
  // continues a value.
  std::vector<std::string> labels;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(at, end - at);
    // Lines that start with a blank continue a value and are skipped. An empty line still counts
    // as a label.
    if (line.empty() || line[0] != ' ') labels.push_back(line.substr(0, line.find(':')));
    at = end + 2;
  }
  // That is 66 = the 65 fixed labels plus ServerId, which comes from the second argument. The
  // forged IMAddress stays a continuation, so only the real label counts.
  ASSERT_EQ(labels.size(), 66u);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "IMAddress"), 1);
  EXPECT_EQ(labels.back(), "ServerId");
  EXPECT_NE(text.find("LastName:Bob\r\n IMAddress:x\r\n EMAIL:evil@x.example\r\n"), std::string::npos);
  EXPECT_NE(text.find("AirSyncBody_Data:one\r\n two\r\n three\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nServerId:U1\r\n"), std::string::npos);
}

// Member order is kept as written: account10 and account11 follow account9 even though "account10"
// sorts before "account2" as text.
TEST(AccountsTextTest, MembersAreTakenInOrderAndFilledByKey) {
  std::string text = "{";
  for (int i = 1; i <= 11; ++i) {
    if (i > 1) text += ",";
    text += "\"account" + std::to_string(i) + "\":{\"szEmailID\":\"u" + std::to_string(i) + "@x\"}";
  }
  text += "}";
  std::vector<TAccountData> accounts;
  ASSERT_TRUE(ParseAccountsText(text, accounts));
  ASSERT_EQ(accounts.size(), 11u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(accounts[i].EmailID, "u" + std::to_string(i + 1) + "@x");

  // A second parse replaces the earlier result, leaving 1 account instead of 11. The unknown key
  // is ignored.
  ASSERT_TRUE(ParseAccountsText(
      R"({"account1":{"szUserDisplayName":"Wei \"W\" Li","lIncomingPort":"995","lOutgoingPort":"25x",)"
      R"("lIncomingSSL":"-1","lTimeOut":"","szAccountType":"IMAP/SMTP","unknown":"x","szUserDN":"dn"}})",
      accounts));
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].UserDisplayName, "Wei \"W\" Li");
  EXPECT_EQ(accounts[0].IncomingPort, 995);
  // "25x" and the empty TimeOut both give 0, while "-1" parses as a signed number.
  EXPECT_EQ(accounts[0].OutgoingPort, 0);  // not a decimal number
  EXPECT_EQ(accounts[0].IncomingSSL, -1);
  EXPECT_EQ(accounts[0].TimeOut, 0);
  EXPECT_EQ(accounts[0].AccountType, "IMAP/SMTP");
  EXPECT_EQ(accounts[0].UserDN, "dn");

  EXPECT_TRUE(ParseAccountsText("{}", accounts));
  EXPECT_TRUE(accounts.empty());
  // The top level must be an object: "{}" is true with no accounts, while an array or broken text
  // is false.
  EXPECT_FALSE(ParseAccountsText("[]", accounts));
  EXPECT_FALSE(ParseAccountsText("{broken", accounts));
}

TEST(MapiHostChoiceTest, TypesTwoAndThreeTakeThe64BitHost) {
  struct TCase {
    int32_t type;
    const char* progId;
  } cases[] = {{0, "RVMapiHost32.ProgID"}, {1, "RVMapiHost32.ProgID"}, {2, "RVMapiHost64.ProgID"},
               {3, "RVMapiHost64.ProgID"}, {4, "RVMapiHost32.ProgID"}};
  // Only types 2 and 3 give the 64-bit ProgID. Both 0 and 4 fall back to the 32-bit host.
  for (const TCase& c : cases) EXPECT_STREQ(MapiHostProgIdForType(c.type), c.progId) << c.type;
}

}  // namespace
