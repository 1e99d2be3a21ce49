// The process-wide list of the accounts that use the speed-up.
#include "ActiveAccounts.h"

#include <mutex>

namespace {
// Guards the slot only; the list has its own lock for its strings.
std::mutex& SlotLock() {
  static std::mutex lock;
  return lock;
}

TRefPtr<IThreadStringList>& Slot() {
  static TRefPtr<IThreadStringList> list;
  return list;
}
}  // namespace

void CreateActiveAccounts() {
  TRefPtr<IThreadStringList> list(new TStringListImpl());
  std::lock_guard<std::mutex> lock(SlotLock());
  Slot() = list;
}

void DropActiveAccounts() {
  TRefPtr<IThreadStringList> dropped;
  {
    std::lock_guard<std::mutex> lock(SlotLock());
    dropped.swap(Slot());
  }
  // Released here, outside the slot's lock.
}

TRefPtr<IThreadStringList> GetActiveAccounts() {
  std::lock_guard<std::mutex> lock(SlotLock());
  return Slot();
}

bool AddActiveAccount(const std::string& userName) {
  if (userName.empty()) return false;
  TRefPtr<IThreadStringList> list = GetActiveAccounts();
  return list && list->Add(userName);
}

bool ReadActiveAccounts(std::vector<std::string>& accounts) {
  accounts.clear();
  TRefPtr<IThreadStringList> list = GetActiveAccounts();
  if (!list) return false;
  // Bridges only ever append, so reading by index while they add is safe:
  // a name added meanwhile is either in or not.
  std::string name;
  for (int i = 0; list->Get(i, name); ++i) accounts.push_back(name);
  return true;
}
