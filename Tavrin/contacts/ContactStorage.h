// The sync engine's per-account state in "sInfo.ini" of the data folder:
// collection ids and sync keys of the two address books and whether the
// account has a company book. One instance per process (GetContactStorage).
//
// Its lock serialises every access to the file and the engine's apply and
// reset steps; the contact tree's lock is always taken after it, never the
// other way round.
#pragma once

#include <mutex>
#include <string>

#include "IniFile.h"

class TContactStorage {
 public:
  // `fileName` empty: "sInfo.ini" in the data folder. Reads the file once; an
  // unreadable file is kept aside as "sInfo.ini.bad" and the state starts empty.
  explicit TContactStorage(std::string fileName = "");
  TContactStorage(const TContactStorage&) = delete;
  TContactStorage& operator=(const TContactStorage&) = delete;

  std::recursive_mutex& Lock() { return lock_; }
  const std::string& GetFileName() const { return fileName_; }

  // "BizCollectionId" / "PersonalCollectionId".
  std::string GetCollectionId(const std::string& account, bool company);
  void SetCollectionId(const std::string& account, bool company, const std::string& id);
  // "BizSyncKey" / "PersonalSyncKey"; empty when none.
  std::string GetSyncKey(const std::string& account, bool company);
  void SetSyncKey(const std::string& account, bool company, const std::string& key);
  // "HasBizAddr", default true.
  bool GetHasBizAddr(const std::string& account);
  void SetHasBizAddr(const std::string& account, bool has);
  // "PolicyKey": the device policy key the server gave the account; empty when none.
  std::string GetPolicyKey(const std::string& account);
  void SetPolicyKey(const std::string& account, const std::string& key);
  // "MovedFrom"/"MovedTo": the host the account was synced from when the
  // server said its mailbox moved, and the host it moved to; empty when it
  // never moved.
  std::string GetMovedTo(const std::string& account, const std::string& from);
  void SetMoved(const std::string& account, const std::string& from, const std::string& to);
  // Forgets one account's whole section.
  void EraseAccount(const std::string& account);
  // Drops every sync key, so the next sync of every account starts its books
  // from scratch (the contact tree lost what they had brought).
  void ForgetSyncKeys();
  // Drops both sync keys of one account (its books left the tree).
  void ForgetSyncKeys(const std::string& account);

 private:
  void Save();

  std::string fileName_;
  std::recursive_mutex lock_;
  TIniFile ini_;  // guarded by lock_
};
