/*
 * Implements the process-wide account list. Every public operation takes the recursive lock,
 * normalises the name it is given, and then searches or changes the vector in place, so lookups
 * and updates for the same name always meet the same entry.
 */
#include "AccountThreadList.h"

#include "ServiceSettings.h"

// The consumer domain starts as whatever FirstConsumerDomain yields for a fresh settings object;
// SetConsumerDomain can replace it later.
TAccountList::TAccountList() : consumerDomain_(FirstConsumerDomain(TServiceSettings())) {}

std::string TAccountList::NormalizeAccountName(const std::string& name) {
  for (char c : name) {
    // The first non-digit returns the name untouched, before any lock is taken. For example,
    // "12345" becomes "12345@" plus the domain, while "bob1" stays as it is.
    if (c < '0' || c > '9') return name;
  }
  // The lock is taken here only to read consumerDomain_. It is recursive, so callers that already
  // hold it can re-enter.
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return name + "@" + consumerDomain_;
}

// The caller must hold lock_. The pointer points into items_ and stays valid only until the vector
// next grows or is cleared.
TAccount* TAccountList::FindLocked(const std::string& normalized) {
  for (TAccount& a : items_) {
    if (a.Name == normalized) return &a;
  }
  return nullptr;
}

std::optional<TAccount> TAccountList::FindAccount(const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (TAccount* a = FindLocked(NormalizeAccountName(name))) return *a;
  return std::nullopt;
}

void TAccountList::AddAccountPassword(const std::string& name, const std::string& password) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::string normalized = NormalizeAccountName(name);
  if (TAccount* a = FindLocked(normalized)) {
    a->Password = password;
    return;
  }
  // New entries go at the end, so Snapshot and walks see accounts in the order they were first
  // met.
  items_.push_back(TAccount{normalized, password, 0});
}

void TAccountList::MarkServiceAccount(const std::string& name, uint8_t flag) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  std::string normalized = NormalizeAccountName(name);
  if (TAccount* a = FindLocked(normalized)) {
    a->ServiceFlag = flag;
    return;
  }
  items_.push_back(TAccount{normalized, std::string(), flag});
}

void TAccountList::ClearAccounts() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  items_.clear();
}

int TAccountList::Count() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return static_cast<int>(items_.size());
}

std::vector<TAccount> TAccountList::Snapshot() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return items_;
}

void TAccountList::SetConsumerDomain(const std::string& domain) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  consumerDomain_ = domain;
}

std::string TAccountList::GetConsumerDomain() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return consumerDomain_;
}

TAccountList& GetAccountList() {
  // Never destroyed: threads may still look accounts up while the program ends.
  static TAccountList* list = new TAccountList();
  return *list;
}
