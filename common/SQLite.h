// Thin helpers over the SQLite library for the Outlook view's own file.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

// Raised by SqliteCheck; callers catch it around each statement.
class TSQLiteException : public std::runtime_error {
 public:
  explicit TSQLiteException(const std::string& message) : std::runtime_error(message) {}
};

// Runs `sql`; on failure the library's error text is copied to `error` (and
// the library's copy freed). Returns the library's result code.
int SqliteExec(sqlite3* db, const std::string& sql, std::string& error);
// Prepares `sql` with its full byte length; `statement` is null on failure.
int SqlitePrepare(sqlite3* db, const std::string& sql, sqlite3_stmt** statement);
// Binds UTF-8 text at the 1-based `index`; the library keeps its own copy,
// so the text need not outlive the call.
int SqliteBindText(sqlite3_stmt* statement, int index, const std::string& text);
// Raises TSQLiteException("SQLite Check: ret = %d, expected = %d") unless equal.
void SqliteCheck(int result, int expected);
inline void SqliteCheckOk(int result) { SqliteCheck(result, SQLITE_OK); }
inline void SqliteCheckDone(int result) { SqliteCheck(result, SQLITE_DONE); }

// The Outlook information table of "sOLInfo.dat", shared by the tray
// program and the migration tool.
constexpr const char* kOutlookInfoCreateTable =
    "CREATE TABLE IF NOT EXISTS OutlookInfo (section TEXT, key TEXT, value TEXT, PRIMARY KEY (section, key) ON "
    "CONFLICT REPLACE)";
constexpr const char* kOutlookInfoInsert = "INSERT INTO OutlookInfo VALUES (?, ?, ?)";
