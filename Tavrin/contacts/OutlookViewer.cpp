#include "OutlookViewer.h"

#include <sstream>

#include "ContactTextLabels.h"
#include "LogFile.h"

namespace {

struct TContactLabel {
  const char* label;
  std::string TContactItem::*field;
};

#define TAVRIN_CONTACT_LABEL_ENTRY(label, field) {label ":", &TContactItem::field},
const TContactLabel kContactLabels[] = {TAVRIN_CONTACT_TEXT_LABELS(TAVRIN_CONTACT_LABEL_ENTRY)};
#undef TAVRIN_CONTACT_LABEL_ENTRY
static_assert(sizeof kContactLabels / sizeof kContactLabels[0] == 65, "65 label lines");

// The value as the text carries it: line breaks become CR LF and a blank.
void AppendValue(std::string& text, const std::string& value) {
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\r' && c != '\n') {
      text += c;
      continue;
    }
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    text += "\r\n ";
  }
}

TContactItem ItemOf(const TContactRec* node) {
  TContactItem item;
  item.LastName = node->name;
  item.Email1Address = node->email;
  return item;
}

}  // namespace

std::string BuildContactText(const TContactItem& item, const std::string& serverId) {
  std::string text;
  text.reserve(1500);
  for (const TContactLabel& l : kContactLabels) {
    text += l.label;
    AppendValue(text, item.*l.field);
    text += "\r\n";
  }
  if (!serverId.empty()) {
    text += kContactTextServerIdLabel;
    text += ':';
    AppendValue(text, serverId);
    text += "\r\n";
  }
  return text;
}

TOutlookViewer::TOutlookViewer(std::string infoFile) : info_(std::move(infoFile)) {}

TOutlookViewer::TAccountLink* TOutlookViewer::LinkOf(const std::string& account) {
  auto it = links_.find(account);
  return it == links_.end() ? nullptr : &it->second;
}

void TOutlookViewer::AccountAdded(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  info_.BeginBatch();
  TAccountLink& entry = links_[account];
  if (entry.cookie != 0) return;
  if (!entry.link) entry.link = std::make_unique<TMapiHostLink>();
  entry.cookie = entry.link->OpenMapiAccount(account);
  entry.hostSeen = entry.link->Connected();
  // A host that exists but loses the open, or cannot open the account,
  // loses this apply's changes.
  if (entry.hostSeen && entry.cookie == 0) {
    if (entry.link->HostBroken()) NoteHostLoss(account, entry);
    else NoteApplyFailure(account, "the MAPI host cannot open the account");
    return;
  }
  // A folder that Reset Contacts left behind goes before anything is written.
  std::string pending = info_.Get(account, kPendingFolderDeleteKey);
  if (entry.cookie != 0 && !pending.empty()) DeleteFolders(account, &entry, pending);
}

void TOutlookViewer::SetTree(TContactMgr* tree) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  tree_ = tree;
}

bool TOutlookViewer::Repair(const std::string& account, TAccountLink& link) {
  // Called inside the tree's lock (AccountDone), so the walk sees a still tree.
  TContactRec* acc = tree_ ? tree_->FindAccount(account) : nullptr;
  if (!acc) return true;
  int mirrored = 0;
  // A folder made anew during a pass drops the rows the pass skipped: once more.
  for (int pass = 0; pass < 2; ++pass) {
    uint64_t folders = newFolders_;
    std::vector<TContactRec*> pending{acc};
    while (!pending.empty()) {
      TContactRec* node = pending.back();
      pending.pop_back();
      for (TContactRec* c = node->FirstChild(); c; c = c->NextSibling()) pending.push_back(c);
      if (node->kind != ckContact || node->serverID.empty() || !info_.Get(account, node->serverID).empty()) continue;
      MirrorAdded(account, node, link);
      if (link.link->HostBroken() || link.writeFailed) return false;
      ++mirrored;
    }
    if (folders == newFolders_) break;
  }
  if (mirrored > 0) LogInfo("Outlook view: " + std::to_string(mirrored) + " contacts of " + account + " mirrored again");
  return true;
}

void TOutlookViewer::AccountDone(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (repair_.count(account) && !failed_.count(account)) {
    TAccountLink* link = UsableLink(account);
    if (link && Repair(account, *link)) repair_.erase(account);
  }
  if (TAccountLink* entry = LinkOf(account)) {
    if (entry->link) {
      entry->link->CloseMapiAccount(entry->cookie);
      finishedCalls_ += entry->link->CallCount();
    }
    links_.erase(account);
  }
  info_.EndBatch();
}

void TOutlookViewer::NoteApplyFailure(const std::string& account, const std::string& why) {
  if (failed_.insert(account).second) LogError("Outlook view: " + why + " (" + account + "), the changes come again");
  repair_.insert(account);
}

void TOutlookViewer::NoteHostLoss(const std::string& account, TAccountLink& link) {
  if (failed_.insert(account).second) LogError("Outlook view: the MAPI host was lost while applying " + account);
  repair_.insert(account);
  link.cookie = 0;
}

TOutlookViewer::TAccountLink* TOutlookViewer::UsableLink(const std::string& account) {
  TAccountLink* entry = LinkOf(account);
  if (!entry || !entry->link) return nullptr;
  if (entry->link->HostBroken() && entry->hostSeen) NoteHostLoss(account, *entry);
  if (entry->cookie != 0) return entry;
  // A lost host is started again at the next change; one try per apply.
  if (!entry->hostSeen || entry->gaveUp) return nullptr;
  finishedCalls_ += entry->link->CallCount();
  entry->link = std::make_unique<TMapiHostLink>();
  entry->cookie = entry->link->OpenMapiAccount(account);
  if (entry->cookie == 0) {
    LogError("Outlook view: the MAPI host cannot be started again for " + account);
    entry->gaveUp = true;
    return nullptr;
  }
  return entry;
}

std::string TOutlookViewer::FolderOf(const std::string& account, TAccountLink& link) {
  if (!link.folder.empty()) return link.folder;
  std::string folder = info_.Get(account, kAccFolderIdKey);
  if (!folder.empty()) return link.folder = folder;
  if (link.link->FindFolder(link.cookie, account, folder)) {
    info_.Set(account, kAccFolderIdKey, folder);
    return link.folder = folder;
  }
  if (link.link->HostBroken() || !link.link->MAPI_CreateFolder(link.cookie, "", account, folder)) {
    LogError("MAPI_CreateFolder failed: " + account);
    return "";
  }
  // A new folder holds no card: rows the account still has name cards out
  // of reach (their folder was deleted, lost its description, or came from
  // another installation), so every contact of the account is written again.
  std::string pendingDelete = info_.Get(account, kPendingFolderDeleteKey);
  info_.DeleteSection(account);
  info_.Set(account, kAccFolderIdKey, folder);
  if (!pendingDelete.empty()) info_.Set(account, kPendingFolderDeleteKey, pendingDelete);
  repair_.insert(account);
  ++newFolders_;
  return link.folder = folder;
}

std::string TOutlookViewer::GetAccountFolder(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TAccountLink* link = UsableLink(account);
  if (!link) return info_.Get(account, kAccFolderIdKey);
  return FolderOf(account, *link);
}

bool TOutlookViewer::FindFolderAgain(const std::string& account, TAccountLink& link) {
  std::string old = link.folder.empty() ? info_.Get(account, kAccFolderIdKey) : link.folder;
  link.folder.clear();
  info_.Delete(account, kAccFolderIdKey);
  uint64_t made = newFolders_;
  std::string folder = FolderOf(account, link);
  if (folder.empty()) return false;
  if (newFolders_ != made) {
    LogWarn("Outlook view: the contact folder of " + account + " was lost, its contacts are written again");
  } else if (folder != old) {
    // The account's folder found under another id: its cards stay where
    // they are, a row naming a card it does not hold is mended at that
    // contact's next change, and contacts without a card are written at
    // the end of the apply.
    repair_.insert(account);
  }
  return true;
}

bool TOutlookViewer::WriteNewCard(const std::string& account, TAccountLink& link, const std::string& text,
                                  std::string& entryId) {
  std::string folder = FolderOf(account, link);
  if (!folder.empty() && link.link->CreateContact(link.cookie, folder, text, entryId)) return true;
  if (link.link->HostBroken()) return false;  // the caller notes the loss
  // The folder may be gone or not ours: find or make it again, once.
  if (FindFolderAgain(account, link) && link.link->CreateContact(link.cookie, link.folder, text, entryId)) return true;
  if (!link.link->HostBroken()) {
    link.writeFailed = true;
    NoteApplyFailure(account, "a contact cannot be written into the folder");
  }
  return false;
}

void TOutlookViewer::MirrorAdded(const std::string& account, TContactRec* node, TAccountLink& link) {
  // After a write failed in this apply the rest would fail alike; the
  // changes come again with the kept sync key.
  if (link.writeFailed) return;
  std::string text = BuildContactText(ItemOf(node), node->serverID);
  // A server id already mirrored (a colleague filed twice, or changes that
  // come again after a lost apply) updates its contact instead of adding a
  // second one; a contact that cannot be updated (its card or folder is
  // gone) is written anew.
  std::string known = info_.Get(account, node->serverID);
  if (!known.empty()) {
    if (link.link->ModifyContact(link.cookie, known, text)) return;
    if (link.link->HostBroken()) return;
  }
  std::string entryId;
  if (WriteNewCard(account, link, text, entryId)) info_.Set(account, node->serverID, entryId);
}

void TOutlookViewer::ItemChanged(const std::string& account, TContactRec* node, TContactOperation operation) {
  if (!node || node->kind != ckContact) return;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (operation == coAdded && node->name.empty()) {
    size_t at = node->email.find('@');
    if (at != std::string::npos) node->name = node->email.substr(0, at);
  }
  TAccountLink* link = UsableLink(account);
  if (!link) return;
  try {
    if (operation == coAdded) {
      MirrorAdded(account, node, *link);
    } else if (operation == coDeleted) {
      // A colleague still filed in another department keeps the card.
      if (StillFiled(account, node)) return;
      std::string entryId = info_.Get(account, node->serverID);
      if (!entryId.empty()) {
        if (link->link->DeleteContact(link->cookie, entryId)) info_.Delete(account, node->serverID);
        else if (!link->link->HostBroken()) LogError("Outlook view: the contact " + node->serverID + " of " + account + " cannot be deleted");
      }
    } else if (operation == coModified) {
      // A contact never mirrored is left to the repair of a lost apply.
      if (!info_.Get(account, node->serverID).empty()) MirrorAdded(account, node, *link);
    }
  } catch (const std::exception& e) {
    LogError(std::string("Outlook view: ") + e.what());
  }
  if (link->link->HostBroken()) NoteHostLoss(account, *link);
}

bool TOutlookViewer::StillFiled(const std::string& account, const TContactRec* node) {
  TContactRec* acc = tree_ ? tree_->FindAccount(account) : nullptr;
  if (!acc) return false;
  for (const TContactRec* other : tree_->FindContactItems(node->serverID, acc))
    if (other != node && other->kind == ckContact) return true;
  return false;
}

bool TOutlookViewer::DeleteFolders(const std::string& account, TAccountLink* link, const std::string& folders) {
  std::istringstream list(folders);
  std::string kept, folder;
  while (list >> folder) {
    if (link && link->cookie != 0) {
      link->link->ShowAsAddressBook(folder, false);
      if (link->link->MAPI_DeleteFolder(link->cookie, folder)) continue;
      // A living host that refuses: the folder is gone already or not ours.
      if (!link->link->HostBroken()) {
        LogError("MAPI_DeleteFolder failed: " + account);
        continue;
      }
    }
    kept += (kept.empty() ? "" : " ") + folder;
  }
  if (kept.empty()) {
    info_.Delete(account, kPendingFolderDeleteKey);
    return true;
  }
  // Its cards would otherwise stay beside those the next sync writes.
  LogWarn("ResetAccount: the contact folder of " + account + " is deleted at the account's next sync");
  info_.Set(account, kPendingFolderDeleteKey, kept);
  return false;
}

void TOutlookViewer::AccountReset(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::string folder = info_.Get(account, kAccFolderIdKey);
  std::string pending = info_.Get(account, kPendingFolderDeleteKey);
  info_.DeleteSection(account);
  if (folder.empty() && pending.empty()) {
    LogError("ResetAccount: folderId = '" + folder + "'");
    return;
  }
  TAccountLink* link = UsableLink(account);
  if (link) link->folder.clear();
  DeleteFolders(account, link, pending + " " + folder);
}

bool TOutlookViewer::TakeApplyFailure(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return failed_.erase(account) > 0;
}

uint64_t TOutlookViewer::HostCalls() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  uint64_t total = finishedCalls_;
  for (auto& [name, entry] : links_)
    if (entry.link) total += entry.link->CallCount();
  return total;
}
