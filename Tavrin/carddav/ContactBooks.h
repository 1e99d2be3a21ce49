// The narrow read interface the CardDAV side has on the synced books. It
// knows accounts, books and cards by their server ids, never tree nodes; the
// implementation over the contact tree takes the tree's lock for each call
// and copies out what the answer needs, so no client waits on a sync longer
// than one such call, and no sync waits on a slow client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardModel.h"

class TContactMgr;
class TCardChangeLog;

class IContactBooks {
 public:
  virtual ~IContactBooks() = default;
  // The book's current sync token (its ctag too).
  virtual std::string SyncToken(const std::string& account, TBook book) = 0;
  // The server id of every card of the book (a colleague in two
  // departments once), in the tree's order, with the token they stand for.
  // Only ids: the cards themselves are read in batches (ReadCards), so a
  // large book never holds the lock for long.
  virtual std::vector<std::string> ListCardIds(const std::string& account, TBook book, std::string& token) = 0;
  // The cards of these ids, none where the book has no such card.
  virtual std::vector<std::optional<TCardData>> ReadCards(const std::string& account, TBook book,
                                                          const std::vector<std::string>& serverIDs) = 0;
  // Cards changed since `since`: present ones with their data, removed ones
  // as none. False when the token cannot be answered.
  virtual bool ChangesSince(const std::string& account, TBook book, const std::string& since,
                            std::vector<std::pair<std::string, std::optional<TCardData>>>& changes,
                            std::string& token) = 0;
  // Calls `visit` for every card of the book, taking the lock for at most
  // `batch` cards at a time; `visit` runs without the lock.
  virtual void ForEachCard(const std::string& account, TBook book, size_t batch,
                           const std::function<void(const TCardData&)>& visit) = 0;
};

// Over the tray program's contact tree and the change log kept with it.
// Both must outlive this object.
std::unique_ptr<IContactBooks> MakeContactTreeBooks(TContactMgr& tree, TCardChangeLog& log);
