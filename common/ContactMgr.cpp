/*
 * Keeps the contact tree in memory (a root, accounts directly under it, folders and contacts
 * below), loads it from and saves it to an XML file, and tells registered observers about changes.
 * Nodes are linked through parent, first, last, previous and next pointers, and NewRec gives each
 * one a rising sequence number that fixes sibling order. For each account, an index maps server
 * ids to the nodes carrying them, in pre-order. retiredServerIds_ keeps ids that were seen but are
 * no longer indexed, so "known" covers both. Public methods take the recursive lock; the internal
 * helpers expect it to be held.
 */
#include "ContactMgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <pugixml.hpp>
#include <sstream>

#include "IniFile.h"
#include "Language.h"
#include "LogFile.h"
#include "StringUtils.h"
#include "TavrinPath.h"

namespace {

// The section name used for every language-text lookup in this file (root title, kind-folder
// titles).
const char* const kMgrSection = "TContactMgr";
// Parent ids this long are real department ids; shorter ones ("PTY_" and one
// digit) name the top of the company book.
constexpr size_t kLongParentId = 6;

// Loops because write may accept fewer bytes than asked. EINTR is retried, while a zero or failed
// write gives false.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes through a temporary file in the same folder and a rename, so a
// reader (TavrinBook) or a crash never sees half a file.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  // folder is "." when there is no slash and "/" for a file at the top. The temporary name is
  // ".name.XXXXXX" beside the file, which keeps the rename within one folder:
  // "/home/u/contacts.xml" gives folder "/home/u" and "/home/u/.contacts.xml.XXXXXX".
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." +
                    path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The replacement keeps the permission bits of the file it replaces; a new file gets 0600.
  struct stat st {};
  ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600);
  bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  // On any failure the temporary file is removed and the old file stays untouched.
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The folder is flushed so the rename itself survives a crash. A failure here is ignored because
  // the new file is already in place.
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return true;
}

// The root and any other kind get no element name; AddChildNodes then skips them and their
// subtrees.
const char* ElementName(TContactKind kind) {
  switch (kind) {
    case ckAccount: return "Account";
    case ckFolder: return "Folder";
    case ckContact: return "Contact";
    default: return nullptr;
  }
}

void SetNodeProp(pugi::xml_node element, const TContactRec* rec) {
  // Empty fields are left out. The loader leaves absent attributes empty, so a save followed by a
  // load gives the same fields.
  if (!rec->name.empty()) element.append_attribute("name") = rec->name.c_str();
  if (!rec->email.empty()) element.append_attribute("email") = rec->email.c_str();
  if (!rec->serverID.empty()) element.append_attribute("serverID") = rec->serverID.c_str();
  if (!rec->parentID.empty()) element.append_attribute("parentID") = rec->parentID.c_str();
}

// Iterative like the loader, so a deep tree cannot exhaust the stack.
void AddChildNodes(pugi::xml_node element, const TContactRec* rec) {
  struct TPending {
    pugi::xml_node element;
    const TContactRec* child;  // the next child of the node to write
  };
  // Each stack entry remembers which child of its element comes next. A node's children are
  // written before its next sibling, which gives document order.
  std::vector<TPending> stack{{element, rec->FirstChild()}};
  while (!stack.empty()) {
    TPending& top = stack.back();
    const TContactRec* child = top.child;
    if (!child) {
      stack.pop_back();
      continue;
    }
    // Advanced before descending, so returning to this entry continues with the next sibling.
    top.child = child->NextSibling();
    const char* tag = ElementName(child->kind);
    if (!tag) continue;
    pugi::xml_node sub = top.element.append_child(tag);
    SetNodeProp(sub, child);
    if (child->FirstChild()) stack.push_back({sub, child->FirstChild()});
  }
}

void ReadNodeProps(pugi::xml_node element, TContactRec* rec) {
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    std::string n = a.name();
    // Attribute names match ignoring ASCII case and unknown ones are ignored. If an attribute
    // repeats in different case, the last one wins.
    if (SameTextAscii(n, "name")) rec->name = a.value();
    else if (SameTextAscii(n, "email")) rec->email = a.value();
    else if (SameTextAscii(n, "serverID")) rec->serverID = a.value();
    else if (SameTextAscii(n, "parentID")) rec->parentID = a.value();
  }
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) { return SameTextAscii(a, b); }

}  // namespace

// Children come back in sibling order. The count kept by AppendChild and Detach sizes the reserve.
std::vector<TContactRec*> TContactRec::Children() const {
  std::vector<TContactRec*> out;
  out.reserve(childCount_);
  for (TContactRec* c = firstChild_; c; c = c->next_) out.push_back(c);
  return out;
}

// A strict order that is false for a node against itself. For example, for root→A→X against
// root→B, the paths differ at A versus B, so whichever of A and B was created first decides,
// whatever the depth of X.
bool PreOrderBefore(const TContactRec* a, const TContactRec* b) {
  if (a == b) return false;
  // Paths from the root; the first differing step decides by sibling order.
  std::vector<const TContactRec*> pa, pb;
  for (const TContactRec* n = a; n; n = n->Parent()) pa.push_back(n);
  for (const TContactRec* n = b; n; n = n->Parent()) pb.push_back(n);
  auto ia = pa.rbegin(), ib = pb.rbegin();
  // Skips the shared part of the two paths, starting from the root.
  while (ia != pa.rend() && ib != pb.rend() && *ia == *ib) {
    ++ia;
    ++ib;
  }
  if (ia == pa.rend()) return true;   // a is an ancestor of b
  if (ib == pb.rend()) return false;  // b is an ancestor of a
  // Siblings under the same parent: children are only ever appended, so the
  // one created first comes first.
  return TContactMgr::CreationOrder(*ia) < TContactMgr::CreationOrder(*ib);
}

// An empty file name selects "contacts.xml" in the data folder.
TContactMgr::TContactMgr(std::string fileName) : fileName_(std::move(fileName)) {
  if (fileName_.empty()) fileName_ = GetDataDir() + "contacts.xml";
}

// The tree is freed and the observer references dropped under the lock, so no other thread sees a
// half-freed tree through this object.
TContactMgr::~TContactMgr() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  ClearTree();
  observers_.clear();
}

void TContactMgr::SetOutlookAccountSource(std::function<bool(std::vector<std::string>&)> source) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  olAccountSource_ = std::move(source);
}

void TContactMgr::SetHeldAccountSource(std::function<std::vector<std::string>()> source) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  heldAccountSource_ = std::move(source);
}

std::vector<std::string> TContactMgr::DroppedAccounts() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return droppedAccounts_;
}

void TContactMgr::SetConsumerDomains(std::vector<std::string> domains) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  consumerDomains_ = std::move(domains);
}

TContactRec* TContactMgr::NewRec(TContactKind kind) {
  TContactRec* rec = new TContactRec(kind);
  // seq_ only rises, so a later node always has a larger CreationOrder. PreOrderBefore depends on
  // this for siblings, which is valid only because children are appended, never inserted.
  rec->seq_ = nextSeq_++;
  return rec;
}

// Appends at the end without unlinking from any previous parent, so the child must be new or
// already detached.
void TContactMgr::AppendChild(TContactRec* parent, TContactRec* child) {
  child->parent_ = parent;
  child->prev_ = parent->lastChild_;
  child->next_ = nullptr;
  if (parent->lastChild_) parent->lastChild_->next_ = child;
  else parent->firstChild_ = child;
  parent->lastChild_ = child;
  ++parent->childCount_;
}

// Does nothing for a node without a parent. The links are cleared so the node can be freed or
// attached again.
void TContactMgr::Detach(TContactRec* node) {
  TContactRec* parent = node->parent_;
  if (!parent) return;
  if (node->prev_) node->prev_->next_ = node->next_;
  else parent->firstChild_ = node->next_;
  if (node->next_) node->next_->prev_ = node->prev_;
  else parent->lastChild_ = node->prev_;
  --parent->childCount_;
  node->parent_ = node->prev_ = node->next_ = nullptr;
}

// Frees the node and all its descendants, but neither detaches nor unindexes them;
// DeleteContactRec does those steps first.
void TContactMgr::FreeTree(TContactRec* node) {
  // Iterative, so a deep file cannot exhaust the stack.
  std::vector<TContactRec*> pending{node};
  while (!pending.empty()) {
    TContactRec* n = pending.back();
    pending.pop_back();
    // The children are collected before n is deleted because their links are read from n.
    for (TContactRec* c = n->firstChild_; c; c = c->next_) pending.push_back(c);
    delete n;
  }
}

// Climbs to the account that sits directly under root_. An account node yields itself; the root,
// or a node in a subtree not linked under root_ (such as the orphans during a load), yields null.
TContactRec* TContactMgr::AccountOf(TContactRec* node) const {
  for (TContactRec* n = node; n; n = n->parent_)
    if (n->kind == ckAccount && n->parent_ == root_) return n;
  return nullptr;
}

// A slot holds nothing (0), one node pointer inline, or a vector pointer tagged with low bit 1.
// Move assignment frees this slot's own vector before taking over the other's bits.
TContactNodeSlot& TContactNodeSlot::operator=(TContactNodeSlot&& other) noexcept {
  if (this != &other) {
    delete Many();
    bits_ = other.bits_;
    other.bits_ = 0;
  }
  return *this;
}

TContactRec* const* TContactNodeSlot::begin() const {
  if (auto* many = Many()) return many->data();
  return reinterpret_cast<TContactRec* const*>(&bits_);
}

TContactRec* const* TContactNodeSlot::end() const {
  if (auto* many = Many()) return many->data() + many->size();
  // In the inline form bits_ itself is the single pointer, so the range holds one element or, when
  // bits_ is 0, none.
  return reinterpret_cast<TContactRec* const*>(&bits_) + (bits_ ? 1 : 0);
}

void TContactNodeSlot::Insert(TContactRec* node, bool (*before)(const TContactRec*, const TContactRec*)) {
  // Both types are aligned to more than one byte, so their real pointers have a 0 low bit and the
  // bit can mark the vector form.
  static_assert(alignof(TContactRec) > 1 && alignof(std::vector<TContactRec*>) > 1);
  if (!bits_) {
    bits_ = reinterpret_cast<uintptr_t>(node);
    return;
  }
  auto* many = Many();
  if (!many) {
    many = new std::vector<TContactRec*>{reinterpret_cast<TContactRec*>(bits_)};
    bits_ = reinterpret_cast<uintptr_t>(many) | 1;
  }
  // Inserts from the back, moving left while the node belongs before its neighbour. Loads create
  // nodes in document order, so the node usually goes straight to the end.
  auto at = many->end();
  while (at != many->begin() && before(node, *(at - 1))) --at;
  many->insert(at, node);
}

void TContactNodeSlot::Remove(TContactRec* node) {
  auto* many = Many();
  if (!many) {
    if (bits_ == reinterpret_cast<uintptr_t>(node)) bits_ = 0;
    return;
  }
  many->erase(std::remove(many->begin(), many->end(), node), many->end());
  // The vector is kept only while it holds two or more nodes.
  if (many->size() > 1) return;
  // Back to the inline form (or empty), as if the list had never grown.
  bits_ = many->empty() ? 0 : reinterpret_cast<uintptr_t>(many->front());
  delete many;
}

void TContactMgr::IndexNode(TContactRec* node) {
  // Nodes without a server id are not indexed, and neither are accounts or nodes outside any
  // account.
  if (node->serverID.empty()) return;
  TContactRec* acc = AccountOf(node);
  if (!acc || acc == node) return;
  // Each slot stays in pre-order.
  indexes_[acc][node->serverID].Insert(node, PreOrderBefore);
}

bool TContactMgr::IsKnownLocked(const std::string& serverID) const {
  // An id counts as known when it is retired or present in any account's index; each index is
  // searched in turn.
  if (retiredServerIds_.count(serverID)) return true;
  for (const auto& [acc, index] : indexes_)
    if (index.count(serverID)) return true;
  return false;
}

void TContactMgr::RememberUnindexed(const TContactRec* node) {
  // Puts the server id of an account node, or of a node under no account, in the retired set,
  // because IndexNode never indexes such nodes.
  if (node->serverID.empty()) return;
  TContactRec* acc = AccountOf(const_cast<TContactRec*>(node));
  if (!acc || acc == node) retiredServerIds_.insert(node->serverID);
}

void TContactMgr::UnindexSubtree(TContactRec* node) {
  TContactRec* acc = AccountOf(node);
  if (!acc) return;
  // Removing an account drops its whole index, but each id in it stays known as retired.
  if (acc == node) {
    auto it = indexes_.find(acc);
    if (it != indexes_.end())
      for (const auto& [serverID, nodes] : it->second) retiredServerIds_.insert(serverID);
    indexes_.erase(acc);
    return;
  }
  auto it = indexes_.find(acc);
  if (it == indexes_.end()) return;
  TIdIndex& index = it->second;
  std::vector<TContactRec*> pending{node};
  while (!pending.empty()) {
    TContactRec* n = pending.back();
    pending.pop_back();
    for (TContactRec* c = n->firstChild_; c; c = c->next_) pending.push_back(c);
    // A slot that becomes empty is erased and its id retired. An id still carried by another node
    // in the account stays indexed.
    if (n->serverID.empty()) continue;
    auto slot = index.find(n->serverID);
    if (slot == index.end()) continue;
    TContactNodeSlot& nodes = slot->second;
    nodes.Remove(n);
    if (!nodes.empty()) continue;
    retiredServerIds_.insert(n->serverID);
    index.erase(slot);
  }
}

void TContactMgr::ClearTree() {
  // The known-server-id list outlives the tree it was filled from.
  for (const auto& [acc, index] : indexes_)
    for (const auto& [serverID, nodes] : index) retiredServerIds_.insert(serverID);
  if (root_) FreeTree(root_);
  root_ = nullptr;
  indexes_.clear();
}

TContactRec* TContactMgr::GetRoot() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Created on first use with the translated title, so callers never get a null root.
  if (!root_) {
    root_ = NewRec(ckRoot);
    root_->name = GetLangTextRaw(kMgrSection, "AddrTitle");
  }
  return root_;
}

void TContactMgr::AddObserver(TRefPtr<IContactObserver> observer) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (observer) observers_.push_back(std::move(observer));
}

void TContactMgr::SetCompanion(ITreeCompanion* companion) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  companion_ = companion;
}

void TContactMgr::GetOLAccounts() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  olAccounts_.clear();
  olProfileExists_ = false;
  // A missing source, or one that returns false, means no profile: LoadContacts then drops no
  // account.
  if (olAccountSource_) olProfileExists_ = olAccountSource_(olAccounts_);
  // A profile that lists nothing says nothing about which accounts exist
  // (another mail program, one installed where it is not looked for).
  if (olProfileExists_ && olAccounts_.empty()) {
    LogInfo("GetOLAccounts: the mail profile lists no account, every account is kept");
    olProfileExists_ = false;
  }
  // The held accounts are replaced on every call and are empty when no source is set.
  heldAccounts_ = heldAccountSource_ ? heldAccountSource_() : std::vector<std::string>();
}

bool TContactMgr::IsValidAccount(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A name without "@" is also tried with each consumer domain: "12345" with domains d1 and d2
  // tries "12345", "12345@d1" and "12345@d2". Matching ignores ASCII case, and either list can
  // confirm the name.
  std::vector<std::string> candidates{name};
  if (name.find('@') == std::string::npos)
    for (const std::string& domain : consumerDomains_) candidates.push_back(name + "@" + domain);
  for (const std::vector<std::string>* list : {&olAccounts_, &heldAccounts_})
    for (const std::string& candidate : candidates)
      for (const std::string& account : *list)
        if (EqualsIgnoreCase(candidate, account)) return true;
  return false;
}

bool TContactMgr::LoadContacts() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  GetOLAccounts();
  fileDamaged_ = false;
  loadedContactCount_ = 0;
  droppedAccounts_.clear();
  struct stat st {};
  // A missing file leaves the current tree as it was; the companion is told with an empty node and
  // the result is false.
  if (::stat(fileName_.c_str(), &st) != 0) {
    if (companion_) companion_->LoadedWith(pugi::xml_node());
    return false;
  }

  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_file(fileName_.c_str());
  pugi::xml_node top;
  if (parsed) {
    // When several "Contacts" elements sit at the top, the last one is used.
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
      if (n.type() == pugi::node_element && SameTextAscii(n.name(), "Contacts")) top = n;
  }
  if (!top) {
    if (companion_) companion_->LoadedWith(pugi::xml_node());
    // Kept aside: the next save must not destroy what may still be rescued.
    fileDamaged_ = true;
    // A read-only manager leaves the damaged file where it is and only reports it.
    if (readOnly_) {
      LogError("LoadContacts: " + fileName_ + " cannot be read (" + parsed.description() + ")");
      return false;
    }
    LogError("LoadContacts: " + fileName_ + " cannot be read (" + parsed.description() + "), kept as .bad");
    std::string bad = fileName_ + ".bad";
    if (::rename(fileName_.c_str(), bad.c_str()) != 0) LogError("LoadContacts: cannot rename to " + bad);
    return false;
  }

  // The old tree is freed only once the new file has parsed, and ClearTree retires its ids.
  ClearTree();
  root_ = NewRec(ckRoot);
  ReadNodeProps(top, root_);
  if (root_->name.empty()) root_->name = GetLangTextRaw(kMgrSection, "AddrTitle");

  // Accounts are dropped only when an Outlook profile says which exist.
  bool checkAccounts = olProfileExists_;
  struct TPending {
    pugi::xml_node element;
    TContactRec* parent;  // null: read but kept out of the tree
  };
  std::vector<TPending> stack;
  // Siblings are pushed in reverse so they are popped in document order. Nodes are therefore
  // created in pre-order, which keeps sibling sequence numbers and index slots consistent.
  for (pugi::xml_node n = top.last_child(); n; n = n.previous_sibling()) stack.push_back({n, root_});
  std::vector<TContactRec*> orphans;  // read under a dropped account, freed at the end
  while (!stack.empty()) {
    TPending item = stack.back();
    stack.pop_back();
    if (item.element.type() != pugi::node_element) continue;
    std::string tag = item.element.name();
    TContactKind kind;
    if (SameTextAscii(tag, "Account")) kind = ckAccount;
    else if (SameTextAscii(tag, "Folder")) kind = ckFolder;
    else if (SameTextAscii(tag, "Contact")) kind = ckContact;
    else continue;
    // Accounts only under the root, folders and contacts only under an account or folder.
    bool underRoot = item.parent == root_;
    // An element in the wrong place is skipped together with its subtree. The check is left out
    // for orphans, whose parent is null.
    if (item.parent && (kind == ckAccount) != underRoot) continue;
    if (item.parent && item.parent->kind == ckContact) continue;

    TContactRec* rec = NewRec(kind);
    ReadNodeProps(item.element, rec);
    TContactRec* placed = item.parent;
    // A dropped account is still read, with its children read as orphans, so the ids beneath it
    // can be retired and nothing of it reaches the tree.
    if (kind == ckAccount && checkAccounts && !IsValidAccount(rec->name)) {
      LogInfo(Format("InvalidAcc:%s", rec->name.c_str()));
      droppedAccounts_.push_back(rec->name);
      placed = nullptr;
    }
    if (placed) {
      AppendChild(placed, rec);
      IndexNode(rec);
      RememberUnindexed(rec);
      if (kind == ckContact) ++loadedContactCount_;
    } else {
      // Ids read under a dropped account stay known, so AddContactItem still accepts them as
      // parent ids.
      if (!rec->serverID.empty()) retiredServerIds_.insert(rec->serverID);
      orphans.push_back(rec);
    }
    TContactRec* childParent = placed ? rec : nullptr;
    for (pugi::xml_node c = item.element.last_child(); c; c = c.previous_sibling())
      stack.push_back({c, childParent});
  }
  // Orphans were never linked to each other or to the tree, so deleting each one alone frees them
  // all.
  for (TContactRec* rec : orphans) delete rec;
  if (companion_) companion_->LoadedWith(top);
  return true;
}

bool TContactMgr::SaveContacts() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return SaveLocked();
}

// Expects the lock to be held; SaveContacts and ResetAccount call it under the lock.
bool TContactMgr::SaveLocked() {
  if (readOnly_) {
    LogError("SaveContacts: " + fileName_ + " is opened read-only");
    return false;
  }
  pugi::xml_document doc;
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node top = doc.append_child("Contacts");
  // GetRoot creates an empty root if none exists, so saving before any load writes an empty
  // "Contacts" element.
  TContactRec* root = GetRoot();
  SetNodeProp(top, root);
  AddChildNodes(top, root);
  // The companion adds its own content to the top element before serialisation.
  if (companion_) companion_->SaveWith(top);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  // The folder part is created first. It keeps its trailing slash and is empty for a bare file
  // name.
  ForceDirs(fileName_.substr(0, fileName_.rfind('/') + 1));
  if (!ReplaceFile(fileName_, out.str())) {
    LogError("SaveContacts: cannot write " + fileName_);
    return false;
  }
  return true;
}

void TContactMgr::DeleteContactsFile() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (readOnly_) return;
  // A file that is already missing is not reported as an error.
  if (::unlink(fileName_.c_str()) != 0 && errno != ENOENT) LogError("DeleteContactsFile: " + fileName_);
}

TContactRec* TContactMgr::FindAccount(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!root_) {
    LogInfo("FindAccount: FContacts = nil");
    return nullptr;
  }
  // Only the root's direct children are compared, and the names must match exactly, case included.
  for (TContactRec* c = root_->firstChild_; c; c = c->next_)
    if (c->name == name) return c;
  return nullptr;
}

void TContactMgr::AddAccount(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  GetRoot();
  // Observers are told even when the account already existed.
  if (!FindAccount(account)) {
    TContactRec* rec = NewRec(ckAccount);
    rec->name = account;
    AppendChild(root_, rec);
  }
  for (auto& observer : observers_) observer->AccountAdded(account);
}

void TContactMgr::EndAccountUpdate(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (auto& observer : observers_) observer->AccountDone(account);
}

std::vector<TContactRec*> TContactMgr::FindContactItems(const std::string& serverID, TContactRec* subtree) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::vector<TContactRec*> out;
  if (!subtree) return out;
  // The subtree node itself is included when its id matches, even though it is not in any index
  // (for example an account).
  if (subtree->serverID == serverID) out.push_back(subtree);
  auto collect = [&](TContactRec* acc) {
    auto it = indexes_.find(acc);
    if (it == indexes_.end()) return;
    auto slot = it->second.find(serverID);
    if (slot == it->second.end()) return;
    for (TContactRec* n : slot->second) {
      if (n == subtree) continue;
      // When the subtree is the account, every indexed node qualifies; otherwise a node qualifies
      // only if the subtree is one of its ancestors.
      if (acc == subtree) {
        out.push_back(n);
        continue;
      }
      for (TContactRec* p = n->parent_; p; p = p->parent_)
        if (p == subtree) {
          out.push_back(n);
          break;
        }
    }
  };
  // For the root, each account's own id is checked and then its index, so results come account by
  // account, each in pre-order.
  if (subtree == root_) {
    for (TContactRec* acc = root_->firstChild_; acc; acc = acc->next_) {
      if (acc->serverID == serverID) out.push_back(acc);
      collect(acc);
    }
  } else if (TContactRec* acc = AccountOf(subtree)) {
    collect(acc);
  }
  return out;
}

TContactRec* TContactMgr::FindByServerId(const std::string& serverID, TContactRec* subtree) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!subtree) return nullptr;
  if (subtree->serverID == serverID) return subtree;
  if (subtree == root_) {
    for (TContactRec* acc = root_->firstChild_; acc; acc = acc->next_) {
      if (TContactRec* found = FindByServerId(serverID, acc)) return found;
    }
    return nullptr;
  }
  TContactRec* acc = AccountOf(subtree);
  if (!acc) return nullptr;
  auto it = indexes_.find(acc);
  if (it == indexes_.end()) return nullptr;
  auto slot = it->second.find(serverID);
  if (slot == it->second.end()) return nullptr;
  for (TContactRec* n : slot->second) {
    // Slots are kept in pre-order, so the first node that qualifies is the earliest one in
    // document order.
    if (acc == subtree) return n;
    for (TContactRec* p = n->parent_; p; p = p->parent_)
      if (p == subtree) return n;
  }
  return nullptr;
}

TContactRec* TContactMgr::FindKindFolder(TContactRec* accNode, bool company) {
  // The kind folder is found by its translated title, not by its server id.
  std::string title = GetLangTextRaw(kMgrSection, company ? "AddrBiz" : "AddrPersonal");
  for (TContactRec* c = accNode->firstChild_; c; c = c->next_)
    if (c->name == title) return c;
  return nullptr;
}

TContactRec* TContactMgr::GetKindFolder(TContactRec* accNode, bool company) {
  if (!accNode) {
    LogInfo("GetKindFolder: accNode = nil");
    return nullptr;
  }
  if (TContactRec* found = FindKindFolder(accNode, company)) return found;
  TContactRec* folder = NewRec(ckFolder);
  folder->name = GetLangTextRaw(kMgrSection, company ? "AddrBiz" : "AddrPersonal");
  // A new kind folder gets its fixed id and is indexed, so later items can name it as their
  // parent.
  folder->serverID = company ? kCompanyFolderId : kPersonalFolderId;
  AppendChild(accNode, folder);
  IndexNode(folder);
  return folder;
}

TContactRec* TContactMgr::AddContactItem(const std::string& account, const std::string& serverID, bool company,
                                         TContactKind kind, const std::string& email, const std::string& name,
                                         const std::string& parentID) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // A long parent id that was never seen refuses the item. Short ids pass this check and, when not
  // found, fall back to the kind folder below.
  if (parentID.size() >= kLongParentId && !IsKnownLocked(parentID)) {
    LogError("AddContactItem: Filter nodes with invalid parent");
    return nullptr;
  }
  // With an empty account the parent is searched in the whole tree, and no kind folder is used as
  // a fallback.
  TContactRec* scope = account.empty() ? GetRoot() : FindAccount(account);
  TContactRec* parent = scope ? FindByServerId(parentID, scope) : nullptr;
  // A parent id that is not found files the item under the account's personal or company folder,
  // which is created if needed.
  if (!parent) parent = account.empty() ? nullptr : GetKindFolder(scope, company);
  if (!parent) {
    LogError("AddContactItem: parentRec = nil");
    return nullptr;
  }
  if (TContactRec* acc = serverID.empty() ? nullptr : AccountOf(parent)) {
    // The same item under the same parent again (a sync repeated after a
    // crash or after its state was lost): the node is updated, not doubled.
    auto index = indexes_.find(acc);
    auto slot = index == indexes_.end() ? TIdIndex::iterator() : index->second.find(serverID);
    if (index != indexes_.end() && slot != index->second.end()) {
      for (TContactRec* existing : slot->second) {
        // Only a node with the same parent and kind counts as the same item; the same id elsewhere
        // gets a new node. parentID is refreshed quietly, and observers hear only of a change in
        // name or email.
        if (existing->parent_ != parent || existing->kind != kind) continue;
        existing->parentID = parentID;
        if (existing->name != name || existing->email != email) {
          existing->name = name;
          existing->email = email;
          NotifyItem(account, existing, coModified);
        }
        return existing;
      }
    }
  }
  TContactRec* rec = NewRec(kind);
  rec->serverID = serverID;
  rec->parentID = parentID;
  rec->name = name;
  rec->email = email;
  AppendChild(parent, rec);
  IndexNode(rec);
  // When the parent lies in no account (for example the root itself), the item is not indexed, but
  // its id still becomes known.
  RememberUnindexed(rec);
  NotifyItem(account, rec, coAdded);
  return rec;
}

TContactRec* TContactMgr::AddFolder(const std::string& account, const std::string& serverID, bool company,
                                    const std::string& parentID, const std::string& name) {
  return AddContactItem(account, serverID, company, ckFolder, "", name, parentID);
}

TContactRec* TContactMgr::AddContact(const std::string& account, const std::string& serverID, bool company,
                                     const std::string& email, const std::string& name, const std::string& parentID) {
  return AddContactItem(account, serverID, company, ckContact, email, name, parentID);
}

void TContactMgr::NotifyItem(const std::string& account, TContactRec* node, TContactOperation operation) {
  // Observers are called in the order they were added, with the lock held.
  for (auto& observer : observers_) observer->ItemChanged(account, node, operation);
}

void TContactMgr::DeleteContactRec(TContactRec* node) {
  // The node is detached from the node that really holds it, which also
  // covers items filed under a kind folder because their parent was unknown.
  UnindexSubtree(node);
  // Unindexed before detaching because AccountOf needs the node's parent links to find the
  // account.
  Detach(node);
  FreeTree(node);
}

bool TContactMgr::DeleteContactItem(const std::string& account, const std::string& serverID) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TContactRec* acc = FindAccount(account);
  if (!acc) {
    LogError("DeleteContactItem: acc = nil");
    return false;
  }
  std::vector<TContactRec*> found = FindContactItems(serverID, acc);
  // The results are in pre-order, so walking them backwards removes descendants before their
  // ancestors; an ancestor removed first would free nodes still waiting in the list.
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    TContactRec* node = *it;
    if (node == acc) continue;  // an account node is only removed by ResetAccount
    RemoveTelling(account, node);
  }
  return true;
}

bool TContactMgr::ModifyContactItem(const std::string& account, const std::string& serverID,
                                    const std::string& email, const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TContactRec* acc = FindAccount(account);
  if (!acc) {
    LogError("ModifyContactItem: acc = nil");
    return false;
  }
  for (TContactRec* node : FindContactItems(serverID, acc)) {
    node->name = name;
    node->email = email;
    NotifyItem(account, node, coModified);
  }
  return true;
}

void TContactMgr::ResetAccount(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // AddAccount makes sure the node exists and tells observers. The whole account node is then
  // freed, so until it is added again the tree holds no such account.
  AddAccount(account);
  if (TContactRec* acc = FindAccount(account)) DeleteContactRec(acc);
  SaveLocked();
  for (auto& observer : observers_) observer->AccountReset(account);
  EndAccountUpdate(account);
}

int TContactMgr::RemoveNodesNotIn(const std::string& account, bool company,
                                  const std::unordered_set<const TContactRec*>& keep) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TContactRec* acc = root_ ? FindAccount(account) : nullptr;
  TContactRec* book = acc ? FindKindFolder(acc, company) : nullptr;
  if (!book) return 0;
  // Post-order marks: a node stays when it is kept or holds a kept node.
  std::unordered_set<const TContactRec*> holdsKept;
  // Each node is visited twice: first to push its children, then (flag true) after them. When a
  // node is decided, all of its descendants have been marked already.
  std::vector<std::pair<TContactRec*, bool>> stack{{book, false}};
  std::vector<TContactRec*> unkept;  // in pre-order
  while (!stack.empty()) {
    auto [node, childrenDone] = stack.back();
    stack.pop_back();
    if (!childrenDone) {
      if (node != book) unkept.push_back(node);
      stack.push_back({node, true});
      for (TContactRec* c = node->lastChild_; c; c = c->prev_) stack.push_back({c, false});
      continue;
    }
    if (keep.count(node) || holdsKept.count(node)) {
      // Marks the ancestors up to the book. The climb stops at the first one already marked,
      // because its own ancestors were marked with it.
      for (TContactRec* p = node->parent_; p && p != book && holdsKept.insert(p).second; p = p->parent_) {
      }
    }
  }
  // The tops of what goes, chosen before anything is freed.
  std::unordered_set<const TContactRec*> removed;
  std::vector<TContactRec*> tops;
  // Because unkept is in pre-order, each top is chosen before its descendants. For example, an
  // unkept folder holding only an unkept contact yields one top, and removing the folder takes the
  // contact with it.
  for (TContactRec* node : unkept) {
    if (keep.count(node) || holdsKept.count(node)) continue;
    bool underRemoved = false;
    for (TContactRec* p = node->parent_; p && p != book; p = p->parent_)
      if (removed.count(p)) underRemoved = true;
    if (underRemoved) continue;
    removed.insert(node);
    tops.push_back(node);
  }
  for (TContactRec* node : tops) RemoveTelling(account, node);
  // The count is of removed tops, not of every node freed.
  return static_cast<int>(tops.size());
}

void TContactMgr::RemoveTelling(const std::string& account, TContactRec* top) {
  // Deepest first and one node at a time: the members of a department are
  // told of too, and an observer told of a node sees the tree without the
  // nodes told of before it (a colleague filed twice is gone once both are).
  for (;;) {
    // Follows last children down. For a top A with children B and C, where C holds D, the order is
    // D, C, B and then A.
    TContactRec* node = top;
    while (node->lastChild_) node = node->lastChild_;
    NotifyItem(account, node, coDeleted);
    bool last = node == top;
    DeleteContactRec(node);
    // The top is the last node deleted; after it, top points to freed memory, so the loop must
    // end.
    if (last) return;
  }
}

int TContactMgr::GetLoadedContactCount() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return loadedContactCount_;
}

int TContactMgr::CountPeople() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!root_) return 0;
  int count = 0;
  for (TContactRec* account = root_->firstChild_; account; account = account->next_) {
    std::unordered_set<std::string> people;
    std::vector<TContactRec*> pending{account};
    while (!pending.empty()) {
      TContactRec* node = pending.back();
      pending.pop_back();
      // People are counted once per account by distinct server id. A contact filed in two folders
      // counts once, and every contact with an empty id shares one entry; the counts of the
      // accounts are then added up.
      if (node->kind == ckContact) people.insert(node->serverID);
      for (TContactRec* c = node->firstChild_; c; c = c->next_) pending.push_back(c);
    }
    count += static_cast<int>(people.size());
  }
  return count;
}

// Answers from both the live indexes and the retired ids, so an id stays known after its nodes are
// deleted or the tree is reloaded.
bool TContactMgr::IsKnownServerId(const std::string& serverID) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return IsKnownLocked(serverID);
}
