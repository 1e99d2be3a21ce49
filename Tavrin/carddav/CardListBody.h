// A multistatus answer about many cards of one book, written while it is
// sent: the cards are read from the books a batch at a time (the tree's
// lock held only for that batch), so a book of a hundred thousand cards
// never sits in memory as text. Serves PROPFIND Depth 1, addressbook-query
// and sync-collection.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardDavProperties.h"
#include "CardFilter.h"
#include "ContactBooks.h"
#include "DavServer.h"

struct TListedCard {
  std::string serverID;
  bool removed = false;  // written as a 404 response (sync-collection)
};

// Listed cards of these ids, none removed.
std::vector<TListedCard> Listed(std::vector<std::string> ids);

struct TCardListOptions {
  TDavResource book;
  TPropRequest props;
  TVCardVersion version = TVCardVersion::V3;
  std::string head;  // written first (after it, the cards)
  std::string tail;  // written last
  std::optional<TCardFilter> filter;
  size_t limit = 0;  // 0: no limit; else at most this many matches, then a 507
  size_t batch = 250;
};

class TCardListBody : public IDavBody {
 public:
  // `books` must outlive the body (the server is stopped before the books go).
  TCardListBody(IContactBooks& books, std::vector<TListedCard> cards, TCardListOptions options);
  bool Next(std::string& chunk) override;

 private:
  void WriteBatch(std::string& out);

  IContactBooks& books_;
  std::vector<TListedCard> cards_;
  TCardListOptions options_;
  bool headDone_ = false;
  bool tailDone_ = false;
  size_t next_ = 0;
  size_t matches_ = 0;
};
