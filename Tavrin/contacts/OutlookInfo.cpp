/*
 * Keeps string values by section and key in one SQLite table, opened and created at construction.
 * Get, Set, Delete and DeleteSection all go through Run. Run prepares one statement, binds the
 * strings as its parameters in order, and steps it once, all under a recursive mutex. BeginBatch
 * and EndBatch count their nesting, so only the outermost pair sends BEGIN and COMMIT. A file that
 * fails to open, or a table that cannot be created, leaves db_ null. Every later call then returns
 * false or an empty value.
 */
#include "OutlookInfo.h"

#include "LogFile.h"
#include "SQLite.h"
#include "TavrinPath.h"

TOutlookInfo::TOutlookInfo(std::string fileName) : fileName_(std::move(fileName)) {
  if (fileName_.empty()) fileName_ = GetDataDir() + "sOLInfo.dat";
  if (sqlite3_open_v2(fileName_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    LogError("TOutlookInfo: cannot open " + fileName_ + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    // SQLite may hand back a handle even when the open fails, and it must still be closed; closing
    // null does nothing.
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // Waits up to 5 seconds for a lock held by another connection instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db_, 5000);
  std::string error;
  if (SqliteExec(db_, kOutlookInfoCreateTable, error) != SQLITE_OK) {
    LogError("TOutlookInfo: " + fileName_ + ": " + error);
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

TOutlookInfo::~TOutlookInfo() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // An unmatched BeginBatch is committed here, so its writes are kept; a positive depth implies
  // db_ is open.
  if (batchDepth_ > 0) {
    std::string error;
    SqliteExec(db_, "COMMIT", error);
  }
  if (db_) sqlite3_close(db_);
}

bool TOutlookInfo::Run(const char* operation, const char* sql, std::initializer_list<const std::string*> params,
                       std::string* value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Cleared first, so every failing path leaves the value empty.
  if (value) value->clear();
  if (!db_) return false;
  sqlite3_stmt* statement = nullptr;
  try {
    SqliteCheckOk(SqlitePrepare(db_, sql, &statement));
    int index = 1;
    for (const std::string* p : params) SqliteCheckOk(SqliteBindText(statement, index++, *p));
    int rc = sqlite3_step(statement);
    if (value) {
      // Only the first row's first column is read; a NULL column gives "", and no row at all
      // leaves value empty.
      if (rc == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        *value = text ? reinterpret_cast<const char*>(text) : "";
      } else {
        SqliteCheckDone(rc);
      }
    } else {
      SqliteCheckDone(rc);
    }
    sqlite3_finalize(statement);
    return true;
  } catch (const TSQLiteException& e) {
    LogError(std::string("TOutlookInfo.") + operation + ": " + e.what() + ": " + sqlite3_errmsg(db_));
    // When prepare failed, statement is still null, and finalizing null does nothing.
    sqlite3_finalize(statement);
    if (value) value->clear();
    return false;
  }
}

std::string TOutlookInfo::Get(const std::string& section, const std::string& key) {
  std::string value;
  Run("Get", "SELECT value FROM OutlookInfo WHERE (section = ?) AND (key = ?)", {&section, &key}, &value);
  return value;
}

bool TOutlookInfo::Set(const std::string& section, const std::string& key, const std::string& value) {
  return Run("Set", kOutlookInfoInsert, {&section, &key, &value}, nullptr);
}

bool TOutlookInfo::Delete(const std::string& section, const std::string& key) {
  return Run("Delete", "DELETE FROM OutlookInfo WHERE (section = ?) AND (key = ?)", {&section, &key}, nullptr);
}

bool TOutlookInfo::DeleteSection(const std::string& section) {
  return Run("DeleteSection", "DELETE FROM OutlookInfo WHERE (section = ?)", {&section}, nullptr);
}

void TOutlookInfo::BeginBatch() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Only the step from 0 to 1 sends BEGIN; nested calls only count.
  if (!db_ || batchDepth_++ > 0) return;
  std::string error;
  if (SqliteExec(db_, "BEGIN", error) != SQLITE_OK) LogError("TOutlookInfo.BeginBatch: " + error);
}

void TOutlookInfo::EndBatch() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // An EndBatch without a matching BeginBatch is ignored; only the step back to 0 commits.
  if (!db_ || batchDepth_ == 0 || --batchDepth_ > 0) return;
  std::string error;
  if (SqliteExec(db_, "COMMIT", error) != SQLITE_OK) {
    LogError("TOutlookInfo.EndBatch: " + error);
    // A failed COMMIT is rolled back, so the connection does not stay inside an open transaction.
    SqliteExec(db_, "ROLLBACK", error);
  }
}
