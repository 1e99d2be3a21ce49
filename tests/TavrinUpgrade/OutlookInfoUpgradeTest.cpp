/*
 * Runs the built TavrinUpgrade tool through a shell and checks how it moves an INI file's section,
 * key and value entries into the OutlookInfo table of a SQLite file beside it. Each test makes its
 * own TTestDir, writes sOLInfo.ini, runs the tool with chosen APPDATA and USERPROFILE, and reads
 * the table back with ReadRows as a "section|key" map. From the cases: empty values are dropped, a
 * repeated key keeps its first value, and an existing row is replaced. The INI file goes after a
 * full import, and it stays when the target is not a database or a row is refused.
 */
#include "OutlookInfoUpgrade.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>

#include "support/TestSupport.h"

namespace {

using TRows = std::map<std::string, std::string>;  // "section|key" -> value

// Opened read-only, so reading never creates the database file. A missing file or one that is not
// a database yields an empty map.
TRows ReadRows(const std::string& file) {
  TRows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed here too.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  // If the table or database is unreadable, the prepare fails and the map stays empty.
  // sqlite3_finalize accepts the null statement.
  if (sqlite3_prepare_v2(db, "SELECT section, key, value FROM OutlookInfo", -1, &st, nullptr) == SQLITE_OK) {
    // Keys join section and key with "|". For example, section "a" and key "k" give "a|k".
    while (sqlite3_step(st) == SQLITE_ROW)
      rows[std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "|" +
           reinterpret_cast<const char*>(sqlite3_column_text(st, 1))] =
          reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Runs the built tool with APPDATA and USERPROFILE as given ("-" unset); its exit code.
int RunTool(const std::string& appData, const std::string& userProfile) {
  std::string command;
  // "-" unsets the variable, while "" exports it empty. TheDataFolderFollowsTheEnvironment needs
  // both.
  command += appData == "-" ? "unset APPDATA; " : "export APPDATA='" + appData + "'; ";
  command += userProfile == "-" ? "unset USERPROFILE; " : "export USERPROFILE='" + userProfile + "'; ";
  command += "'" + BinDir() + "/TavrinUpgrade'";
  int status = std::system(command.c_str());
  // -1 when the shell did not exit normally, for example when it was killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes one level only and ignores failure, as when the folder already exists.
void MakeDir(const std::string& path) { ::mkdir(path.c_str(), 0700); }

TEST(OutlookInfoUpgradeTest, ValuesMoveIntoTheTableAndTheIniGoes) {
  TTestDir dir;
  std::string data = dir.Path() + "appdata/Tavrin/";
  MakeDir(data);
  WriteFileText(data + "sOLInfo.ini",
                "[a@zentra.example]\nAccFolderId=F1\nU1=E1\nU2=\nU1=E1b\n\n[b@zentra.example]\nU1=E3\n"
                "[it's]\nk'ey=va'lue; DROP TABLE OutlookInfo\n[empty]\nX=\n");
  ASSERT_EQ(RunTool(dir.Path() + "appdata", "-"), 0);
  EXPECT_FALSE(FileExists(data + "sOLInfo.ini"));
  TRows rows = ReadRows(data + "sOLInfo.dat");
  EXPECT_EQ(rows, (TRows{{"a@zentra.example|AccFolderId", "F1"},
                         {"a@zentra.example|U1", "E1"},
                         {"b@zentra.example|U1", "E3"},
                         {"it's|k'ey", "va'lue; DROP TABLE OutlookInfo"}}));
  // A second run finds nothing to do.
  ASSERT_EQ(RunTool(dir.Path() + "appdata", "-"), 0);
  EXPECT_EQ(ReadRows(data + "sOLInfo.dat"), rows);
}

TEST(OutlookInfoUpgradeTest, ExistingRowsAreReplacedNotDoubled) {
  TTestDir dir;
  std::string data = dir.Path() + "appdata/Tavrin/";
  MakeDir(data);
  WriteFileText(data + "sOLInfo.ini", "[a]\nk=old\n");
  // With a trailing slash this time. The data folder comes out the same.
  ASSERT_EQ(RunTool(dir.Path() + "appdata/", "-"), 0);
  WriteFileText(data + "sOLInfo.ini", "[a]\nk=new\nl=2\n");
  ASSERT_EQ(RunTool(dir.Path() + "appdata/", "-"), 0);
  // "a|k" now holds "new" and there is still only one such row, because the tool replaces existing
  // rows.
  EXPECT_EQ(ReadRows(data + "sOLInfo.dat"), (TRows{{"a|k", "new"}, {"a|l", "2"}}));
}

TEST(OutlookInfoUpgradeTest, OnlyEmptyValuesLeaveAnEmptyTable) {
  TTestDir dir;
  std::string data = dir.Path() + "appdata/Tavrin/";
  MakeDir(data);
  WriteFileText(data + "sOLInfo.ini", "[a]\nk=\n[b]\n");
  ASSERT_EQ(RunTool(dir.Path() + "appdata", "-"), 0);
  EXPECT_FALSE(FileExists(data + "sOLInfo.ini"));
  // The table is created even though no row went in.
  EXPECT_TRUE(FileExists(data + "sOLInfo.dat"));
  EXPECT_TRUE(ReadRows(data + "sOLInfo.dat").empty());
}

TEST(OutlookInfoUpgradeTest, TheDataFolderFollowsTheEnvironment) {
  TTestDir dir;
  struct TCase {
    std::string appData, userProfile, folder;
  } cases[] = {
      {dir.Path() + "appdata", "-", dir.Path() + "appdata/Tavrin/"},
      // The folder the tray program reads, whatever USERPROFILE says.
      {"", dir.Path() + "profile", dir.Path() + "home/.config/Tavrin/"},
      {"-", dir.Path() + "profile", dir.Path() + "home/.config/Tavrin/"},
      {"", "", dir.Path() + "home/.config/Tavrin/"},
  };
  MakeDir(dir.Path() + "profile");
  // A decoy: the profile's folder exists, so following USERPROFILE would find somewhere to work.
  // Every case expects it to be ignored.
  MakeDir(dir.Path() + "profile/Tavrin");
  MakeDir(dir.Path() + "appdata/Tavrin");
  MakeDir(dir.Path() + "home/.config/Tavrin");
  for (const TCase& c : cases) {
    WriteFileText(c.folder + "sOLInfo.ini", "[s]\nk=v\n");
    ASSERT_EQ(RunTool(c.appData, c.userProfile), 0);
    EXPECT_FALSE(FileExists(c.folder + "sOLInfo.ini")) << c.folder;
    EXPECT_EQ(ReadRows(c.folder + "sOLInfo.dat"), (TRows{{"s|k", "v"}})) << c.folder;
  }
}

TEST(OutlookInfoUpgradeTest, ATargetThatIsNotADatabaseKeepsTheSource) {
  TTestDir dir;
  std::string data = dir.Path() + "appdata/Tavrin/";
  MakeDir(data);
  WriteFileText(data + "sOLInfo.ini", "[a]\nk=v\n");
  // 2048 bytes that are not a database. The tool must keep both files unchanged and still exit
  // with 0.
  WriteFileText(data + "sOLInfo.dat", std::string(2048, 'x'));
  ASSERT_EQ(RunTool(dir.Path() + "appdata", "-"), 0);
  EXPECT_TRUE(FileExists(data + "sOLInfo.ini"));
  EXPECT_EQ(ReadFileText(data + "sOLInfo.dat"), std::string(2048, 'x'));
  // No source at all: nothing is created.
  ::unlink((data + "sOLInfo.ini").c_str());
  ::unlink((data + "sOLInfo.dat").c_str());
  // Without an INI file the tool exits with 0 and creates no database.
  ASSERT_EQ(RunTool(dir.Path() + "appdata", "-"), 0);
  EXPECT_FALSE(FileExists(data + "sOLInfo.dat"));
}

TEST(OutlookInfoUpgradeTest, ARowThatCannotGoInKeepsTheSource) {
  TTestDir dir;
  std::string data = dir.Path() + "appdata/Tavrin/";
  MakeDir(data);
  WriteFileText(data + "sOLInfo.ini", "[a]\nk=v\n[b]\nk=w\n");
  // A table that refuses the second row.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data + "sOLInfo.dat").c_str(), &db), SQLITE_OK);
  // The CHECK refuses section "b", so the import fails partway. ON CONFLICT REPLACE matches the
  // replacing the tool does.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE OutlookInfo (section TEXT, key TEXT, value TEXT, PRIMARY KEY (section, key) ON "
                         "CONFLICT REPLACE, CHECK (section <> 'b'))",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(RunTool(dir.Path() + "appdata", "-"), 0);
  EXPECT_TRUE(FileExists(data + "sOLInfo.ini"));
  // Row "a" stays in the table, yet the INI file is kept for another run.
  EXPECT_EQ(ReadRows(data + "sOLInfo.dat"), (TRows{{"a|k", "v"}}));
}

}  // namespace
