// The selector's own compact copy of the contact tree: every node's name,
// address, kind, depth and place, in depth-first pre-order, with the texts
// in one shared buffer. It is taken in one walk under the contact tree's
// lock and then used without it, so a sync changing the tree while the
// window is open never races the window (changes show at the next opening).
// The search and the type-ahead completion work on it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TContactMgr;

// Kind byte of a node of the selector's trees.
enum TSelectorNodeKind : uint8_t { snkContact = 0, snkGroup = 1 };

// Contacts in the tree at load above which deep branches start collapsed.
constexpr int kCollapseContactThreshold = 100;
// Children of a depth-3 node with more than this many children start collapsed.
constexpr size_t kCollapseChildThreshold = 3;
// Most search results listed.
constexpr size_t kMaxSearchResults = 50;

class TAddressBookSnapshot {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  TAddressBookSnapshot() = default;
  TAddressBookSnapshot(const TAddressBookSnapshot&) = delete;
  TAddressBookSnapshot& operator=(const TAddressBookSnapshot&) = delete;

  // Replaces the copy by the tree of `contacts` from its root (GetRoot),
  // holding the tree's lock for the walk. Null: an empty copy.
  void Build(TContactMgr* contacts);
  void Clear();

  size_t NodeCount() const { return nodes_.size(); }
  // Node 0 is the root when NodeCount() > 0.
  std::string_view Name(uint32_t node) const { return Text(nodes_[node].name); }
  std::string_view Email(uint32_t node) const { return Text(nodes_[node].email); }
  TSelectorNodeKind Kind(uint32_t node) const { return static_cast<TSelectorNodeKind>(nodes_[node].kind); }
  int Depth(uint32_t node) const { return nodes_[node].depth; }
  uint32_t Parent(uint32_t node) const { return nodes_[node].parent; }
  // Position among its parent's children (0 for the root).
  uint32_t Row(uint32_t node) const { return nodes_[node].row; }
  uint32_t ChildCount(uint32_t node) const { return nodes_[node].childCount; }
  uint32_t Child(uint32_t node, uint32_t row) const { return children_[nodes_[node].firstChild + row]; }
  // Whether the window shows this node expanded at first (RefreshAddressTree's rule).
  bool StartsExpanded(uint32_t node) const { return nodes_[node].expanded; }
  // The contact tree's GetLoadedContactCount when the copy was taken.
  int LoadedContactCount() const { return loadedContactCount_; }

  // The flat contact list: every contact node in tree order.
  const std::vector<uint32_t>& Contacts() const { return contacts_; }
  // Upper-cased address + " " + name of contacts_[i], for matching.
  std::string_view MatchText(size_t contactIndex) const;

  // FillSearchResults: contact nodes whose match text holds `text` upper-cased,
  // one per address, at most `limit`, in list order. Empty text: none.
  std::vector<uint32_t> Search(const std::string& text, size_t limit = kMaxSearchResults) const;
  // Type-ahead offers for `word`: name + "<" + address + ">" of every contact
  // whose match text holds the upper-cased word, unless the offer occurs
  // (upper case) in `boxText`, each offer once. An empty word offers nothing.
  std::vector<std::string> CompletionOffers(const std::string& word, const std::string& boxText) const;

  // GetSelectedAddresses over `selected` (in the given order): a node with
  // an address gives name + "<" + address + ">;", a group without address
  // the same for every non-group node below it.
  std::string SelectedAddresses(const std::vector<uint32_t>& selected) const;

 private:
  struct TSpan {
    uint32_t offset = 0;
    uint32_t length = 0;
  };
  struct TNode {
    TSpan name;
    TSpan email;
    uint32_t parent = kNone;
    uint32_t row = 0;
    uint32_t firstChild = 0;  // into children_
    uint32_t childCount = 0;
    uint8_t kind = snkGroup;
    uint16_t depth = 0;
    bool expanded = true;
  };

  std::string_view Text(TSpan span) const { return std::string_view(texts_).substr(span.offset, span.length); }
  TSpan AddText(std::string_view text);
  void AppendAddress(uint32_t node, std::string& out) const;
  void FinishLinks();

  std::vector<TNode> nodes_;
  std::vector<uint32_t> children_;
  std::vector<uint32_t> contacts_;
  std::vector<TSpan> matchTexts_;  // parallel to contacts_
  // Parallel to contacts_: an earlier entry has the same name and address.
  std::vector<bool> repeated_;
  std::string texts_;
  int loadedContactCount_ = 0;
};

// `text` in upper case (ASCII quickly, other letters through Unicode rules).
std::string UpperText(std::string_view text);
