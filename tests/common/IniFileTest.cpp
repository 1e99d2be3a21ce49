/*
 * Checks TIniFile: parsing text with a BOM, comments, mixed line ends and duplicate keys; ASCII
 * case-insensitive lookup of sections and keys; rewriting in place while keeping unrelated lines;
 * the modified flag; neutralizing line breaks and NUL bytes in keys and values; integer and
 * boolean parsing; and file handling. The file handling covers saving whole files with their mode
 * kept, failing saves that leave nothing behind, setting unreadable files aside, and very long or
 * non-UTF-8 lines.
 */
#include "IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <filesystem>

#include "support/TestSupport.h"

namespace {

TEST(IniFileTest, LookupIgnoresAsciiCaseAndKeepsFileOrder) {
  TIniFile ini;
  // The BOM is skipped, spaces around keys and values are trimmed, CRLF and LF both end lines, and
  // a value runs from the first '=' to the end of its line.
  ini.LoadFromText(
      "\xEF\xBB\xBF; leading comment\r\n"
      "[Second]\r\n"
      "  Zeta = last  \r\n"
      "alpha=first\r\n"
      "alpha=duplicate\r\n"
      "[first]\n"
      "Key=v=with=equals\n");
  // Sections come back in file order with their names as written in the file, not as looked up.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Second", "first"}));
  // Both copies of the duplicate key are listed; the lookups below return the first one.
  EXPECT_EQ(ini.ReadSection("SECOND"), (std::vector<std::string>{"Zeta", "alpha", "alpha"}));
  EXPECT_EQ(ini.ReadString("second", "ZETA", "?"), "last");
  EXPECT_EQ(ini.ReadString("Second", "Alpha", "?"), "first");  // first of duplicates wins
  EXPECT_EQ(ini.ReadString("FIRST", "key", "?"), "v=with=equals");
  EXPECT_EQ(ini.ReadString("First", "missing", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("Missing", "Key", "dflt"), "dflt");
  EXPECT_FALSE(ini.Modified());
}

TEST(IniFileTest, RewritingKeepsCommentsOtherKeysAndOrder) {
  TIniFile ini;
  // The comment line and the line without '=' have to survive the rewrite untouched.
  ini.LoadFromText("; keep me\n[A]\nx=1\nnot a key line\ny=2\n[B]\nz=3\n");
  ini.WriteString("a", "Y", "20");
  ini.WriteString("C", "new", "n");
  ini.WriteString("A", "added", "q");
  EXPECT_TRUE(ini.Modified());
  // The key keeps its original spelling "y" while taking the new value; a new key goes at the end
  // of its section, a new section at the end of the file, and a blank line is written before every
  // section after the first content.
  EXPECT_EQ(ini.ToText(), "; keep me\n\n[A]\nx=1\nnot a key line\ny=20\nadded=q\n\n[B]\nz=3\n\n[C]\nnew=n\n");

  TIniFile again;
  again.LoadFromText(ini.ToText());
  // Reloading the saved text and saving again gives the same text.
  EXPECT_EQ(again.ToText(), ini.ToText());
}

TEST(IniFileTest, WritingTheSameValueDoesNotMarkModified) {
  TIniFile ini;
  ini.LoadFromText("[A]\nx=1\n");
  ini.WriteInteger("A", "x", 1);
  EXPECT_FALSE(ini.Modified());
  // Deleting a missing key and writing an equal value both leave the modified flag unset.
  ini.DeleteKey("A", "nope");
  EXPECT_FALSE(ini.Modified());
  ini.DeleteKey("a", "X");
  EXPECT_TRUE(ini.Modified());
  EXPECT_FALSE(ini.ValueExists("A", "x"));
}

TEST(IniFileTest, ValuesCannotInjectLinesSectionsOrKeys) {
  TIniFile ini;
  // Line breaks in the key and value must not start a new section or key once written and read
  // back.
  ini.WriteString("DevId", "evil=key\n[Proxy]\nSettingType", "v\r\n[Proxy]\nSettingType=2");
  ini.WriteString("AddressInfo", "a@b.example", std::string("p\0w", 3));
  TIniFile reread;
  reread.LoadFromText(ini.ToText());
  EXPECT_EQ(reread.ReadSections(), (std::vector<std::string>{"DevId", "AddressInfo"}));
  EXPECT_FALSE(reread.SectionExists("Proxy"));
  // The same key still finds its value after the round trip.
  EXPECT_EQ(reread.ReadString("DevId", "evil=key\n[Proxy]\nSettingType", "?"), "v  [Proxy] SettingType=2");
  EXPECT_EQ(reread.ReadString("AddressInfo", "a@b.example", "?"), "p w");
  EXPECT_EQ(ini.ToText().find('\0'), std::string::npos);
}

// Accepts optional sign, surrounding spaces, "0x"/"0X" or "$" hex, and the full int64 range.
// Overflow, empty text, a bare prefix or sign, trailing junk and decimals are rejected.
TEST(IniFileTest, NumbersParseAsTheStoreExpects) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"65534", true, 65534},
      {"-1", true, -1},
      {"+7", true, 7},
      {"0x10", true, 16},
      {"0XfF", true, 255},
      {"$1F", true, 31},
      {" 12 ", true, 12},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"", false, 0},
      {"0x", false, 0},
      {"-", false, 0},
      {"12abc", false, 0},
      {"garbage", false, 0},
      {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    // The value is checked only on success, so what a failed parse leaves in v is not tested.
    int64_t v = -4242;
    EXPECT_EQ(ParseIniInt64(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  TIniFile ini;
  ini.LoadFromText("[N]\nbig=4294967296\nhex=0x10\nbad=zz\nzero=0\nneg=-3\n");
  // 4294967296 does not fit in int, so ReadInteger falls back to the default while ReadInt64 reads
  // it.
  EXPECT_EQ(ini.ReadInteger("N", "big", 9), 9);  // outside int
  EXPECT_EQ(ini.ReadInt64("N", "big", 9), 4294967296LL);
  EXPECT_EQ(ini.ReadInteger("N", "hex", 9), 16);
  EXPECT_EQ(ini.ReadInteger("N", "bad", 9), 9);
  // ReadBool treats any nonzero number as true and falls back to the default for unparseable text.
  EXPECT_FALSE(ini.ReadBool("N", "zero", true));
  EXPECT_TRUE(ini.ReadBool("N", "neg", false));
  EXPECT_TRUE(ini.ReadBool("N", "bad", true));
  EXPECT_FALSE(ini.ReadBool("N", "bad", false));
}

// A new file is created with mode 0600; a mode changed later, such as 0640, is kept when the file
// is rewritten, and no helper file is left beside it.
TEST(IniFileTest, SaveReplacesTheFileWholeAndKeepsItsMode) {
  TTestDir dir;
  const std::string path = dir.Path() + "x.ini";
  TIniFile ini;
  ini.WriteString("S", "k", "v");
  ASSERT_TRUE(ini.SaveToFile(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(path.c_str(), 0640);
  ini.WriteString("S", "k2", "v2");
  ASSERT_TRUE(ini.SaveToFile(path));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ReadFileText(path), "[S]\nk=v\nk2=v2\n");
  // Nothing but the file itself is left in the folder.
  std::vector<std::string> names;
  // Counts every entry whose name contains "x.ini", so a leftover temporary or backup copy would
  // show up.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    if (e.path().filename().string().find("x.ini") != std::string::npos) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"x.ini"});

  TIniFile loaded;
  EXPECT_EQ(loaded.LoadFromFile(path), TIniLoadResult::Loaded);
  EXPECT_EQ(loaded.ReadString("s", "K2", ""), "v2");
}

TEST(IniFileTest, SaveIntoAMissingFolderFailsAndLeavesNothing) {
  TTestDir dir;
  TIniFile ini;
  ini.WriteString("S", "k", "v");
  // Saving into a missing folder fails without creating any of the folders on the way.
  EXPECT_FALSE(ini.SaveToFile(dir.Path() + "no/such/x.ini"));
  EXPECT_FALSE(FileExists(dir.Path() + "no"));
}

TEST(IniFileTest, UnreadableFilesAreKeptAsideOrLeftAlone) {
  TTestDir dir;
  const std::string path = dir.Path() + "s.ini";
  // Twelve bytes including four NULs; the explicit length keeps the NULs, which make the file
  // unreadable.
  const std::string nulBytes = std::string("[A]\nx=1\n\0\0\0\0", 12);

  WriteFileText(path, nulBytes);
  TIniFile ini;
  EXPECT_EQ(ini.LoadFromFile(path), TIniLoadResult::Unreadable);
  EXPECT_TRUE(ini.Empty());
  // By default an unreadable file is renamed to ".bad", keeping its bytes, and the object is left
  // empty.
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(ReadFileText(path + ".bad"), nulBytes);

  WriteFileText(path, nulBytes);
  EXPECT_EQ(ini.LoadFromFile(path, TIniBadFilePolicy::LeaveInPlace), TIniLoadResult::Unreadable);
  EXPECT_EQ(ReadFileText(path), nulBytes);

  // A folder where the file should be cannot be read either.
  std::filesystem::create_directory(dir.Path() + "d.ini");
  EXPECT_EQ(ini.LoadFromFile(dir.Path() + "d.ini"), TIniLoadResult::Unreadable);

  // A missing file gives Missing and is not treated as bad.
  EXPECT_EQ(ini.LoadFromFile(dir.Path() + "none.ini"), TIniLoadResult::Missing);
  EXPECT_FALSE(FileExists(dir.Path() + "none.ini.bad"));
}

TEST(IniFileTest, LongLinesAndForeignBytesAreJustText) {
  TTestDir dir;
  const std::string path = dir.Path() + "big.ini";
  const std::string longValue(2 * 1024 * 1024, 'v');
  const std::string latin1 = "caf\xE9 \xFF\xFE\xC3(";
  // A 2 MiB value, a 1 MiB line with no '=', Latin-1 and invalid UTF-8 bytes, and a 100000-byte
  // '[' line with no closing bracket; section B must still be found after all of them.
  WriteFileText(path, "[A]\nlong=" + longValue + "\n" + std::string(1024 * 1024, 'x') + "\nlatin=" + latin1 +
                          "\n[" + std::string(100000, 's') + "\n[B]\nk=1\n");
  TIniFile ini;
  ASSERT_EQ(ini.LoadFromFile(path), TIniLoadResult::Loaded);
  EXPECT_EQ(ini.ReadString("A", "long", ""), longValue);
  EXPECT_EQ(ini.ReadString("A", "latin", ""), latin1);
  EXPECT_EQ(ini.ReadInteger("B", "k", 0), 1);
  ASSERT_TRUE(ini.SaveToFile(path));
  TIniFile again;
  ASSERT_EQ(again.LoadFromFile(path), TIniLoadResult::Loaded);
  EXPECT_EQ(again.ReadString("A", "latin", ""), latin1);
}

}  // namespace
