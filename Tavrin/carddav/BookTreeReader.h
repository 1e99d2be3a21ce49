// Reading the served books out of the contact tree. Every function here
// expects the caller to hold the tree's lock (TContactMgr::LockTree) and
// keeps no node pointer beyond it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "CardModel.h"
#include "ContactMgr.h"

// The kind folder of the account's book, or null when the tree has none
// (nothing synced yet, or the account was reset).
TContactRec* FindBookFolder(TContactMgr& tree, const std::string& account, TBook book);
// The book a node belongs to (through its kind folder), false when it
// belongs to none (the root, an account node, a kind folder itself).
bool BookOfNode(const TContactRec* node, TBook& book, const TContactRec** folder = nullptr);
// The card of `serverID` in the book, from every node filed under that id
// (a colleague in two departments is one card); none when no contact node
// of the book has the id.
std::optional<TCardData> ReadCard(TContactMgr& tree, TContactRec* bookFolder, const std::string& serverID);
// Calls `visit` once per card of the book, in the tree's order (first filing).
void ForEachCardNode(TContactMgr& tree, TContactRec* bookFolder, const std::function<void(TContactRec* node)>& visit);
// Calls `visit` for every contact node in `subtree` (itself included).
void ForEachContactBelow(TContactRec* subtree, const std::function<void(TContactRec* node)>& visit);
