/*
 * Tests the account readers and the profile-folder helpers against files written under a fresh
 * TTestDir. Its home/ folder is where the readers look, as the expected profile-folder path shows.
 * Each test writes the client files (profiles.ini with prefs.js, a folder of .source key files, or
 * accounts.json) and checks the TProfileAccount records read back by email through their text and
 * num maps. The cases cover which accounts are kept, how fields are derived or defaulted, escapes
 * in values, and that unreadable or odd files are skipped without failing.
 */
#include "MailProfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "RegistryStore.h"
#include "support/TestSupport.h"

namespace {

// Creates each prefix that ends before a slash, then the full path, all with mode 0700, and
// ignores errors such as a folder that already exists. For example, "a/b/c" makes a, a/b and
// a/b/c. Starting at 1 keeps a leading slash from being tried on its own.
void MakeDirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at)
    if (at == path.size() || path[at] == '/') ::mkdir(path.substr(0, at).c_str(), 0700);
}

// Returns the first account whose szEmailID matches, or null, so tests can find a record whatever
// order the reader returns.
const TProfileAccount* ByEmail(const std::vector<TProfileAccount>& list, const std::string& email) {
  for (const auto& a : list)
    if (a.Text("szEmailID") == email) return &a;
  return nullptr;
}

// Holds four accounts. account1 is IMAP with a named SMTP server. account2 is POP3 with no SMTP
// server of its own, so it falls back on smtp.defaultserver. account3 has a server of type none
// and no identity. account4 has an identity with an empty address. The last two lines are junk and
// an unclosed preference, which the reader must step over.
const char* const kPrefs = R"(// Mozilla User Preferences
user_pref("mail.accountmanager.accounts", "account1,account2,account3,account4");
user_pref("mail.account.account1.identities", "id1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.account.account2.identities", "id2");
user_pref("mail.account.account2.server", "server2");
user_pref("mail.account.account3.server", "server3");
user_pref("mail.account.account4.identities", "id4");
user_pref("mail.account.account4.server", "server4");
user_pref("mail.identity.id1.fullName", "Wei \"W\" Li");
user_pref("mail.identity.id1.useremail", "wei@zentra.example");
user_pref("mail.identity.id1.smtpServer", "smtp1");
user_pref("mail.identity.id2.useremail", "pop@other.example");
user_pref("mail.identity.id4.useremail", "");
user_pref("mail.server.server1.hostname", "imap.zentra.example");
user_pref("mail.server.server1.type", "imap");
user_pref("mail.server.server1.socketType", 3);
user_pref("mail.server.server1.userName", "wei");
user_pref("mail.server.server1.name", "Work");
user_pref("mail.server.server2.hostname", "pop.other.example");
user_pref("mail.server.server2.type", "pop3");
user_pref("mail.server.server2.port", 1110);
user_pref("mail.server.server3.type", "none");
user_pref("mail.server.server4.hostname", "imap.broken.example");
user_pref("mail.server.server4.type", "imap");
user_pref("mail.smtpserver.smtp1.hostname", "smtp.zentra.example");
user_pref("mail.smtpserver.smtp1.port", 465);
user_pref("mail.smtpserver.smtp1.try_ssl", 3);
user_pref("mail.smtpserver.smtp1.username", "wei");
user_pref("mail.smtpserver.smtp2.hostname", "smtp.other.example");
user_pref("mail.smtp.defaultserver", "smtp2");
this line is not a preference
user_pref("broken
)";

TEST(MailProfileTest, ThunderbirdAccountsAreReadFromEveryProfile) {
  TTestDir dir;
  std::string tb = dir.Path() + "home/.thunderbird/";
  // There are three profiles: a relative one with the full prefs, an absolute one whose prefs.js
  // is garbage, and one whose folder has no prefs.js. Only the first can yield accounts.
  MakeDirs(tb + "abcd.default");
  MakeDirs(dir.Path() + "elsewhere/p2");
  MakeDirs(tb + "gone");
  WriteFileText(tb + "profiles.ini",
                "[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\nPath=abcd.default\n\n"
                "[Profile1]\nName=abs\nIsRelative=0\nPath=" + dir.Path() + "elsewhere/p2\n\n"
                "[Profile2]\nName=missing\nIsRelative=1\nPath=gone\n");
  WriteFileText(tb + "abcd.default/prefs.js", kPrefs);
  WriteFileText(dir.Path() + "elsewhere/p2/prefs.js", "\x01\x02 not prefs at all {{{");

  std::vector<TProfileAccount> accounts = ReadThunderbirdAccounts();
  ASSERT_EQ(accounts.size(), 2u);  // local folders and the account without an address are left out
  const TProfileAccount* imap = ByEmail(accounts, "wei@zentra.example");
  ASSERT_TRUE(imap);
  struct TText {
    const char* field;
    std::string value;
  } texts[] = {{"szAccountType", "IMAP/SMTP"},      {"szAccountName", "Work"},
               {"szUserDisplayName", "Wei \"W\" Li"}, {"szIncomingServer", "imap.zentra.example"},
               {"szIncomingLoginName", "wei"},         {"szOutgoingServer", "smtp.zentra.example"},
               {"szAccountStamp", "tb:abcd.default/account1"}};
  // The stamp joins the profile path as written in profiles.ini with the account key. The display
  // name has its escaped quotes decoded.
  for (const TText& t : texts) EXPECT_EQ(imap->Text(t.field), t.value) << t.field;
  // server1 states no port, so 993 and SSL on follow from socketType 3 alone. The outgoing values
  // come from smtp1's port, try_ssl and username.
  EXPECT_EQ(imap->num.at("lIncomingPort"), 993);
  EXPECT_EQ(imap->num.at("lIncomingSSL"), 1);
  EXPECT_EQ(imap->num.at("lOutgoingPort"), 465);
  EXPECT_EQ(imap->num.at("lOutgoingSSL"), 1);
  EXPECT_EQ(imap->num.at("lOutgoingUseAuthentication"), 1);

  const TProfileAccount* pop = ByEmail(accounts, "pop@other.example");
  ASSERT_TRUE(pop);
  EXPECT_EQ(pop->Text("szAccountType"), "POP/SMTP");
  EXPECT_EQ(pop->Text("szOutgoingServer"), "smtp.other.example");  // the default SMTP server
  // server2 states its own port. smtp2 has no port or user name, which gives port 25 and no
  // authentication.
  EXPECT_EQ(pop->num.at("lIncomingPort"), 1110);
  EXPECT_EQ(pop->num.at("lOutgoingPort"), 25);
  EXPECT_EQ(pop->num.at("lOutgoingUseAuthentication"), 0);
  // With no server name, the account name falls back to the address.
  EXPECT_EQ(pop->Text("szAccountName"), "pop@other.example");
}

// Each case is one profile holding the base lines plus its own lines. The record is found by email
// and one field is compared.
TEST(MailProfileTest, PrefsJsCases) {
  struct TCase {
    const char* name;
    std::string prefs;     // the account lines beside the list of accounts
    std::string email;     // the record looked for
    const char* field;
    std::string value;     // its value there
  } cases[] = {
      {"second identity",
       "user_pref(\"mail.account.account1.identities\", \"id1, id2\");\n"
       "user_pref(\"mail.identity.id2.useremail\", \"sales@zentra.example\");\n"
       "user_pref(\"mail.identity.id2.fullName\", \"Sales Desk\");\n",
       "sales@zentra.example", "szUserDisplayName", "Sales Desk"},
      {"second identity's stamp", "user_pref(\"mail.account.account1.identities\", \"id1,id2\");\n"
       "user_pref(\"mail.identity.id2.useremail\", \"sales@zentra.example\");\n",
       "sales@zentra.example", "szAccountStamp", "tb:p.default/account1/id2"},
      {"first identity keeps its stamp", "user_pref(\"mail.account.account1.identities\", \"id1,id2\");\n"
       "user_pref(\"mail.identity.id2.useremail\", \"sales@zentra.example\");\n",
       "wei@zentra.example", "szAccountStamp", "tb:p.default/account1"},
      {"changed server", "user_pref(\"mail.server.server1.realhostname\", \"imap2.zentra.example\");\n",
       "wei@zentra.example", "szIncomingServer", "imap2.zentra.example"},
      {"changed login", "user_pref(\"mail.server.server1.realuserName\", \"wei.li\");\n",
       "wei@zentra.example", "szIncomingLoginName", "wei.li"},
      {"unchanged login", "", "wei@zentra.example", "szIncomingLoginName", "wei"},
      {"\\u escapes", "user_pref(\"mail.identity.id1.fullName\", \"Li \\u5A01 \\uD83D\\uDE00\");\n",
       "wei@zentra.example", "szUserDisplayName", "Li \xE5\xA8\x81 \xF0\x9F\x98\x80"},
      {"\\x, quote and backslash escapes", "user_pref(\"mail.identity.id1.fullName\", \"\\x41 \\\"W\\\" a\\\\b\");\n",
       "wei@zentra.example", "szUserDisplayName", "A \"W\" a\\b"},
      {"escaped address", "user_pref(\"mail.identity.id1.useremail\", \"w\\u00e9i@zentra.example\");\n",
       "w\xC3\xA9i@zentra.example", "szIncomingServer", "imap.zentra.example"},
      {"lone surrogate", "user_pref(\"mail.identity.id1.fullName\", \"a\\uD800b\");\n", "wei@zentra.example",
       "szUserDisplayName", "a\xEF\xBF\xBD" "b"},
  };
  // The base sets up one IMAP account with identity id1 and no port or SSL preferences. Each
  // case's lines come after it.
  const std::string base =
      "user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
      "user_pref(\"mail.account.account1.server\", \"server1\");\n"
      "user_pref(\"mail.identity.id1.useremail\", \"wei@zentra.example\");\n"
      "user_pref(\"mail.server.server1.hostname\", \"imap.zentra.example\");\n"
      "user_pref(\"mail.server.server1.type\", \"imap\");\n"
      "user_pref(\"mail.server.server1.userName\", \"wei\");\n";
  for (const TCase& c : cases) {
    TTestDir dir;
    std::string tb = dir.Path() + "home/.thunderbird/";
    MakeDirs(tb + "p.default");
    // A profiles.ini without a General section is still enough to find the profile.
    WriteFileText(tb + "profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=p.default\n");
    // Later lines win, as in the mail program.
    std::string prefs = base;
    if (c.prefs.find("account1.identities") == std::string::npos)
      prefs += "user_pref(\"mail.account.account1.identities\", \"id1\");\n";
    WriteFileText(tb + "p.default/prefs.js", prefs + c.prefs);
    std::vector<TProfileAccount> accounts = ReadThunderbirdAccounts();
    const TProfileAccount* a = ByEmail(accounts, c.email);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->Text(c.field), c.value) << c.name;
  }
}

// Profiles in two other home locations are read too, each with its own profiles.ini. With nothing
// in the usual folder, exactly those two accounts must come back.
TEST(MailProfileTest, FlatpakAndSnapProfilesAreReadToo) {
  TTestDir dir;
  const char* places[] = {".var/app/org.mozilla.Thunderbird/.thunderbird/", "snap/thunderbird/common/.thunderbird/"};
  const char* emails[] = {"flat@zentra.example", "snap@zentra.example"};
  for (int i = 0; i < 2; ++i) {
    std::string base = dir.Path() + "home/" + places[i];
    MakeDirs(base + "x.default-release");
    WriteFileText(base + "profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=x.default-release\n");
    WriteFileText(base + "x.default-release/prefs.js",
                  std::string("user_pref(\"mail.accountmanager.accounts\", \"account1\");\n"
                              "user_pref(\"mail.account.account1.server\", \"server1\");\n"
                              "user_pref(\"mail.account.account1.identities\", \"id1\");\n"
                              "user_pref(\"mail.identity.id1.useremail\", \"") +
                      emails[i] +
                      "\");\n"
                      "user_pref(\"mail.server.server1.hostname\", \"pop.zentra.example\");\n"
                      "user_pref(\"mail.server.server1.type\", \"pop3\");\n");
  }
  std::vector<TProfileAccount> accounts = ReadThunderbirdAccounts();
  ASSERT_EQ(accounts.size(), 2u);
  for (const char* email : emails) EXPECT_TRUE(ByEmail(accounts, email)) << email;
}

TEST(MailProfileTest, EvolutionAccountsJoinAccountIdentityAndTransport) {
  TTestDir dir;
  std::string src = dir.Path() + "home/.config/evolution/sources/";
  MakeDirs(src);
  // The account source names its identity by IdentityUid, and the identity names its transport by
  // TransportUid. The reader joins the three files into one record.
  WriteFileText(src + "acc1.source",
                "[Data Source]\nDisplayName=Zentra\nEnabled=true\nParent=\n\n[Mail Account]\nBackendName=imapx\n"
                "IdentityUid=id1\n\n[Authentication]\nHost=imap.zentra.example\nPort=993\nUser=wei\n\n"
                "[Security]\nMethod=ssl-on-alternate-port\n");
  WriteFileText(src + "id1.source",
                "[Data Source]\nDisplayName=wei@zentra.example\n\n[Mail Identity]\nAddress=wei@zentra.example\n"
                "Name=Wei Li\n\n[Mail Submission]\nTransportUid=tx1\n");
  WriteFileText(src + "tx1.source",
                "[Data Source]\nDisplayName=smtp\n\n[Mail Transport]\nBackendName=smtp\n\n[Authentication]\n"
                "Host=smtp.zentra.example\nPort=587\nUser=wei\n\n[Security]\nMethod=starttls-on-standard-port\n");
  // A disabled account, one whose identity is missing, a calendar and a broken file.
  WriteFileText(src + "off.source",
                "[Data Source]\nEnabled=false\n\n[Mail Account]\nBackendName=pop\nIdentityUid=id1\n\n"
                "[Authentication]\nHost=pop.example\n");
  WriteFileText(src + "orphan.source",
                "[Data Source]\nDisplayName=x\n\n[Mail Account]\nBackendName=pop\nIdentityUid=nobody\n\n"
                "[Authentication]\nHost=pop.example\n");
  WriteFileText(src + "cal.source", "[Data Source]\nDisplayName=Calendar\n\n[Calendar]\nBackendName=local\n");
  // The 35 bytes cover the text and the three NUL bytes after it.
  WriteFileText(src + "bad.source", std::string("[Mail Account]\nBackendName=imapx\0\0\0", 35));
  // This has a readable account, but the file doesn't end in .source, so it must not be read.
  WriteFileText(src + "notes.txt", "[Mail Account]\nBackendName=imapx\n");

  std::vector<TProfileAccount> accounts = ReadEvolutionAccounts();
  // Of the seven .source files only acc1 yields an account. The disabled one, the one naming a
  // missing identity, the calendar, the NUL-filled file, and the identity and transport files add
  // none.
  ASSERT_EQ(accounts.size(), 1u);
  const TProfileAccount& a = accounts[0];
  EXPECT_EQ(a.Text("szEmailID"), "wei@zentra.example");
  EXPECT_EQ(a.Text("szAccountType"), "IMAP/SMTP");
  EXPECT_EQ(a.Text("szAccountName"), "Zentra");
  EXPECT_EQ(a.Text("szUserDisplayName"), "Wei Li");
  EXPECT_EQ(a.Text("szIncomingServer"), "imap.zentra.example");
  EXPECT_EQ(a.Text("szOutgoingServer"), "smtp.zentra.example");
  // The stamp is "evo:" plus the file name without .source.
  EXPECT_EQ(a.Text("szAccountStamp"), "evo:acc1");
  EXPECT_EQ(a.num.at("lIncomingPort"), 993);
  // ssl-on-alternate-port counts as SSL, while starttls-on-standard-port gives lOutgoingSSL 0.
  EXPECT_EQ(a.num.at("lIncomingSSL"), 1);
  EXPECT_EQ(a.num.at("lOutgoingPort"), 587);
  EXPECT_EQ(a.num.at("lOutgoingSSL"), 0);
}

TEST(MailProfileTest, OwnAccountsRoundTripAndOtherProgramsStayUntouched) {
  TTestDir dir;
  // A fresh TTestDir has no accounts file, so the list starts empty.
  EXPECT_TRUE(ReadOwnAccounts().empty());
  TProfileAccount own, foreign;
  own.text["szEmailID"] = "me@zentra.example";
  own.text["szAccountStamp"] = "own:1";
  own.text["szUserDisplayName"] = "Quote \" and \\ slash";
  own.num["lIncomingPort"] = 110;
  foreign.text["szEmailID"] = "tb@x.example";
  foreign.text["szAccountStamp"] = "tb:p/account1";
  // Two records are written, but only the one stamped "own:" comes back. The "tb:" record belongs
  // to the prefs.js reader.
  ASSERT_TRUE(WriteOwnAccounts({own, foreign}));
  std::vector<TProfileAccount> back = ReadOwnAccounts();
  ASSERT_EQ(back.size(), 1u);
  // The quote and the backslash survive the JSON round trip.
  EXPECT_EQ(back[0].Text("szUserDisplayName"), "Quote \" and \\ slash");
  EXPECT_EQ(back[0].num.at("lIncomingPort"), 110);
  struct stat st {};
  ASSERT_EQ(::stat((GetProfileFolder() + "accounts.json").c_str(), &st), 0);
  // The accounts file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Odd files: not JSON, the wrong shape, members of the wrong type.
  const char* odd[] = {"{not json", "[1,2]", "{\"accounts\":{}}",
                       "{\"accounts\":[7,{\"szEmailID\":5},{\"szEmailID\":\"ok@x.example\",\"lIncomingPort\":\"x\"}]}"};
  // Each odd file must read without failing. Anything returned must be the one well-formed entry,
  // and its port, given as a string, is dropped rather than converted.
  for (const char* text : odd) {
    WriteFileText(GetProfileFolder() + "accounts.json", text);
    std::vector<TProfileAccount> read = ReadOwnAccounts();
    for (const auto& a : read) EXPECT_EQ(a.Text("szEmailID"), "ok@x.example") << text;
    if (!read.empty()) {
      EXPECT_EQ(read[0].num.count("lIncomingPort"), 0u);
    }
  }
  // accounts.json still holds the last odd text and no other client files exist, so the single
  // entry is the ok one. It is numbered 1 and given a stamp even though the file has none.
  std::vector<TProfileAccount> all = ReadAllAccounts();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].num.at("lAccountID"), 1);
  EXPECT_FALSE(all[0].Text("szAccountStamp").empty());
}

TEST(MailProfileTest, ProfileFolderComesFromTheRegistryOrTheDataFolder) {
  TTestDir dir;
  // With no registry value, the folder sits under the home data folder and ends in a slash.
  EXPECT_EQ(GetProfileFolder(), dir.Path() + "home/.local/share/Tavrin/profile/");
  ASSERT_TRUE(RegWriteString(TRegistryHive::CurrentUser, "Software\\Tavrin\\MailProfile", "Folder", dir.Path() + "elsewhere"));
  // A registry Folder value takes precedence and gets a trailing slash added.
  EXPECT_EQ(GetProfileFolder(), dir.Path() + "elsewhere/");
  EXPECT_TRUE(EnsureProfileFolder());
  struct stat st {};
  // EnsureProfileFolder creates a folders subfolder that only its owner can enter.
  ASSERT_EQ(::stat((dir.Path() + "elsewhere/folders").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
