/*
 * Copies the contact tree into a flat snapshot for the address book and answers searches,
 * completions and selections from it. Build holds the tree lock only while it copies nodes into a
 * pre-order array, with every string packed into one text buffer. FinishLinks then lays out child
 * lists, and each contact gets an upper-cased match text and a repeat flag. Nodes are referred to
 * by their index in nodes_, with index 0 as the root. Spans are offsets, not pointers, so they
 * survive the buffer growing as more text is appended.
 */
#include "AddressBookData.h"

#include <QString>
#include <algorithm>
#include <unordered_set>

#include "ContactMgr.h"

// Pure ASCII is upper-cased byte by byte; any other text goes through Qt's Unicode upper-casing,
// whose result may differ in byte length.
std::string UpperText(std::string_view text) {
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    QByteArray upper = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper().toUtf8();
    return std::string(upper.constData(), static_cast<size_t>(upper.size()));
  }
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

namespace {

// Name and address of one contact node, to offer each colleague once.
struct TOfferKeyHash {
  size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
    // Equal pairs get equal hashes; the set then compares pairs for equality to decide duplicates.
    return std::hash<std::string_view>()(key.first) * 31 + std::hash<std::string_view>()(key.second);
  }
};

}  // namespace

void TAddressBookSnapshot::Clear() {
  nodes_.clear();
  children_.clear();
  contacts_.clear();
  matchTexts_.clear();
  repeated_.clear();
  texts_.clear();
  loadedContactCount_ = 0;
}

TAddressBookSnapshot::TSpan TAddressBookSnapshot::AddText(std::string_view text) {
  // The span records offset and length, so it stays valid when texts_ reallocates.
  TSpan span{static_cast<uint32_t>(texts_.size()), static_cast<uint32_t>(text.size())};
  texts_.append(text);
  return span;
}

void TAddressBookSnapshot::Build(TContactMgr* contacts) {
  Clear();
  if (!contacts) return;
  {
    auto lock = contacts->LockTree();
    // The lock is held only for the copy; every later step reads the snapshot alone.
    loadedContactCount_ = contacts->GetLoadedContactCount();
    // Pre-order without recursion: a stack of (tree node, our parent).
    std::vector<std::pair<const TContactRec*, uint32_t>> stack;
    stack.emplace_back(contacts->GetRoot(), kNone);
    while (!stack.empty()) {
      auto [rec, parent] = stack.back();
      stack.pop_back();
      TNode node;
      node.name = AddText(rec->name);
      node.email = AddText(rec->email);
      node.kind = rec->kind == ckContact ? snkContact : snkGroup;
      node.parent = parent;
      // The parent is already in nodes_, because it is stored before its children are stacked.
      node.depth = parent == kNone ? 0 : static_cast<uint16_t>(nodes_[parent].depth + 1);
      uint32_t id = static_cast<uint32_t>(nodes_.size());
      nodes_.push_back(node);
      if (node.kind == snkContact) contacts_.push_back(id);
      // Children pushed last-first so the first child comes off the stack first.
      size_t mark = stack.size();
      for (const TContactRec* child = rec->FirstChild(); child; child = child->NextSibling())
        stack.emplace_back(child, id);
      // For example, children A, B, C are pushed as A B C and reversed to C B A, so A is popped
      // next and ids follow pre-order.
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
  }
  FinishLinks();
  matchTexts_.reserve(contacts_.size());
  std::string candidate;
  for (uint32_t id : contacts_) {
    candidate.assign(Email(id));
    candidate += ' ';
    candidate.append(Name(id));
    // The match text is EMAIL, a space, then NAME, all upper-cased, so one substring search covers
    // both fields. A key that spans the space can also match.
    matchTexts_.push_back(AddText(UpperText(candidate)));
  }
  // Once per opening rather than at every keystroke of a completion.
  repeated_.assign(contacts_.size(), false);
  // The views point into texts_, which no longer grows at this point.
  std::unordered_set<std::pair<std::string_view, std::string_view>, TOfferKeyHash> seen(contacts_.size());
  for (size_t i = 0; i < contacts_.size(); ++i)
    repeated_[i] = !seen.emplace(Name(contacts_[i]), Email(contacts_[i])).second;
}

void TAddressBookSnapshot::FinishLinks() {
  // Id 0 is the root, the only node without a parent, so the loop starts at 1.
  for (uint32_t id = 1; id < nodes_.size(); ++id) nodes_[nodes_[id].parent].childCount++;
  uint32_t next = 0;
  for (TNode& node : nodes_) {
    // Each node's children occupy a contiguous range of children_ starting at firstChild. For
    // example, child counts 2, 1, 0 give starts 0, 2, 3.
    node.firstChild = next;
    next += node.childCount;
  }
  children_.assign(next, kNone);
  std::vector<uint32_t> filled(nodes_.size(), 0);
  for (uint32_t id = 1; id < nodes_.size(); ++id) {
    TNode& parent = nodes_[nodes_[id].parent];
    // Rows are counted in id order, which is pre-order, so they match the original sibling order.
    uint32_t row = filled[nodes_[id].parent]++;
    children_[parent.firstChild + row] = id;
    nodes_[id].row = row;
  }
  // A big directory starts with the children of busy depth-3 nodes (and all
  // below them) collapsed. Parents precede children in pre-order.
  bool big = loadedContactCount_ > kCollapseContactThreshold;
  std::vector<bool> inCollapsedBranch(nodes_.size(), false);
  // Runs only for big directories; otherwise expanded keeps the value set in Build.
  for (uint32_t id = 1; id < nodes_.size() && big; ++id) {
    const TNode& parent = nodes_[nodes_[id].parent];
    // Collapse is inherited from the parent, so a whole branch under a busy node collapses. For
    // example, a depth-3 node with more than kCollapseChildThreshold children collapses its
    // depth-4 children and everything below them.
    bool collapsed = inCollapsedBranch[nodes_[id].parent] ||
                     (parent.depth == 3 && parent.childCount > kCollapseChildThreshold);
    inCollapsedBranch[id] = collapsed;
    nodes_[id].expanded = !collapsed;
  }
}

std::string_view TAddressBookSnapshot::MatchText(size_t contactIndex) const {
  return Text(matchTexts_[contactIndex]);
}

std::vector<uint32_t> TAddressBookSnapshot::Search(const std::string& text, size_t limit) const {
  std::vector<uint32_t> results;
  // An empty query returns nothing instead of every contact.
  if (text.empty()) return results;
  std::string key = UpperText(text);
  std::vector<std::string_view> listed;
  // Stops once limit results are found; a limit of 0 returns nothing.
  for (size_t i = 0; i < contacts_.size() && results.size() < limit; ++i) {
    if (MatchText(i).find(key) == std::string_view::npos) continue;
    uint32_t id = contacts_[i];
    std::string_view email = Email(id);
    // Duplicates are judged by address alone, unlike completions, which use name and address
    // together.
    if (std::find(listed.begin(), listed.end(), email) != listed.end()) continue;
    listed.push_back(email);
    results.push_back(id);
  }
  return results;
}


std::vector<std::string> TAddressBookSnapshot::CompletionOffers(const std::string& word,
                                                                const std::string& boxText) const {
  std::vector<std::string> offers;
  if (word.empty()) return offers;
  std::string key = UpperText(word);
  std::string box = UpperText(boxText);
  std::string offer;
  for (size_t i = 0; i < contacts_.size(); ++i) {
    // A colleague filed under several departments is offered once.
    if (repeated_[i] || MatchText(i).find(key) == std::string_view::npos) continue;
    uint32_t id = contacts_[i];
    offer.assign(Name(id));
    offer += '<';
    offer.append(Email(id));
    offer += '>';
    // An offer whose full Name<address> form already appears in the box, ignoring case, is left
    // out.
    if (!box.empty() && box.find(UpperText(offer)) != std::string::npos) continue;
    offers.push_back(offer);
  }
  return offers;
}

// Writes Name<address> followed by a semicolon as the separator.
void TAddressBookSnapshot::AppendAddress(uint32_t node, std::string& out) const {
  out.append(Name(node));
  out += '<';
  out.append(Email(node));
  out += ">;";
}

std::string TAddressBookSnapshot::SelectedAddresses(const std::vector<uint32_t>& selected) const {
  std::string out;
  std::vector<uint32_t> stack;
  for (uint32_t id : selected) {
    // Ids past the node count are skipped.
    if (id >= nodes_.size()) continue;
    // Any node with an address is taken as it is, whatever its kind.
    if (!Email(id).empty()) {
      AppendAddress(id, out);
      continue;
    }
    if (Kind(id) != snkGroup) continue;
    // Every non-group node below the group, in tree order.
    stack.clear();
    // Children are pushed last row first, so row 0 is popped first and the output follows tree
    // order.
    for (uint32_t row = ChildCount(id); row-- > 0;) stack.push_back(Child(id, row));
    while (!stack.empty()) {
      uint32_t node = stack.back();
      stack.pop_back();
      // Groups below the selected group are only descended into; every other node is appended.
      if (Kind(node) != snkGroup) AppendAddress(node, out);
      for (uint32_t row = ChildCount(node); row-- > 0;) stack.push_back(Child(node, row));
    }
  }
  return out;
}
