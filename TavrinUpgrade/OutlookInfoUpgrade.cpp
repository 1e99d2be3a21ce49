#include "OutlookInfoUpgrade.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "IniFile.h"
#include "SQLite.h"
#include "TavrinPath.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Inserts every non-empty value; false when any row failed to go in.
bool CopyRows(sqlite3* db, const TIniFile& ini) {
  bool all = true;
  std::string error;
  SqliteExec(db, "BEGIN", error);
  for (const std::string& section : ini.ReadSections()) {
    for (const std::string& key : ini.ReadSection(section)) {
      // A key given twice reads as its first value, as profile files always did.
      std::string value = ini.ReadString(section, key, "");
      if (value.empty()) continue;
      sqlite3_stmt* statement = nullptr;
      bool ok = SqlitePrepare(db, kOutlookInfoInsert, &statement) == SQLITE_OK &&
                SqliteBindText(statement, 1, section) == SQLITE_OK && SqliteBindText(statement, 2, key) == SQLITE_OK &&
                SqliteBindText(statement, 3, value) == SQLITE_OK && sqlite3_step(statement) == SQLITE_DONE;
      sqlite3_finalize(statement);
      all = all && ok;
    }
  }
  return SqliteExec(db, "COMMIT", error) == SQLITE_OK && all;
}

}  // namespace

std::string UpgradeDataFolder() { return DataDirOfEnvironment(); }

void RunOutlookInfoUpgrade() {
  std::string folder = UpgradeDataFolder();
  if (folder.empty()) return;
  std::string source = folder + "sOLInfo.ini";
  if (!Exists(source)) return;
  TIniFile ini;
  if (ini.LoadFromFile(source, TIniBadFilePolicy::LeaveInPlace) != TIniLoadResult::Loaded) return;
  sqlite3* db = nullptr;
  std::string target = folder + "sOLInfo.dat";
  if (sqlite3_open_v2(target.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  sqlite3_busy_timeout(db, 5000);
  std::string error;
  if (SqliteExec(db, kOutlookInfoCreateTable, error) != SQLITE_OK) {
    sqlite3_close(db);
    return;
  }
  bool copied = CopyRows(db, ini);
  bool closed = sqlite3_close(db) == SQLITE_OK;
  // A source whose rows did not all arrive stays for the next run; rows
  // already in are replaced then, not doubled.
  if (copied && closed) ::unlink(source.c_str());
}
