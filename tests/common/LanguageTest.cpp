/*
 * Tests the language text lookup with temporary .lng files. A chosen file is searched without
 * regard to case; a missing key gives Lang:section:key, an empty one gives the key itself, and the
 * raw lookup gives the bare key or the empty text. Bytes that are not valid UTF-8 are replaced,
 * and an empty file name makes the choice follow the LC_ALL locale. SanitizeUtf8 is checked on its
 * own against valid and malformed sequences.
 */
#include "Language.h"

#include "InstallDirs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "TavrinPath.h"
#include "support/TestSupport.h"

namespace {

class LanguageTest : public ::testing::Test {
 protected:
  // Clearing the name after each test returns the process-wide choice to the locale default, so a
  // deleted temporary file is never consulted later.
  void TearDown() override { SetLangFileName(""); }
  TTestDir dir_;
};

TEST_F(LanguageTest, TextsMissingTextsAndEmptyTexts) {
  const std::string file = dir_.Path() + "test.lng";
  // The file covers a quoted text with a trailing space, an empty value, an empty quoted value, an
  // unclosed quote, a UTF-8 title and a value holding bytes that are not valid UTF-8.
  WriteFileText(file,
                "[Define]\nNumOfSyncContacts=\"Contacts synced: \"\nEmpty=\nQuoted=''\nHalf=\"open\n"
                "[TMainForm]\nAppTitle=Tavrin \xE5\x8A\xA9\xE6\x89\x8B\nBroken=a\xFF" "b\xC3\n");
  SetLangFileName(file);
  struct Case {
    const char* section;
    const char* key;
    const char* text;
    const char* raw;
  } cases[] = {
      {"TMainForm", "AppTitle", "Tavrin \xE5\x8A\xA9\xE6\x89\x8B", "Tavrin \xE5\x8A\xA9\xE6\x89\x8B"},
      {"tmainform", "APPTITLE", "Tavrin \xE5\x8A\xA9\xE6\x89\x8B", "Tavrin \xE5\x8A\xA9\xE6\x89\x8B"},
      {"Define", "AppTitle", "Lang:Define:AppTitle", "AppTitle"},
      {"Nowhere", "Key", "Lang:Nowhere:Key", "Key"},
      {"Define", "Empty", "Empty", ""},
      {"Define", "Quoted", "Quoted", ""},
      {"Define", "Half", "\"open", "\"open"},
      {"TMainForm", "Broken", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "a\xFF" "b\xC3"},
  };
  // Per the table, '' counts as empty like a bare empty value, a lone opening quote is kept, and
  // each invalid byte becomes EF BF BD in GetLangText while GetLangTextRaw returns the bytes
  // untouched.
  for (const Case& c : cases) {
    EXPECT_EQ(GetLangText(c.section, c.key), c.text) << c.section << ":" << c.key;
    EXPECT_EQ(GetLangTextRaw(c.section, c.key), c.raw) << c.section << ":" << c.key;
  }
  // The tray tip's start, as the main window builds it.
  EXPECT_EQ(GetLangText("Define", "AppTitle") + "\r\n" + GetLangText("Define", "NumOfSyncContacts"),
            "Lang:Define:AppTitle\r\nContacts synced: ");
}

TEST_F(LanguageTest, MissingOrBinaryFileGivesDefaultsAndIsLeftAlone) {
  const std::string file = dir_.Path() + "bin.lng";
  // The string is 20 bytes of text plus two NUL bytes. The loader treats that as unreadable, so
  // the lookup falls back to the default, yet the file is neither changed nor renamed to .bad.
  const std::string bytes = std::string("[Define]\nAppTitle=x\n\0\0", 22);
  WriteFileText(file, bytes);
  SetLangFileName(file);
  EXPECT_EQ(GetLangText("Define", "AppTitle"), "Lang:Define:AppTitle");
  EXPECT_EQ(ReadFileText(file), bytes);
  EXPECT_FALSE(FileExists(file + ".bad"));
  // A file that does not exist gives the same fallback.
  SetLangFileName(dir_.Path() + "none.lng");
  EXPECT_EQ(GetLangText("Define", "AppTitle"), "Lang:Define:AppTitle");
}

TEST_F(LanguageTest, FileIsChosenByLocale) {
  // LC_ALL is saved first and restored at the end because setenv changes the environment of the
  // whole test process.
  const char* saved = std::getenv("LC_ALL");
  std::string savedValue = saved ? saved : "";
  // The test program has no language file beside it, as an installed
  // program: the installed data folder relative to the program is used.
  const std::string installed = GetExeDir() + TAVRIN_REL_DATADIR + "/";
  ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
  // An empty name makes the choice follow the locale. zh_CN gives zhCN.lng, and an unlisted locale
  // such as de_DE falls back to enUS.lng; both are taken from the data folder relative to the
  // executable.
  SetLangFileName("");
  EXPECT_EQ(GetActiveLangFileName(), installed + "zhCN.lng");
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  SetLangFileName("");
  EXPECT_EQ(GetActiveLangFileName(), installed + "enUS.lng");
  if (saved)
    ::setenv("LC_ALL", savedValue.c_str(), 1);
  else
    ::unsetenv("LC_ALL");
}

// Valid text passes through unchanged. Each rejected byte gets its own replacement sequence: the
// overlong pair gives two, the surrogate three, the cut-short sequence two and the four-byte case
// four.
TEST(SanitizeUtf8Test, ReplacesOnlyInvalidSequences) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // cut short
      {"\xF5\x80\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeUtf8(c.in), c.out);
}

}  // namespace
