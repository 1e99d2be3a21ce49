/*
 * Keeps each account's sync state in an INI file, one section per account name, with the company
 * flag choosing between the personal and company keys. Every getter and setter takes the one
 * recursive lock, and each setter writes the file at once through Save.
 */
#include "ContactStorage.h"

#include "LogFile.h"
#include "TavrinPath.h"

namespace {
// Both books of an account share its section; only the key name tells them apart.
const char* CollectionKey(bool company) { return company ? "BizCollectionId" : "PersonalCollectionId"; }
const char* SyncKeyKey(bool company) { return company ? "BizSyncKey" : "PersonalSyncKey"; }
}  // namespace

TContactStorage::TContactStorage(std::string fileName) : fileName_(std::move(fileName)) {
  if (fileName_.empty()) fileName_ = GetDataDir() + "sInfo.ini";
  ini_.LoadFromFile(fileName_, TIniBadFilePolicy::KeepAside);
}

void TContactStorage::Save() {
  // Nothing is written when nothing changed. The modified flag is cleared only after a successful
  // write, so a failed write is tried again by the next setter's Save.
  if (!ini_.Modified()) return;
  if (ini_.SaveToFile(fileName_)) ini_.ResetModified();
  else LogError("TContactStorage: cannot write " + fileName_);
}

std::string TContactStorage::GetCollectionId(const std::string& account, bool company) {
  // The lock is recursive because callers such as ResetLocalData already hold it through Lock()
  // when they call in here.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return ini_.ReadString(account, CollectionKey(company), "");
}

void TContactStorage::SetCollectionId(const std::string& account, bool company, const std::string& id) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ini_.WriteString(account, CollectionKey(company), id);
  Save();
}

std::string TContactStorage::GetSyncKey(const std::string& account, bool company) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return ini_.ReadString(account, SyncKeyKey(company), "");
}

void TContactStorage::SetSyncKey(const std::string& account, bool company, const std::string& key) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ini_.WriteString(account, SyncKeyKey(company), key);
  Save();
}

bool TContactStorage::GetHasBizAddr(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return ini_.ReadBool(account, "HasBizAddr", true);
}

void TContactStorage::SetHasBizAddr(const std::string& account, bool has) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ini_.WriteBool(account, "HasBizAddr", has);
  Save();
}

std::string TContactStorage::GetPolicyKey(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return ini_.ReadString(account, "PolicyKey", "");
}

void TContactStorage::SetPolicyKey(const std::string& account, const std::string& key) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ini_.WriteString(account, "PolicyKey", key);
  Save();
}

std::string TContactStorage::GetMovedTo(const std::string& account, const std::string& from) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A move applies only while the service setting still names the old host.
  if (ini_.ReadString(account, "MovedFrom", "") != from) return "";
  return ini_.ReadString(account, "MovedTo", "");
}

void TContactStorage::SetMoved(const std::string& account, const std::string& from, const std::string& to) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Both hosts are stored together: GetMovedTo returns the new host only while the caller's
  // configured host still equals the stored "MovedFrom".
  ini_.WriteString(account, "MovedFrom", from);
  ini_.WriteString(account, "MovedTo", to);
  Save();
}

void TContactStorage::EraseAccount(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ini_.EraseSection(account);
  Save();
}

void TContactStorage::ForgetSyncKeys(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // An account with no section has no keys to drop, so nothing is deleted or saved.
  if (!ini_.SectionExists(account)) return;
  ini_.DeleteKey(account, SyncKeyKey(true));
  ini_.DeleteKey(account, SyncKeyKey(false));
  Save();
}

void TContactStorage::ForgetSyncKeys() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Keys are deleted from every section first, and the file is written once at the end rather than
  // once per account.
  for (const std::string& section : ini_.ReadSections()) {
    ini_.DeleteKey(section, SyncKeyKey(true));
    ini_.DeleteKey(section, SyncKeyKey(false));
  }
  Save();
}
