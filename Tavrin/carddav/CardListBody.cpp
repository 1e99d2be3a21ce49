#include "CardListBody.h"

// Every card is read when its batch is written: its entity tag is a digest
// of what it holds, and it may have changed since the listing.
TCardListBody::TCardListBody(IContactBooks& books, std::vector<TListedCard> cards, TCardListOptions options)
    : books_(books), cards_(std::move(cards)), options_(std::move(options)) {}

bool TCardListBody::Next(std::string& chunk) {
  chunk.clear();
  if (!headDone_) {
    headDone_ = true;
    chunk = options_.head;
    if (!chunk.empty()) return true;
  }
  bool limited = options_.limit > 0 && matches_ >= options_.limit;
  while (chunk.empty() && next_ < cards_.size() && !limited) {
    WriteBatch(chunk);
    limited = options_.limit > 0 && matches_ >= options_.limit;
  }
  if (!chunk.empty()) return true;
  if (tailDone_) return false;
  tailDone_ = true;
  // RFC 6352 section 8.6.1: a cut-off result says so.
  if (limited && next_ < cards_.size())
    AppendStatusResponse(chunk, HrefOf(options_.book), "HTTP/1.1 507 Insufficient Storage");
  chunk += options_.tail;
  return !chunk.empty();
}

void TCardListBody::WriteBatch(std::string& out) {
  size_t end = std::min(cards_.size(), next_ + options_.batch);
  std::vector<std::string> ids;
  for (size_t i = next_; i < end; ++i)
    if (!cards_[i].removed) ids.push_back(cards_[i].serverID);
  std::vector<std::optional<TCardData>> data = books_.ReadCards(options_.book.account, options_.book.book, ids);
  size_t at = 0;
  for (size_t i = next_; i < end; ++i) {
    const TListedCard& listed = cards_[i];
    TDavResource resource = options_.book;
    resource.kind = rkCard;
    resource.serverID = listed.serverID;
    std::string href = HrefOf(resource);
    if (listed.removed) {
      AppendStatusResponse(out, href, "HTTP/1.1 404 Not Found");
      continue;
    }
    const std::optional<TCardData>& card = data[at++];
    // Removed since the listing: a later sync tells the client.
    if (!card) continue;
    if (options_.filter && !CardMatches(*options_.filter, resource.account, resource.book, *card)) continue;
    if (options_.limit > 0 && matches_ >= options_.limit) {
      end = i;
      break;
    }
    ++matches_;
    TPropContext context;
    context.resource = resource;
    context.cardHash = CardHash(*card);
    context.card = &*card;
    context.version = options_.version;
    std::string found, missing;
    WriteProperties(context, options_.props, found, missing);
    AppendPropResponse(out, href, found, missing);
  }
  next_ = end;
}
