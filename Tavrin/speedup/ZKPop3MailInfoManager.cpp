// Per-account caches of the accelerating POP3 server's listings.
#include "ZKPop3MailInfoManager.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace {
// One registry entry: the account user name and the manager the registry owns. The unique_ptr
// keeps each manager at a fixed address, so a pointer returned by GetManager does not move when
// the vector reallocates.
struct TManagerListElem {
  std::string userName;
  std::unique_ptr<TZKPop3MailInfoManager> manager;
};

struct TManagerRegistry {
  std::mutex lock;
  std::vector<TManagerListElem> items;
};

// A function-local static, built on the first call; C++11 makes that first initialisation
// thread-safe.
TManagerRegistry& Registry() {
  static TManagerRegistry registry;
  return registry;
}

// Compacts the entries in one pass, dropping entry i (numbered from 1) when i is among the marks.
// Example: entries {a,b,c,d} with marks {2,4}: a stays, b is skipped, c moves to index 1, d is
// skipped, giving {a,c}.
void RemoveMarked(std::vector<std::string>& entries, const std::vector<int>& marks) {
  // marks are sorted and unique; entries past the end are ignored.
  size_t write = 0;
  size_t m = 0;
  for (size_t read = 0; read < entries.size(); ++read) {
    int number = static_cast<int>(read) + 1;
    while (m < marks.size() && marks[m] < number) ++m;
    if (m < marks.size() && marks[m] == number) continue;
    if (write != read) entries[write] = std::move(entries[read]);
    ++write;
  }
  // Drops the moved-from tail.
  entries.resize(write);
}
}  // namespace

// A linear search by exact, case-sensitive name under the registry lock. An unknown name gets a
// new manager appended, so every later call with that name returns the same pointer.
TZKPop3MailInfoManager* TZKPop3MailInfoManager::GetManager(const std::string& userName) {
  TManagerRegistry& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.lock);
  for (TManagerListElem& elem : registry.items)
    if (elem.userName == userName) return elem.manager.get();
  registry.items.push_back({userName, std::make_unique<TZKPop3MailInfoManager>()});
  return registry.items.back().manager.get();
}

// Only the two caches are emptied; the marks and the refused flag stay as they are.
void TZKPop3MailInfoManager::Invalidate() {
  list_.Entries().clear();
  uidl_.Entries().clear();
}

int TZKPop3MailInfoManager::GetCount(bool isList) const {
  int uidlCount = static_cast<int>(uidl_.Entries().size());
  if (!isList) return uidlCount;
  // The LIST count is capped by the UIDL count because lastId is read from UIDL. Example: 5 UIDL
  // and 3 LIST entries give 3 for LIST and 5 for UIDL.
  return std::min(uidlCount, static_cast<int>(list_.Entries().size()));
}

void TZKPop3MailInfoManager::GetCacheState(bool isList, int& count, std::string& lastId) const {
  count = GetCount(isList);
  lastId = count > 0 ? uidl_.Entries()[count - 1] : std::string();
}

std::string TZKPop3MailInfoManager::GetEntry(bool isList, int number) const {
  const std::vector<std::string>& entries = List(isList).Entries();
  if (number < 1 || number > static_cast<int>(entries.size())) return std::string();
  return entries[number - 1];
}

// Only appending changes the cache. Example with 3 entries: number 4 appends, number 2 returns
// true and leaves the value alone, and number 5 returns false.
bool TZKPop3MailInfoManager::SetEntry(bool isList, int number, const std::string& value) {
  std::vector<std::string>& entries = List(isList).Entries();
  if (number < 1 || number > static_cast<int>(entries.size()) + 1) return false;
  if (number == static_cast<int>(entries.size()) + 1) entries.push_back(value);
  return true;
}

void TZKPop3MailInfoManager::Truncate(bool isList, int count) {
  std::vector<std::string>& entries = List(isList).Entries();
  // A negative count, or one at or above the size, leaves the cache unchanged.
  if (count >= 0 && static_cast<size_t>(count) < entries.size()) entries.resize(static_cast<size_t>(count));
}

void TZKPop3MailInfoManager::CommitDeletes() {
  if (marks_.empty()) return;
  // RemoveMarked needs sorted, unique marks. Both caches are thinned with the same marks, so their
  // numbering stays aligned.
  std::sort(marks_.begin(), marks_.end());
  marks_.erase(std::unique(marks_.begin(), marks_.end()), marks_.end());
  RemoveMarked(list_.Entries(), marks_);
  RemoveMarked(uidl_.Entries(), marks_);
  marks_.clear();
}
