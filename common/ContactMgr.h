// The contact tree: per mail account, the company address book (department
// folders holding colleagues) and the personal address book, kept in memory
// and in "contacts.xml" of the data folder. The sync engine puts what the
// server sends here; the contact selector reads it; observers (the Outlook
// view) hear of every change.
//
// Every operation holds the manager's lock for its whole run, observers
// included, so an observer must not wait for another thread that waits for
// the manager. Lock order of the program: sync state store, then this tree,
// then the Outlook view.
//
// Lookups are indexed: each account keeps a map from server id to its nodes,
// and every node carries its parent, so adding, deleting or modifying one item
// costs O(log n) (plus the nodes touched), not a walk of the tree. The order
// results come in is still the depth-first pre-order of the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Interface.h"

namespace pugi {
class xml_node;
}

enum TContactKind : uint8_t { ckRoot = 0, ckAccount = 1, ckFolder = 2, ckContact = 3 };

enum TContactOperation { coAdded = 0, coDeleted = 1, coModified = 2 };

// Server ids of the two kind folders.
constexpr const char* kCompanyFolderId = "PTY_0";
constexpr const char* kPersonalFolderId = "0";

class TContactMgr;

// One node of the tree; created and freed only by TContactMgr. Children keep
// their insertion order. Read it only while holding the manager's lock.
class TContactRec {
 public:
  TContactRec(const TContactRec&) = delete;
  TContactRec& operator=(const TContactRec&) = delete;

  TContactKind kind = ckRoot;
  std::string parentID;
  std::string serverID;
  std::string name;
  std::string email;

  TContactRec* Parent() const { return parent_; }
  TContactRec* FirstChild() const { return firstChild_; }
  TContactRec* NextSibling() const { return next_; }
  size_t ChildCount() const { return childCount_; }
  // The children in order (a copy of the pointers).
  std::vector<TContactRec*> Children() const;

 private:
  friend class TContactMgr;
  explicit TContactRec(TContactKind k) : kind(k) {}
  ~TContactRec() = default;

  TContactRec* parent_ = nullptr;
  TContactRec* firstChild_ = nullptr;
  TContactRec* lastChild_ = nullptr;
  TContactRec* prev_ = nullptr;
  TContactRec* next_ = nullptr;
  size_t childCount_ = 0;
  // Creation order; siblings are appended, so it orders them.
  uint64_t seq_ = 0;
};

// The nodes of one server id, in pre-order. Nearly every id names one node,
// so that one is held in the word itself and a heap list is made only for
// ids filed in several places (a colleague in two departments): with a
// hundred thousand ids this keeps a few megabytes off the heap.
class TContactNodeSlot {
 public:
  TContactNodeSlot() = default;
  TContactNodeSlot(TContactNodeSlot&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
  TContactNodeSlot& operator=(TContactNodeSlot&& other) noexcept;
  TContactNodeSlot(const TContactNodeSlot&) = delete;
  TContactNodeSlot& operator=(const TContactNodeSlot&) = delete;
  ~TContactNodeSlot() { delete Many(); }

  TContactRec* const* begin() const;
  TContactRec* const* end() const;
  bool empty() const { return begin() == end(); }
  // Inserts `node` before the first entry that `before(node, entry)` puts
  // after it, scanning from the end (new nodes are nearly always last).
  void Insert(TContactRec* node, bool (*before)(const TContactRec*, const TContactRec*));
  void Remove(TContactRec* node);

 private:
  // 0: empty; a node pointer (bit 0 clear); or a list pointer with bit 0 set.
  std::vector<TContactRec*>* Many() const {
    return (bits_ & 1) ? reinterpret_cast<std::vector<TContactRec*>*>(bits_ & ~uintptr_t(1)) : nullptr;
  }
  uintptr_t bits_ = 0;
};

// Told of every change of the tree, with the manager's lock held.
class IContactObserver : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{3C1F6E8A-92B4-4D7E-A1C3-5B7D2E9F4A60}");
  virtual void AccountAdded(const std::string& account) = 0;
  virtual void AccountDone(const std::string& account) = 0;
  virtual void AccountReset(const std::string& account) = 0;
  virtual void ItemChanged(const std::string& account, TContactRec* node, TContactOperation operation) = 0;
};

// State that belongs with the tree and is kept in its file (the CardDAV
// server's change log): written inside the "Contacts" element at every save
// and read back after a load, both with the manager's lock held, so the file
// always holds the tree and its companion from the same moment.
class ITreeCompanion {
 public:
  virtual ~ITreeCompanion() = default;
  // Appends the companion's own elements to `contacts`.
  virtual void SaveWith(pugi::xml_node contacts) = 0;
  // After a load: `contacts` is the file's "Contacts" element, or empty when
  // there was no readable file.
  virtual void LoadedWith(pugi::xml_node contacts) = 0;
};

class TContactMgr {
 public:
  // `fileName` empty: "contacts.xml" in the data folder.
  explicit TContactMgr(std::string fileName = "");
  ~TContactMgr();
  TContactMgr(const TContactMgr&) = delete;
  TContactMgr& operator=(const TContactMgr&) = delete;

  const std::string& GetFileName() const { return fileName_; }

  // Where the Outlook account list comes from. The source fills the list and
  // answers false when no Outlook profile exists. Without a source, while it
  // answers false, or while it lists no account (a mail program the profile
  // cannot read counts as none), every account of the file is kept at load.
  void SetOutlookAccountSource(std::function<bool(std::vector<std::string>&)> source);
  // The accounts the program holds a password for: each keeps its book at
  // load whatever the mail profile lists.
  void SetHeldAccountSource(std::function<std::vector<std::string>()> source);
  // The service's consumer mail domains ("ConsumerDomains", split).
  void SetConsumerDomains(std::vector<std::string> domains);
  // For readers that share the file with the tray program (the address-book
  // helper library): loading leaves a damaged file where it is, and saving
  // or deleting the file is refused.
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }

  // GetOLAccounts, then parses the file when it exists; true when a
  // "Contacts" element was found. A file that exists but cannot be parsed is
  // renamed to "contacts.xml.bad" and FileWasDamaged() then answers true.
  bool LoadContacts();
  // Writes the whole tree (temporary file, rename). False plus a log line on failure.
  bool SaveContacts();
  // Deletes the file; the tree in memory stays.
  void DeleteContactsFile();
  // True when the last load found the file but could not read it.
  bool FileWasDamaged() const { return fileDamaged_; }
  // The accounts the last load left out ("InvalidAcc:"): their books must
  // come whole with the next sync, so their sync keys have to go.
  std::vector<std::string> DroppedAccounts();

  void GetOLAccounts();
  bool IsValidAccount(const std::string& name);

  // The root, created when missing.
  TContactRec* GetRoot();
  void AddObserver(TRefPtr<IContactObserver> observer);
  // Not owned; must outlive the manager or be taken away (null) first.
  void SetCompanion(ITreeCompanion* companion);

  void AddAccount(const std::string& account);
  void EndAccountUpdate(const std::string& account);
  // Both answer the node that now holds the item, or null when nothing was
  // added. An item whose server id already sits under the same parent
  // replaces that node in place (its children stay), so an item the server
  // sends twice is never doubled.
  TContactRec* AddFolder(const std::string& account, const std::string& serverID, bool company,
                         const std::string& parentID, const std::string& name);
  TContactRec* AddContact(const std::string& account, const std::string& serverID, bool company,
                          const std::string& email, const std::string& name, const std::string& parentID);
  // Removes every node of the id with its subtree; observers hear of each
  // removed node, the deepest first, each while the others are still there.
  bool DeleteContactItem(const std::string& account, const std::string& serverID);
  bool ModifyContactItem(const std::string& account, const std::string& serverID, const std::string& email,
                         const std::string& name);
  void ResetAccount(const std::string& account);
  // After a book was downloaded whole: removes every folder and contact of
  // the account's company (or personal) book that is not in `keep`, unless a
  // kept node sits below it. Observers hear of each removed node, members of
  // a removed department included. Answers how many nodes were removed
  // (subtrees count once).
  int RemoveNodesNotIn(const std::string& account, bool company, const std::unordered_set<const TContactRec*>& keep);
  TContactRec* FindAccount(const std::string& name);
  // Every node of `subtree` (itself included) whose server id equals
  // `serverID`, in depth-first pre-order.
  std::vector<TContactRec*> FindContactItems(const std::string& serverID, TContactRec* subtree);
  // The first such node, or null.
  TContactRec* FindByServerId(const std::string& serverID, TContactRec* subtree);
  int GetLoadedContactCount();
  // The people in every account's books: each account's contacts counted
  // once however many departments list them (folders are not people).
  int CountPeople();
  bool IsKnownServerId(const std::string& serverID);
  static uint64_t CreationOrder(const TContactRec* rec) { return rec->seq_; }

  // Holds the manager's lock while alive, for readers of the tree.
  std::unique_lock<std::recursive_mutex> LockTree() { return std::unique_lock<std::recursive_mutex>(lock_); }

 private:
  using TIdIndex = std::unordered_map<std::string, TContactNodeSlot>;

  TContactRec* NewRec(TContactKind kind);
  void AppendChild(TContactRec* parent, TContactRec* child);
  void Detach(TContactRec* node);
  void FreeTree(TContactRec* node);
  TContactRec* AccountOf(TContactRec* node) const;
  void IndexNode(TContactRec* node);
  void UnindexSubtree(TContactRec* node);
  // True when `serverID` was ever read or added (see retiredServerIds_).
  bool IsKnownLocked(const std::string& serverID) const;
  // Keeps a node's id known when no index holds it.
  void RememberUnindexed(const TContactRec* node);
  TContactRec* AddContactItem(const std::string& account, const std::string& serverID, bool company,
                              TContactKind kind, const std::string& email, const std::string& name,
                              const std::string& parentID);
  TContactRec* GetKindFolder(TContactRec* accNode, bool company);
  TContactRec* FindKindFolder(TContactRec* accNode, bool company);
  void DeleteContactRec(TContactRec* node);
  // Removes `top` with its subtree, telling observers of every node.
  void RemoveTelling(const std::string& account, TContactRec* top);
  void ClearTree();
  void NotifyItem(const std::string& account, TContactRec* node, TContactOperation operation);
  bool SaveLocked();

  std::string fileName_;
  std::recursive_mutex lock_;
  TContactRec* root_ = nullptr;
  uint64_t nextSeq_ = 1;
  std::vector<TRefPtr<IContactObserver>> observers_;
  ITreeCompanion* companion_ = nullptr;
  // Server ids once known that sit in no index now (their nodes were
  // removed, or read under an account left out at load). With the indexes
  // they make the known-server-id list, which never forgets an id, without
  // a second copy of every live id.
  std::unordered_set<std::string> retiredServerIds_;
  std::vector<std::string> olAccounts_;
  bool olProfileExists_ = false;
  std::function<bool(std::vector<std::string>&)> olAccountSource_;
  std::vector<std::string> heldAccounts_;
  std::function<std::vector<std::string>()> heldAccountSource_;
  std::vector<std::string> droppedAccounts_;
  std::vector<std::string> consumerDomains_;
  // Server id -> nodes, per account node.
  std::unordered_map<TContactRec*, TIdIndex> indexes_;
  int loadedContactCount_ = 0;
  bool fileDamaged_ = false;
  bool readOnly_ = false;
};

// True when `a` comes before `b` in depth-first pre-order (both in one tree).
bool PreOrderBefore(const TContactRec* a, const TContactRec* b);
