// The process-wide list of known mail accounts: their names, the passwords
// learnt from log-ins or typed by the user, and whether Outlook lists them
// as service accounts. Every operation locks the list; callers that walk it
// hold the lock for the whole walk (TAccountList::TWalk).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct TAccount {
  std::string Name;      // a full mail address
  std::string Password;  // may be empty
  uint8_t ServiceFlag = 0;
};

class TAccountList {
 public:
  TAccountList();
  TAccountList(const TAccountList&) = delete;
  TAccountList& operator=(const TAccountList&) = delete;

  // A name made only of the digits 0-9 (the empty name included) gets "@"
  // and the consumer mail domain appended; any other name is kept.
  std::string NormalizeAccountName(const std::string& name);
  // The first account whose name equals the normalised name exactly.
  std::optional<TAccount> FindAccount(const std::string& name);
  // Sets the password of the found account or appends a new one (flag 0).
  void AddAccountPassword(const std::string& name, const std::string& password);
  // Sets the flag of the found account or appends a new one (no password).
  void MarkServiceAccount(const std::string& name, uint8_t flag);
  void ClearAccounts();
  int Count();
  // A copy of every account, in list order.
  std::vector<TAccount> Snapshot();

  // The domain that digits-only names receive; the settings store sets it
  // from the first of "Service" "ConsumerDomains".
  void SetConsumerDomain(const std::string& domain);
  std::string GetConsumerDomain();

  // Holds the list's lock while it lives; the list may be read through
  // Items() and the list's own operations may be called (the lock is
  // recursive). Do not keep references to items past the walk.
  class TWalk {
   public:
    explicit TWalk(TAccountList& list) : list_(list), lock_(list.lock_) {}
    const std::vector<TAccount>& Items() const { return list_.items_; }

   private:
    TAccountList& list_;
    std::lock_guard<std::recursive_mutex> lock_;
  };

 private:
  TAccount* FindLocked(const std::string& normalized);

  std::recursive_mutex lock_;
  std::vector<TAccount> items_;
  std::string consumerDomain_;
};

// The process-wide list, created on first use and alive until the end.
TAccountList& GetAccountList();

// Shorthands for the process-wide list.
inline std::string NormalizeAccountName(const std::string& name) { return GetAccountList().NormalizeAccountName(name); }
inline std::optional<TAccount> FindAccount(const std::string& name) { return GetAccountList().FindAccount(name); }
inline void AddAccountPassword(const std::string& name, const std::string& password) {
  GetAccountList().AddAccountPassword(name, password);
}
inline void MarkServiceAccount(const std::string& name, uint8_t flag) { GetAccountList().MarkServiceAccount(name, flag); }
inline void ClearAccounts() { GetAccountList().ClearAccounts(); }
