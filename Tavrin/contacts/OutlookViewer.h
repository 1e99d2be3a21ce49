// TOutlookViewer: the Outlook view. As the contact tree's observer it
// mirrors every contact node into one Outlook contact folder per account
// through the MAPI host, and remembers the entry ids in "sOLInfo.dat".
//
// Called by sync threads inside the tree's lock (and the sync engine's
// storage lock around one account's apply); lock order: storage, tree,
// this view. Each account's apply holds its own host link from
// AccountAdded to AccountDone. When the host dies or hangs during an
// apply, the view connects a new host at the next change and remembers
// that the apply lost changes: TakeApplyFailure tells the sync engine,
// which then keeps the account's sync keys so the changes come again; the
// next apply of that account also mirrors every contact of the tree that
// has no entry id yet (a repeated add of an unchanged node tells nobody).
// A card that cannot be written (its folder deleted or damaged, a full or
// read-only disk) is no silent success either: the folder is found or made
// again, and when the card still cannot be written the apply counts as
// failed in the same way.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "ContactMgr.h"
#include "ContactSync.h"
#include "MAPIEx.h"
#include "OutlookInfo.h"

// The contact text the host is given (ContactTextLabels.h): 65
// "Label:value" lines with CR LF, then the server id's line when given.
std::string BuildContactText(const TContactItem& item, const std::string& serverId = "");

class TOutlookViewer : public TInterfaced<IContactObserver> {
 public:
  // `infoFile` empty: "sOLInfo.dat" in the data folder.
  explicit TOutlookViewer(std::string infoFile = "");

  void AccountAdded(const std::string& account) override;
  void AccountDone(const std::string& account) override;
  void AccountReset(const std::string& account) override;
  void ItemChanged(const std::string& account, TContactRec* node, TContactOperation operation) override;

  // The tree whose contacts a repair walks; must outlive the view's use.
  void SetTree(TContactMgr* tree);
  // The account's folder entry id: stored, found by name or created; "" on failure.
  std::string GetAccountFolder(const std::string& account);
  // True (once) when changes of the account's last apply could not be mirrored.
  bool TakeApplyFailure(const std::string& account);
  TOutlookInfo& Info() { return info_; }
  // Host calls made by every apply so far.
  uint64_t HostCalls();

 private:
  struct TAccountLink {
    std::unique_ptr<TMapiHostLink> link;
    int32_t cookie = 0;
    std::string folder;     // the account's folder, once known in this apply
    bool hostSeen = false;  // a host answered at the open: its loss is a failure
    bool gaveUp = false;    // a reconnect failed; no more tries in this apply
    bool writeFailed = false;  // a card could not be written; no more tries in this apply
  };
  TAccountLink* LinkOf(const std::string& account);
  // A usable link for the account, reconnecting a lost host once; null when none.
  TAccountLink* UsableLink(const std::string& account);
  void NoteHostLoss(const std::string& account, TAccountLink& link);
  // The account's apply lost changes: the sync keeps its key, and the next
  // apply mirrors every contact without a card.
  void NoteApplyFailure(const std::string& account, const std::string& why);
  // Deletes the folders (entry ids separated by blanks) through the link;
  // those it cannot reach now are kept to be deleted at the next apply.
  // True when none is left.
  bool DeleteFolders(const std::string& account, TAccountLink* link, const std::string& folders);
  // The account's folder: stored, found by name, or created; a folder
  // created anew drops the account's rows and has every contact written
  // again at the end of the apply. "" on failure.
  std::string FolderOf(const std::string& account, TAccountLink& link);
  // Forgets the stored folder and finds or makes it again. False when no
  // folder results.
  bool FindFolderAgain(const std::string& account, TAccountLink& link);
  // Creates a card in the account's folder, finding the folder again once
  // when that fails; a failure that is not the host's is an apply failure.
  bool WriteNewCard(const std::string& account, TAccountLink& link, const std::string& text, std::string& entryId);
  void MirrorAdded(const std::string& account, TContactRec* node, TAccountLink& link);
  // True when another contact node of the tree carries the node's server id.
  bool StillFiled(const std::string& account, const TContactRec* node);
  // Mirrors the account's contacts that have no entry id; true when done.
  bool Repair(const std::string& account, TAccountLink& link);

  std::recursive_mutex lock_;
  TOutlookInfo info_;
  std::map<std::string, TAccountLink> links_;
  std::set<std::string> failed_;
  std::set<std::string> repair_;  // accounts whose mirror has gaps
  TContactMgr* tree_ = nullptr;
  uint64_t finishedCalls_ = 0;
  uint64_t newFolders_ = 0;  // folders made anew by FindFolderAgain
};
