// Per-account caches of the LIST and UIDL answers of the accelerating POP3
// server, so that a later session asks the server only for messages newer
// than the last one it knows. One manager per account user name lives for
// the whole program; one session at a time may use it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

// One cache: entry i holds the value part of the answer line for message i.
class TZKPop3List {
 public:
  explicit TZKPop3List(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  std::vector<std::string>& Entries() { return entries_; }
  const std::vector<std::string>& Entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
  std::string name_;
};

class TZKPop3MailInfoManager {
 public:
  TZKPop3MailInfoManager() = default;
  TZKPop3MailInfoManager(const TZKPop3MailInfoManager&) = delete;
  TZKPop3MailInfoManager& operator=(const TZKPop3MailInfoManager&) = delete;

  // The manager registered for exactly this name, or a new one registered now.
  static TZKPop3MailInfoManager* GetManager(const std::string& userName);

  // Takes the session lock without waiting.
  bool TryAcquire() { return !held_.exchange(true, std::memory_order_acquire); }
  void Release() { held_.store(false, std::memory_order_release); }

  // The operations below are for the session that holds the lock.
  void Invalidate();
  // count: UIDL entries (for LIST the smaller of both counts); lastId: UIDL
  // entry number `count`, empty when the count is 0.
  void GetCacheState(bool isList, int& count, std::string& lastId) const;
  int GetCount(bool isList) const;
  // Entry `number` (from 1); empty when there is none.
  std::string GetEntry(bool isList, int number) const;
  // False for number < 1 or > entries + 1; entries + 1 appends; a number
  // already present keeps its value.
  bool SetEntry(bool isList, int number, const std::string& value);
  // Keeps the first `count` entries of the cache.
  void Truncate(bool isList, int count);
  // The server refused ZKLIST or ZKUIDL: listings of this account go the
  // plain way and are not cached from now on.
  bool ListingRefused() const { return listingRefused_; }
  void SetListingRefused() { listingRefused_ = true; }
  bool HasMarks() const { return !marks_.empty(); }
  void BeginSession() { marks_.clear(); }
  void ResetMarks() { marks_.clear(); }
  void MarkDeleted(int number) { marks_.push_back(number); }
  // Removes the marked messages' entries from both caches (later entries
  // move up), then forgets the marks. Marks in any order and repeats are
  // applied once each.
  void CommitDeletes();

 private:
  const TZKPop3List& List(bool isList) const { return isList ? list_ : uidl_; }
  TZKPop3List& List(bool isList) { return isList ? list_ : uidl_; }

  std::atomic<bool> held_{false};  // one session at a time
  TZKPop3List list_{"LIST"};
  TZKPop3List uidl_{"UIDL"};
  std::vector<int> marks_;
  bool listingRefused_ = false;
};
