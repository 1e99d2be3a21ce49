/*
 * Serves the narrow book interface from the contact tree and its change log. Each call takes the
 * tree's lock once, reads the token and the book's folder under it, and copies out ids or card
 * data before the lock is released. ForEachCard is built from ListCardIds and ReadCards, so the
 * lock is taken again for each batch rather than held while `visit` runs.
 */
#include "ContactBooks.h"

#include <algorithm>

#include "BookTreeReader.h"
#include "CardChangeLog.h"
#include "ContactMgr.h"

namespace {

class TContactTreeBooks : public IContactBooks {
 public:
  TContactTreeBooks(TContactMgr& tree, TCardChangeLog& log) : tree_(tree), log_(log) {}

  std::string SyncToken(const std::string& account, TBook book) override {
    auto lock = tree_.LockTree();
    return log_.CurrentToken(account, book);
  }

  std::vector<std::string> ListCardIds(const std::string& account, TBook book, std::string& token) override {
    std::vector<std::string> ids;
    auto lock = tree_.LockTree();
    // The token is read under the same lock as the listing, so the ids returned are exactly the
    // state the token stands for.
    token = log_.CurrentToken(account, book);
    TContactRec* folder = FindBookFolder(tree_, account, book);
    ForEachCardNode(tree_, folder, [&](TContactRec* node) { ids.push_back(node->serverID); });
    return ids;
  }

  std::vector<std::optional<TCardData>> ReadCards(const std::string& account, TBook book,
                                                  const std::vector<std::string>& serverIDs) override {
    std::vector<std::optional<TCardData>> cards;
    cards.reserve(serverIDs.size());
    auto lock = tree_.LockTree();
    TContactRec* folder = FindBookFolder(tree_, account, book);
    for (const std::string& id : serverIDs) cards.push_back(ReadCard(tree_, folder, id));
    return cards;
  }

  bool ChangesSince(const std::string& account, TBook book, const std::string& since,
                    std::vector<std::pair<std::string, std::optional<TCardData>>>& changes,
                    std::string& token) override {
    changes.clear();
    std::vector<std::string> ids;
    auto lock = tree_.LockTree();
    // The token is set before the log is asked, so it is filled in even when the answer is false
    // and `changes` stays empty.
    token = log_.CurrentToken(account, book);
    if (!log_.ChangedSince(account, book, since, ids)) return false;
    TContactRec* folder = FindBookFolder(tree_, account, book);
    for (std::string& id : ids) {
      // An id the log names but the folder no longer holds reads as none, which callers take as a
      // removed card.
      std::optional<TCardData> card = ReadCard(tree_, folder, id);
      changes.emplace_back(std::move(id), std::move(card));
    }
    return true;
  }

  void ForEachCard(const std::string& account, TBook book, size_t batch,
                   const std::function<void(const TCardData&)>& visit) override {
    std::string token;
    std::vector<std::string> all = ListCardIds(account, book, token);
    std::vector<std::string> ids;
    // Each ReadCards call takes the lock afresh; for example 600 ids with a batch of 250 are read
    // as 250, 250 and 100.
    for (size_t at = 0; at < all.size(); at += batch) {
      ids.assign(all.begin() + at, all.begin() + std::min(all.size(), at + batch));
      // Cards removed since the listing are passed over.
      for (const auto& card : ReadCards(account, book, ids))
        if (card) visit(*card);
    }
  }

 private:
  TContactMgr& tree_;
  TCardChangeLog& log_;
};

}  // namespace

std::unique_ptr<IContactBooks> MakeContactTreeBooks(TContactMgr& tree, TCardChangeLog& log) {
  return std::make_unique<TContactTreeBooks>(tree, log);
}
