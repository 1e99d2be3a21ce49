/*
 * Finds a book's kind folder among an account node's children and, the other way round, the book
 * of any node by climbing to the folder just below an account node. ReadCard merges every contact
 * node filed under one server id into one card, whose departments are the folder paths between
 * each node and the book folder. ForEachCardNode walks the book's contacts and keeps only the node
 * FindByServerId returns, so each id is visited once.
 */
#include "BookTreeReader.h"

#include <vector>

TContactRec* FindBookFolder(TContactMgr& tree, const std::string& account, TBook book) {
  TContactRec* accNode = tree.GetRoot() ? tree.FindAccount(account) : nullptr;
  if (!accNode) return nullptr;
  const char* id = book == TBook::Company ? kCompanyFolderId : kPersonalFolderId;
  for (TContactRec* c = accNode->FirstChild(); c; c = c->NextSibling())
    if (c->kind == ckFolder && c->serverID == id) return c;
  return nullptr;
}

bool BookOfNode(const TContactRec* node, TBook& book, const TContactRec** folder) {
  // The kind folder is the ancestor whose parent is an account node.
  const TContactRec* below = nullptr;
  for (const TContactRec* n = node; n; below = n, n = n->Parent()) {
    if (n->kind != ckAccount) continue;
    // below is null when the node is itself the account, and equals the node when the node sits
    // directly under the account, as a kind folder does; neither belongs to a book.
    if (!below || below == node || below->kind != ckFolder) return false;
    if (below->serverID == kCompanyFolderId) book = TBook::Company;
    else if (below->serverID == kPersonalFolderId) book = TBook::Personal;
    else return false;
    if (folder) *folder = below;
    return true;
  }
  return false;
}

std::optional<TCardData> ReadCard(TContactMgr& tree, TContactRec* bookFolder, const std::string& serverID) {
  if (!bookFolder || serverID.empty()) return std::nullopt;
  std::optional<TCardData> card;
  for (TContactRec* node : tree.FindContactItems(serverID, bookFolder)) {
    if (node->kind != ckContact) continue;
    if (!card) {
      card.emplace();
      card->serverID = node->serverID;
      card->name = node->name;
      card->email = node->email;
    }
    std::vector<std::string> path;
    for (TContactRec* p = node->Parent(); p && p != bookFolder; p = p->Parent())
      if (p->kind == ckFolder) path.insert(path.begin(), p->name);
    if (!path.empty()) card->departments.push_back(std::move(path));
  }
  return card;
}

void ForEachContactBelow(TContactRec* subtree, const std::function<void(TContactRec* node)>& visit) {
  // Pre-order along the sibling links: no stack, however deep the tree.
  TContactRec* n = subtree;
  while (n) {
    TContactRec* next = n->FirstChild();
    if (n->kind == ckContact) visit(n);
    if (next) {
      n = next;
      continue;
    }
    while (n && n != subtree && !n->NextSibling()) n = n->Parent();
    if (!n || n == subtree) return;
    n = n->NextSibling();
  }
}

void ForEachCardNode(TContactMgr& tree, TContactRec* bookFolder, const std::function<void(TContactRec* node)>& visit) {
  ForEachContactBelow(bookFolder, [&](TContactRec* node) {
    // A colleague filed in several departments counts at his first filing.
    if (tree.FindByServerId(node->serverID, bookFolder) == node) visit(node);
  });
}
