// Checks the shipped language files: both hold the same sections and keys,
// every text the programs look up is there, no text is empty, and format
// placeholders agree between the languages.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "IniFile.h"
#include "Language.h"
#include "support/TestSupport.h"

namespace {

// The source tree's lang/ folder, found from this file's own path so that
// the test does not depend on the environment it is started in.
std::string LangPath(const char* name) {
  // __FILE__ may be relative (the build cache rewrites paths), so prefer the
  // source root the test environment names.
  std::string root = SourceDir();
  // An empty root means the test environment named no source folder. The root is then cut from
  // __FILE__ just before /tests/common/, so /src/x/tests/common/LangFilesTest.cpp gives /src/x. If
  // that marker is absent, rfind gives npos and substr keeps the whole path.
  if (root.empty()) {
    std::string self = __FILE__;
    root = self.substr(0, self.rfind("/tests/common/"));
  }
  // The name goes under lang/, so root /src/x and enUS.lng give /src/x/lang/enUS.lng.
  return root + "/lang/" + name;
}

// Strips one matching pair of double or single quotes, so the emptiness checks below treat a value
// of '' or "" as empty. A lone quote or a mismatched pair such as "a' is returned unchanged.
std::string Unquoted(const std::string& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// The placeholders of a printf-style text, in order ("%%" excluded).
std::string Placeholders(const std::string& text) {
  std::string out;
  // The loop stops one character short of the end, so a trailing lone % adds nothing. For every
  // other % only the character right after it is recorded, so "%s of %d%%" gives "sd".
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (text[i + 1] == '%') {
      // Stepping over the second % keeps "%%s" from counting as an s placeholder: the loop's own
      // ++i then lands on the s, which is not a %.
      ++i;
      continue;
    }
    out += text[i + 1];
  }
  return out;
}

// Both files must load with result Loaded, and the bad-file policy leaves them where they are; the
// ASSERTs stop the test before any comparison if either fails. The section lists must compare
// equal, and so must each section's key list.
TEST(LangFilesTest, BothFilesHoldTheSameKeysWithNonEmptyTexts) {
  TIniFile en, zh;
  ASSERT_EQ(en.LoadFromFile(LangPath("enUS.lng"), TIniBadFilePolicy::LeaveInPlace), TIniLoadResult::Loaded);
  ASSERT_EQ(zh.LoadFromFile(LangPath("zhCN.lng"), TIniBadFilePolicy::LeaveInPlace), TIniLoadResult::Loaded);
  ASSERT_EQ(en.ReadSections(), zh.ReadSections());
  for (const std::string& section : en.ReadSections()) {
    std::vector<std::string> keys = en.ReadSection(section);
    EXPECT_EQ(keys, zh.ReadSection(section)) << section;
    // Keys are folded to lower case before insertion, so Quit and quit in one section count as a
    // duplicate; insert's second member is false on the repeat.
    std::set<std::string> unique;
    for (const std::string& k : keys) {
      std::string lower;
      for (char c : k) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(unique.insert(lower).second) << "duplicate " << section << ":" << k;
    }
    // Only the enUS values are walked. A key missing from zhCN reads as the empty default and so
    // fails the zhCN emptiness check as well.
    for (const auto& [key, enText] : en.ReadSectionValues(section)) {
      std::string zhText = zh.ReadString(section, key, "");
      EXPECT_FALSE(Unquoted(enText).empty()) << "enUS " << section << ":" << key;
      EXPECT_FALSE(Unquoted(zhText).empty()) << "zhCN " << section << ":" << key;
      // SanitizeUtf8 returns valid UTF-8 unchanged, so any difference means the text holds bytes
      // it would replace.
      EXPECT_EQ(SanitizeUtf8(enText), enText) << section << ":" << key;
      EXPECT_EQ(SanitizeUtf8(zhText), zhText) << section << ":" << key;
      // Placeholder strings must match in order as well as in count, so a translation that swaps
      // %s and %d fails here.
      EXPECT_EQ(Placeholders(enText), Placeholders(zhText)) << section << ":" << key;
    }
  }
}

TEST(LangFilesTest, EveryTextTheProgramsLookUpIsPresent) {
  // Texts the windows and the tray program look up, with the placeholders
  // their callers pass.
  const std::map<std::string, std::vector<std::pair<std::string, std::string>>> used = {
      {"Define", {{"AppTitle", ""}, {"NumOfSyncContacts", ""}}},
      {"AppInit", {{"ConfirmUpdateTitle", ""}, {"ConfirmUpdateText", ""}}},
      {"TMainForm",
       {{"AppTitle", ""}, {"MsgInstance", ""}, {"MsgInstanceTitle", ""}, {"ReSyncContact", ""},
        {"SelectContact", ""}, {"Config", ""}, {"Help", ""}, {"Quit", ""}, {"About", ""},
        {"ConfirmResetContacts", ""}, {"ConfirmResetContactsTitle", ""}, {"ConfirmExit", ""},
        {"ConfirmExitTitle", ""}, {"NeedMailProgram", "sss"}, {"NeedMailProgramTitle", ""}, {"AccountError", "s"},
        {"UsageReportNotice", ""}, {"UsageReportNoticeTitle", ""},
        {"SpeedupDownTitle", ""}, {"SpeedupProxyRefused", "ss"}, {"SpeedupUnreachable", "ss"},
        {"SpeedupPortTaken", "s"}}},
      {"TContactMgr", {{"AddrTitle", ""}, {"AddrBiz", ""}, {"AddrPersonal", ""}}},
      {"TSelectContactFrm",
       {{"SelectorFormCaption", ""}, {"SearchLabel", ""}, {"ButtonTo", ""}, {"ButtonCc", ""}, {"ButtonBcc", ""},
        {"ButtonOK", ""}, {"ButtonCancel", ""}, {"MsgPrompt", ""}, {"MsgSelectContact", ""},
        {"AddPasswordHint", ""}, {"miSend", ""}, {"miTo", ""}, {"miCC", ""}, {"miBCC", ""}, {"OlvinInfo", ""},
        {"OlvinMoreInfo", ""}}},
      {"AddressBookMenu", {{"AddressBook", ""}, {"AddressBookZentra", ""}}},
      {"TCheckLiveUpdateForm",
       {{"FormTitle", ""}, {"UpdateButton", ""}, {"CancelButton", ""}, {"CheckingUpdate", ""}, {"NewVersion", ""},
        {"NoNewVersion", ""}, {"Close", ""}}},
      {"TDoLiveUpdateForm",
       {{"FormTitle", ""}, {"Cancel", ""}, {"Progress", ""}, {"Close", ""}, {"DownloadComplete", ""}, {"DownloadFailed", ""}}},
      {"TFormAbout", {{"FormTitle", ""}, {"AppName", ""}, {"AppVersion", ""}, {"AppAuthor", ""}, {"Update", ""}, {"OK", ""}}},
      {"TProxyServerConfigDlg",
       {{"ProxyConfigConfig", ""}, {"ProxyConfigDefault", ""}, {"ProxyConfigOK", ""}, {"ProxyConfigCancel", ""},
        {"ConfigTabProxy", ""}, {"ConfigTabAddressBook", ""}, {"ConfigTabOther", ""}}},
      {"TProxyConfigPageFrame",
       {{"ProxyConfigNoProxy", ""}, {"ProxyConfigIE", ""}, {"ProxyConfigCustom", ""}, {"ProxyConfigServer", ""},
        {"ProxyConfigType", ""}, {"ProxyConfigHost", ""}, {"ProxyConfigPort", ""}, {"ProxyConfigUser", ""},
        {"ProxyConfigPass", ""}, {"ProxyConfigSOCKSLimit", ""}, {"InfoProtRangeTitle", ""}, {"InfoPortRange", ""}}},
      {"TAddressConfigPageFrame",
       {{"AddresbookConfigAddressInfo", ""}, {"AddresbookConfigAccountUser", ""}, {"AddresbookConfigAccountPass", ""},
        {"NewAccountNotAddress", ""}, {"NewAccountNoPassword", ""}}},
      {"TOtherConfigPageFrame", {{"AppConfigAutoStart", ""}, {"AppConfigUsageReport", ""}}},
      {"TProxyServerStatisticsDlg",
       {{"StatTitle", ""}, {"StatOK", ""}, {"StatRefresh", ""}, {"StatTabSmtp", ""}, {"StatTabPop", ""},
        {"StatTabAcclList", ""}}},
      {"TStatisticsPageFrame",
       {{"StatTxSum", ""}, {"StatTxClient", ""}, {"StatRxSum", ""}, {"StatRxClient", ""}, {"StatAccl", ""}}},
  };
  // Both files are checked against the same table. ASSERT_TRUE on FindValue stops the test at the
  // first missing key. The recorded placeholder string, such as "sss" for NeedMailProgram, must
  // equal what Placeholders extracts, and "" means the text has none.
  for (const char* file : {"enUS.lng", "zhCN.lng"}) {
    TIniFile ini;
    ASSERT_EQ(ini.LoadFromFile(LangPath(file), TIniBadFilePolicy::LeaveInPlace), TIniLoadResult::Loaded) << file;
    for (const auto& [section, keys] : used) {
      for (const auto& [key, placeholders] : keys) {
        std::string text;
        ASSERT_TRUE(ini.FindValue(section, key, text)) << file << " " << section << ":" << key;
        EXPECT_EQ(Placeholders(text), placeholders) << file << " " << section << ":" << key;
      }
    }
  }
}

// Looks up the same key under each file in turn. The final empty name resets the process-wide file
// choice, so later tests do not inherit enUS.
TEST(LangFilesTest, TheChineseFileIsReallyChinese) {
  SetLangFileName(LangPath("zhCN.lng"));
  EXPECT_EQ(GetLangText("TMainForm", "Quit"), "\xE9\x80\x80\xE5\x87\xBA");  // 退出
  SetLangFileName(LangPath("enUS.lng"));
  EXPECT_EQ(GetLangText("TMainForm", "Quit"), "Exit");
  EXPECT_EQ(GetLangText("Define", "NumOfSyncContacts"), "Contacts synced: ");
  SetLangFileName("");
}

}  // namespace
