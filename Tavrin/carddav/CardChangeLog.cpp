/*
 * Keeps, per account and book, a rising revision and the latest revision at which each server id
 * changed, and turns them into sync tokens of prefix, epoch, dash and revision. Observer calls
 * raise the revision for each contact at or below a changed node. ChangedSince answers a token
 * with the ids recorded above its revision, unless its epoch differs or its revision lies below
 * the floor, above the current revision or inside a gap. SaveWith writes each log whose account
 * the tree still holds, with a count and digest of its cards, and LoadedWith restores only logs
 * whose digest still matches.
 */
#include "CardChangeLog.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <pugixml.hpp>

#include "BookTreeReader.h"
#include "LogFile.h"

namespace {

const char* const kTokenPrefix = "http://tavrin.invalid/ns/sync/";
const char* const kLogElement = "CardDAVSync";
// Runs that ended without saving leave a gap each; beyond this many the
// oldest are given up (their tokens, and older ones, list again).
constexpr size_t kMaxGaps = 32;

uint64_t SystemMicros() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Eight random bytes as sixteen lowercase hex digits; if RAND_bytes fails, each byte takes the
// clock shifted right by a further 8 bits.
std::string RandomEpoch() {
  unsigned char bytes[8] = {};
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // Unique enough for telling logs apart when the generator fails.
    uint64_t t = SystemMicros();
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(t >>= 8);
  }
  // Sixteen digits plus the terminator: each snprintf of size 3 writes two digits and a NUL, which
  // the next call overwrites.
  char text[17];
  for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

// Accepts only a nonempty run of decimal digits, with no sign or spaces, and leaves value
// untouched on failure. The division check catches wrap-around: 1844674407370955161 followed by 6
// would be 18446744073709551616, which wraps to 0, and 0 / 10 differs from the previous value.
bool ParseUnsigned(const char* text, uint64_t& value) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    uint64_t next = v * 10 + static_cast<uint64_t>(*p - '0');
    if (next / 10 != v) return false;
    v = next;
  }
  value = v;
  return true;
}

}  // namespace

std::string FormatSyncToken(const std::string& epoch, uint64_t revision) {
  return kTokenPrefix + epoch + "-" + std::to_string(revision);
}

// The first dash after the prefix ends the epoch, so an epoch cannot contain a dash and an empty
// epoch is refused; the rest must be all digits, so the prefix followed by ab12-42 gives epoch
// ab12 and revision 42.
bool ParseSyncToken(const std::string& token, std::string& epoch, uint64_t& revision) {
  std::string prefix = kTokenPrefix;
  if (token.compare(0, prefix.size(), prefix) != 0) return false;
  size_t dash = token.find('-', prefix.size());
  if (dash == std::string::npos || dash == prefix.size()) return false;
  epoch = token.substr(prefix.size(), dash - prefix.size());
  return ParseUnsigned(token.c_str() + dash + 1, revision);
}

TCardChangeLog::TCardChangeLog(TContactMgr& tree) : tree_(tree), now_(SystemMicros) { runStart_ = now_(); }

std::string TCardChangeLog::Key(const std::string& account, TBook book) {
  return account + '\n' + BookSegment(book);
}

// A fresh log starts at the current time, never below this run's start, with the floor equal to
// it, so only its current token and later ones are answerable.
TCardChangeLog::TBookLog TCardChangeLog::NewLog() {
  TBookLog log;
  log.epoch = RandomEpoch();
  log.revision = std::max(now_(), runStart_);
  log.floor = log.revision;
  return log;
}

// Creates the book's log on first use, so asking for the token of a book never seen starts a new
// log with a new epoch.
TCardChangeLog::TBookLog& TCardChangeLog::Log(const std::string& account, TBook book) {
  std::string key = Key(account, book);
  auto it = logs_.find(key);
  if (it == logs_.end()) it = logs_.emplace(key, NewLog()).first;
  return it->second;
}

// Strictly above the last revision and at least the clock and runStart_ + 1, so revisions keep
// rising even if the clock goes back: with revision 1000, clock 900 and runStart_ 950 the next is
// 1001.
uint64_t TCardChangeLog::NextRevision(TBookLog& log) {
  uint64_t next = std::max({log.revision + 1, now_(), runStart_ + 1});
  log.revision = next;
  return next;
}

// Each id keeps one entry, at its latest revision; its old byRevision entry is erased first so
// both maps hold the same ids. An empty id returns before any revision is used.
void TCardChangeLog::Touch(TBookLog& log, const std::string& serverID) {
  if (serverID.empty()) return;
  uint64_t revision = NextRevision(log);
  auto found = log.changedAt.find(serverID);
  if (found != log.changedAt.end()) {
    log.byRevision.erase(found->second);
    found->second = revision;
  } else {
    log.changedAt.emplace(serverID, revision);
  }
  log.byRevision.emplace(revision, serverID);
  if (log.changedAt.size() <= kMaxLoggedChanges) return;
  // Forget the oldest quarter at once rather than one entry per change.
  while (log.changedAt.size() > kMaxLoggedChanges * 3 / 4) {
    auto oldest = log.byRevision.begin();
    log.floor = std::max(log.floor, oldest->first);
    log.changedAt.erase(oldest->second);
    log.byRevision.erase(oldest);
  }
  std::erase_if(log.gaps, [&](const auto& gap) { return gap.second <= log.floor; });
}

std::string TCardChangeLog::CurrentToken(const std::string& account, TBook book) {
  TBookLog& log = Log(account, book);
  return FormatSyncToken(log.epoch, log.revision);
}

bool TCardChangeLog::ChangedSince(const std::string& account, TBook book, const std::string& token,
                                  std::vector<std::string>& serverIDs) {
  serverIDs.clear();
  std::string epoch;
  uint64_t revision = 0;
  if (!ParseSyncToken(token, epoch, revision)) return false;
  TBookLog& log = Log(account, book);
  if (epoch != log.epoch || revision < log.floor || revision > log.revision) return false;
  for (const auto& gap : log.gaps)
    if (revision > gap.first && revision <= gap.second) return false;
  // upper_bound skips changes at the token's own revision: with token 105 and changes at 100, 107
  // and 110, the answer is the ids of 107 and 110, in that order.
  for (auto it = log.byRevision.upper_bound(revision); it != log.byRevision.end(); ++it)
    serverIDs.push_back(it->second);
  return true;
}

// Both books get a floor from a fresh revision, so every token handed out before is refused;
// either log is created if missing, and the gaps go because the floor covers them.
void TCardChangeLog::AccountReset(const std::string& account) {
  // Every card of the account is gone at once: older tokens list again.
  for (TBook book : {TBook::Company, TBook::Personal}) {
    TBookLog& log = Log(account, book);
    log.floor = NextRevision(log);
    log.changedAt.clear();
    log.byRevision.clear();
    log.gaps.clear();
  }
}

// The operation is not looked at; a node outside both books, such as the root, an account or a
// kind folder, changes nothing.
void TCardChangeLog::ItemChanged(const std::string& account, TContactRec* node, TContactOperation) {
  TBook book;
  if (!node || !BookOfNode(node, book)) return;
  TBookLog& log = Log(account, book);
  // A department's name is part of its colleagues' cards (ORG,
  // CATEGORIES), and removing it removes their filings there.
  ForEachContactBelow(node, [&](TContactRec* contact) { Touch(log, contact->serverID); });
}

// A book with no folder in the tree yields {0, 0}; the sum wraps modulo 2^64 and does not depend
// on the order of the cards.
std::pair<uint64_t, uint64_t> TCardChangeLog::BookDigest(const std::string& account, TBook book) {
  uint64_t count = 0, sum = 0;
  TContactRec* folder = FindBookFolder(tree_, account, book);
  ForEachCardNode(tree_, folder, [&](TContactRec* node) {
    if (std::optional<TCardData> card = ReadCard(tree_, folder, node->serverID)) {
      ++count;
      sum += CardHash(*card);
    }
  });
  return {count, sum};
}

// Changes are written in revision order; changedAt is not written, as LoadedWith rebuilds it from
// the Change elements.
void TCardChangeLog::SaveWith(pugi::xml_node contacts) {
  pugi::xml_node top = contacts.append_child(kLogElement);
  for (const auto& [key, log] : logs_) {
    size_t cut = key.find('\n');
    std::string account = key.substr(0, cut);
    TBook book = key.substr(cut + 1) == BookSegment(TBook::Company) ? TBook::Company : TBook::Personal;
    // An account the tree no longer holds (reset, not synced again yet) is
    // not saved: after a restart its books start a new log.
    if (!tree_.FindAccount(account)) continue;
    auto [count, sum] = BookDigest(account, book);
    pugi::xml_node element = top.append_child("Book");
    element.append_attribute("account") = account.c_str();
    element.append_attribute("book") = BookSegment(book);
    element.append_attribute("epoch") = log.epoch.c_str();
    element.append_attribute("revision") = std::to_string(log.revision).c_str();
    element.append_attribute("floor") = std::to_string(log.floor).c_str();
    element.append_attribute("cards") = std::to_string(count).c_str();
    element.append_attribute("digest") = std::to_string(sum).c_str();
    for (const auto& gap : log.gaps) {
      pugi::xml_node g = element.append_child("Gap");
      g.append_attribute("after") = std::to_string(gap.first).c_str();
      g.append_attribute("through") = std::to_string(gap.second).c_str();
    }
    for (const auto& [revision, serverID] : log.byRevision) {
      pugi::xml_node c = element.append_child("Change");
      c.append_attribute("id") = serverID.c_str();
      c.append_attribute("revision") = std::to_string(revision).c_str();
    }
  }
}

// Every log not restored below is created anew on first use, with a new epoch, so its old tokens
// are refused.
void TCardChangeLog::LoadedWith(pugi::xml_node contacts) {
  logs_.clear();
  runStart_ = now_();
  if (!contacts) return;
  for (pugi::xml_node element : contacts.child(kLogElement).children("Book")) {
    std::string account = element.attribute("account").value();
    std::string bookName = element.attribute("book").value();
    TBook book = bookName == BookSegment(TBook::Company) ? TBook::Company : TBook::Personal;
    TBookLog log;
    log.epoch = element.attribute("epoch").value();
    uint64_t cards = 0, digest = 0;
    // Any missing or malformed attribute, an unknown book name, or a floor above the revision
    // drops this book's log.
    if (account.empty() || log.epoch.empty() || (bookName != "company" && bookName != "personal") ||
        !ParseUnsigned(element.attribute("revision").value(), log.revision) ||
        !ParseUnsigned(element.attribute("floor").value(), log.floor) ||
        !ParseUnsigned(element.attribute("cards").value(), cards) ||
        !ParseUnsigned(element.attribute("digest").value(), digest) || log.floor > log.revision)
      continue;
    // A file edited, or accounts left out at load: the books no longer are
    // what the log describes, so its tokens must not be answered.
    if (BookDigest(account, book) != std::make_pair(cards, digest)) {
      LogInfo("CardDAV: the change log of " + account + " (" + bookName +
              ") does not match the contacts file; clients list that book again");
      continue;
    }
    // A bad gap, or a change with a bad id or revision, a revision above the saved one, or a
    // revision or id seen twice, drops the whole log.
    bool ok = true;
    for (pugi::xml_node g : element.children("Gap")) {
      uint64_t after = 0, through = 0;
      if (!ParseUnsigned(g.attribute("after").value(), after) || !ParseUnsigned(g.attribute("through").value(), through))
        ok = false;
      else
        log.gaps.emplace_back(after, through);
    }
    for (pugi::xml_node c : element.children("Change")) {
      uint64_t revision = 0;
      std::string id = c.attribute("id").value();
      if (id.empty() || !ParseUnsigned(c.attribute("revision").value(), revision) || revision > log.revision ||
          log.byRevision.count(revision) || log.changedAt.count(id)) {
        ok = false;
        break;
      }
      log.changedAt.emplace(id, revision);
      log.byRevision.emplace(revision, id);
    }
    if (!ok) continue;
    // Whatever the last run handed out after its last save is lost.
    if (runStart_ > log.revision) log.gaps.emplace_back(log.revision, runStart_);
    // Beyond kMaxGaps the oldest gaps go, and the floor rises to each one's end so that it refuses
    // their tokens instead.
    while (log.gaps.size() > kMaxGaps) {
      log.floor = std::max(log.floor, log.gaps.front().second);
      log.gaps.erase(log.gaps.begin());
    }
    // Changes at or below the floor can never be listed, as every answered token is at least the
    // floor.
    for (auto it = log.byRevision.begin(); it != log.byRevision.end() && it->first <= log.floor;) {
      log.changedAt.erase(it->second);
      it = log.byRevision.erase(it);
    }
    // A repeated Book element for the same account and book replaces the earlier one.
    logs_[Key(account, book)] = std::move(log);
  }
}
