// TOutlookInfo: the Outlook entry ids the tray program remembers, in the
// SQLite file "sOLInfo.dat" (table OutlookInfo: section = account, key =
// "AccFolderId" or a contact's server id, value = entry id). Every
// operation is one bound statement; a failing statement is logged and
// changes nothing (a read then gives ""). Thread-safe.
#pragma once

#include <sqlite3.h>

#include <mutex>
#include <string>

constexpr const char* kAccFolderIdKey = "AccFolderId";
// A folder that Reset Contacts could not delete (the MAPI host was not
// reachable): deleted at the account's next apply.
constexpr const char* kPendingFolderDeleteKey = "AccFolderIdReset";

class TOutlookInfo {
 public:
  // `fileName` empty: "sOLInfo.dat" in the data folder. Opens the file and
  // creates the table; IsOpen() says whether that worked.
  explicit TOutlookInfo(std::string fileName = "");
  ~TOutlookInfo();
  TOutlookInfo(const TOutlookInfo&) = delete;
  TOutlookInfo& operator=(const TOutlookInfo&) = delete;

  bool IsOpen() const { return db_ != nullptr; }
  const std::string& FileName() const { return fileName_; }

  std::string Get(const std::string& section, const std::string& key);
  bool Set(const std::string& section, const std::string& key, const std::string& value);
  bool Delete(const std::string& section, const std::string& key);
  bool DeleteSection(const std::string& section);

  // Groups the writes between the first BeginBatch and its matching
  // EndBatch into one transaction (nested calls join the open one), so an
  // account's apply costs one disk sync instead of one per row.
  void BeginBatch();
  void EndBatch();

 private:
  // Runs one statement with its text parameters; `value` receives the first
  // row's first column when not null.
  bool Run(const char* operation, const char* sql, std::initializer_list<const std::string*> params,
           std::string* value);

  std::recursive_mutex lock_;
  std::string fileName_;
  sqlite3* db_ = nullptr;
  int batchDepth_ = 0;
};
