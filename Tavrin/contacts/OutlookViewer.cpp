#include "OutlookViewer.h"

#include "LogFile.h"

namespace {

struct TContactLabel {
  const char* label;
  std::string TContactItem::*field;
};

const TContactLabel kContactLabels[] = {
    {"AssistantName:", &TContactItem::AssistantName},
    {"AssistantTelephoneNumber:", &TContactItem::AssistantPhoneNumber},
    {"Business2TelephoneNumber:", &TContactItem::Business2PhoneNumber},
    {"BusinessAddressCity:", &TContactItem::BusinessAddressCity},
    {"BusinessTelephoneNumber:", &TContactItem::BusinessPhoneNumber},
    {"WebPage:", &TContactItem::WebPage},
    {"BusinessAddressCountry:", &TContactItem::BusinessAddressCountry},
    {"Department:", &TContactItem::Department},
    {"Email1Address:", &TContactItem::Email1Address},
    {"Email2Address:", &TContactItem::Email2Address},
    {"Email3Address:", &TContactItem::Email3Address},
    {"BusinessFaxNumber:", &TContactItem::BusinessFaxNumber},
    {"FileAs:", &TContactItem::FileAs},
    {"Alias:", &TContactItem::Alias},
    {"FirstName:", &TContactItem::FirstName},
    {"MiddleName:", &TContactItem::MiddleName},
    {"HomeAddressCity:", &TContactItem::HomeAddressCity},
    {"HomeAddressCountry:", &TContactItem::HomeAddressCountry},
    {"HomeFaxNumber:", &TContactItem::HomeFaxNumber},
    {"HomeTelephoneNumber:", &TContactItem::HomePhoneNumber},
    {"Home2TelephoneNumber:", &TContactItem::Home2PhoneNumber},
    {"BusinessFaxNumber:", &TContactItem::BusinessFaxNumber},
    {"HomeTelephoneNumber:", &TContactItem::HomePhoneNumber},
    {"Home2TelephoneNumber:", &TContactItem::Home2PhoneNumber},
    {"HomeAddressPostalCode:", &TContactItem::HomeAddressPostalCode},
    {"HomeAddressState:", &TContactItem::HomeAddressState},
    {"HomeAddressStreet:", &TContactItem::HomeAddressStreet},
    {"MobileTelephoneNumber:", &TContactItem::MobilePhoneNumber},
    {"Suffix:", &TContactItem::Suffix},
    {"CompanyName:", &TContactItem::CompanyName},
    {"OtherAddressCity:", &TContactItem::OtherAddressCity},
    {"OtherAddressCountry:", &TContactItem::OtherAddressCountry},
    {"CarTelephoneNumber:", &TContactItem::CarPhoneNumber},
    {"OtherAddressPostalCode:", &TContactItem::OtherAddressPostalCode},
    {"OtherAddressState:", &TContactItem::OtherAddressState},
    {"OtherAddressStreet:", &TContactItem::OtherAddressStreet},
    {"PagerNumber:", &TContactItem::PagerNumber},
    {"Title:", &TContactItem::Title},
    {"BusinessAddressPostalCode:", &TContactItem::BusinessAddressPostalCode},
    {"LastName:", &TContactItem::LastName},
    {"Spouse:", &TContactItem::Spouse},
    {"BusinessAddressState:", &TContactItem::BusinessAddressState},
    {"BusinessAddressStreet:", &TContactItem::BusinessAddressStreet},
    {"JobTitle:", &TContactItem::JobTitle},
    {"YomiFirstName:", &TContactItem::YomiFirstName},
    {"YomiLastName:", &TContactItem::YomiLastName},
    {"YomiCompanyName:", &TContactItem::YomiCompanyName},
    {"OfficeLocation:", &TContactItem::OfficeLocation},
    {"RadioTelephoneNumber:", &TContactItem::RadioPhoneNumber},
    {"Picture:", &TContactItem::Picture},
    {"Categories:", &TContactItem::Categories},
    {"Children:", &TContactItem::Children},
    {"AirSyncBody_Data:", &TContactItem::AirSyncBody_Data},
    {"AirSyncBody_Preview:", &TContactItem::AirSyncBody_Preview},
    {"CustomerId:", &TContactItem::Contacts2_CustomerId},
    {"GovernmentIDNumber:", &TContactItem::Contacts2_GovernmentId},
    {"IMAddress:", &TContactItem::Contacts2_IMAddress},
    {"IMAddress2:", &TContactItem::Contacts2_IMAddress2},
    {"IMAddress3:", &TContactItem::Contacts2_IMAddress3},
    {"ManagerName:", &TContactItem::Contacts2_ManagerName},
    {"CompanyMainTelephoneNumber:", &TContactItem::Contacts2_CompanyMainPhone},
    {"Account:", &TContactItem::Contacts2_AccountName},
    {"NickName:", &TContactItem::Contacts2_NickName},
    {"MMS:", &TContactItem::Contacts2_MMS},
    {"HomeAddress:", &TContactItem::HomeCity},
};
static_assert(sizeof kContactLabels / sizeof kContactLabels[0] == 65, "65 label lines");

TContactItem ItemOf(const TContactRec* node) {
  TContactItem item;
  item.LastName = node->name;
  item.Email1Address = node->email;
  return item;
}

}  // namespace

std::string BuildContactText(const TContactItem& item) {
  std::string text;
  text.reserve(1500);
  for (const TContactLabel& l : kContactLabels) {
    text += l.label;
    text += item.*l.field;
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
  // A host that exists but loses the open loses this apply's changes.
  if (entry.hostSeen && entry.cookie == 0 && entry.link->HostBroken()) NoteHostLoss(account, entry);
}

void TOutlookViewer::SetTree(TContactMgr* tree) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  tree_ = tree;
}

bool TOutlookViewer::Repair(const std::string& account, TAccountLink& link) {
  // Called inside the tree's lock (AccountDone), so the walk sees a still tree.
  TContactRec* acc = tree_ ? tree_->FindAccount(account) : nullptr;
  if (!acc) return true;
  std::vector<TContactRec*> pending{acc};
  int mirrored = 0;
  while (!pending.empty()) {
    TContactRec* node = pending.back();
    pending.pop_back();
    for (TContactRec* c = node->FirstChild(); c; c = c->NextSibling()) pending.push_back(c);
    if (node->kind != ckContact || node->serverID.empty() || !info_.Get(account, node->serverID).empty()) continue;
    MirrorAdded(account, node, link);
    if (link.link->HostBroken()) return false;
    ++mirrored;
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
  if (!link.link->FindFolder(link.cookie, account, folder) &&
      !link.link->MAPI_CreateFolder(link.cookie, "", account, folder)) {
    LogError("MAPI_CreateFolder failed: " + account);
    return "";
  }
  info_.Set(account, kAccFolderIdKey, folder);
  return link.folder = folder;
}

std::string TOutlookViewer::GetAccountFolder(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  TAccountLink* link = UsableLink(account);
  if (!link) return info_.Get(account, kAccFolderIdKey);
  return FolderOf(account, *link);
}

void TOutlookViewer::MirrorAdded(const std::string& account, TContactRec* node, TAccountLink& link) {
  std::string folder = FolderOf(account, link);
  if (folder.empty()) return;
  std::string text = BuildContactText(ItemOf(node));
  // A server id already mirrored (a colleague filed twice, or changes that
  // come again after a lost apply) updates its contact instead of adding a
  // second one.
  std::string known = info_.Get(account, node->serverID);
  if (!known.empty() && link.link->ModifyContact(link.cookie, known, text)) return;
  std::string entryId;
  if (link.link->CreateContact(link.cookie, folder, text, entryId)) info_.Set(account, node->serverID, entryId);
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
      if (!entryId.empty() && link->link->DeleteContact(link->cookie, entryId)) info_.Delete(account, node->serverID);
    } else if (operation == coModified) {
      std::string entryId = info_.Get(account, node->serverID);
      if (!entryId.empty() && link->link->ModifyContact(link->cookie, entryId, BuildContactText(ItemOf(node))))
        info_.Set(account, node->serverID, entryId);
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

void TOutlookViewer::AccountReset(const std::string& account) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  std::string folder = info_.Get(account, kAccFolderIdKey);
  info_.DeleteSection(account);
  if (folder.empty()) {
    LogError("ResetAccount: folderId = '" + folder + "'");
    return;
  }
  TAccountLink* link = UsableLink(account);
  if (!link) return;
  link->folder.clear();
  link->link->ShowAsAddressBook(folder, false);
  if (!link->link->MAPI_DeleteFolder(link->cookie, folder)) LogError("MAPI_DeleteFolder failed: " + account);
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
