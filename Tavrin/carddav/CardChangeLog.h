// The change log behind the served books' sync tokens (RFC 6578) and ctags.
//
// It hears every change of the contact tree as an observer and keeps, per
// book, a revision that grows with each change and which cards changed at
// which revision; a client's token names a revision, and the cards changed
// since are the answer to its sync-collection. It is saved with the tree, in
// "contacts.xml", so tokens stay valid across restarts of the tray program.
//
// Everything here is guarded by the tree's lock: the observer calls arrive
// with it held, and readers must hold it (TContactMgr::LockTree).
//
// Tokens that can no longer be answered are refused, and the client lists
// the book again: tokens of another log (a lost or replaced file), tokens
// older than the oldest change kept (the log keeps at most
// kMaxLoggedChanges cards per book), and tokens handed out after the last
// save of a run that ended without saving (their changes were lost with it).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CardModel.h"
#include "ContactMgr.h"

class TCardChangeLog : public TInterfaced<IContactObserver>, public ITreeCompanion {
 public:
  static constexpr size_t kMaxLoggedChanges = 20000;

  // `tree` must outlive the log; the caller adds the log to the tree as
  // observer and companion before the tree loads its file.
  explicit TCardChangeLog(TContactMgr& tree);

  // The book's current sync token (also its ctag).
  std::string CurrentToken(const std::string& account, TBook book);
  // The server ids changed since `token`, oldest change first; false when
  // the token cannot be answered (unknown, too old, or lost).
  bool ChangedSince(const std::string& account, TBook book, const std::string& token,
                    std::vector<std::string>& serverIDs);

  // IContactObserver
  void AccountAdded(const std::string&) override {}
  void AccountDone(const std::string&) override {}
  void AccountReset(const std::string& account) override;
  void ItemChanged(const std::string& account, TContactRec* node, TContactOperation operation) override;

  // ITreeCompanion
  void SaveWith(pugi::xml_node contacts) override;
  void LoadedWith(pugi::xml_node contacts) override;

  // Microseconds since the epoch; tests replace it.
  void SetClock(uint64_t (*now)()) { now_ = now; }

 private:
  struct TBookLog {
    std::string epoch;  // random; a token of another epoch is refused
    uint64_t revision = 0;
    uint64_t floor = 0;  // tokens below it ask for changes no longer kept
    // Revisions handed out by a run whose changes were never saved: (from, to].
    std::vector<std::pair<uint64_t, uint64_t>> gaps;
    std::unordered_map<std::string, uint64_t> changedAt;  // server id -> revision
    std::map<uint64_t, std::string> byRevision;           // revision -> server id
  };

  TBookLog& Log(const std::string& account, TBook book);
  TBookLog NewLog();
  void Touch(TBookLog& log, const std::string& serverID);
  uint64_t NextRevision(TBookLog& log);
  // Count and digest sum of the book's cards as the tree holds them now.
  std::pair<uint64_t, uint64_t> BookDigest(const std::string& account, TBook book);
  static std::string Key(const std::string& account, TBook book);

  TContactMgr& tree_;
  std::map<std::string, TBookLog> logs_;  // by Key(account, book)
  // Revisions of this run start above it (the load time), leaving a gap
  // after the saved revision for what a crashed run may have handed out.
  uint64_t runStart_ = 0;
  uint64_t (*now_)();
};

// Sync tokens as clients see them: "http://tavrin.invalid/ns/sync/<epoch>-<revision>".
std::string FormatSyncToken(const std::string& epoch, uint64_t revision);
bool ParseSyncToken(const std::string& token, std::string& epoch, uint64_t& revision);
