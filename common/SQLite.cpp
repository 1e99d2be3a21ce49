/*
 * Wraps SQLite calls so that callers pass std::string and get failures back as text or as a
 * TSQLiteException.
 */
#include "SQLite.h"

#include "StringUtils.h"

int SqliteExec(sqlite3* db, const std::string& sql, std::string& error) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  // The message is copied before it is freed. When it is null, as on success, `error` is cleared.
  error = message ? message : "";
  sqlite3_free(message);
  return rc;
}

int SqlitePrepare(sqlite3* db, const std::string& sql, sqlite3_stmt** statement) {
  *statement = nullptr;
  // The explicit byte length spares the library a scan for the terminator.
  return sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), statement, nullptr);
}

int SqliteBindText(sqlite3_stmt* statement, int index, const std::string& text) {
  // SQLITE_TRANSIENT makes the library copy the bytes before the call returns.
  return sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void SqliteCheck(int result, int expected) {
  if (result != expected) throw TSQLiteException(Format("SQLite Check: ret = %d, expected = %d", result, expected));
}
