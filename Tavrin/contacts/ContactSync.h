// The contact sync engine: brings each account's personal and company
// address books from the service into the contact tree, one-way, through the
// ActiveSync library's objects (created by class id through the COM-style
// layer). Per account it keeps the collection ids and sync keys in
// "sInfo.ini" (TContactStorage) and turns every server change into a tree
// operation.
//
// Several threads may run SyncContacts at once, one per account, each with
// its own protocol objects. Lock order: the storage's lock, then the tree's.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>

#include "ContactStorage.h"
#include "Easlink_TLB.h"

class TContactMgr;
class TContactRec;

// One contact as the library delivers it: the properties of IASContact in
// their order and under their names; the two lists (Categories, Children)
// as their strings joined without separator.
#define TAVRIN_CONTACT_FIELD(kind, type, name, id) TAVRIN_CONTACT_FIELD_##kind(type, name)
#define TAVRIN_CONTACT_FIELD_VAL(type, name) type name{};
#define TAVRIN_CONTACT_FIELD_REF(type, name) std::string name;
struct TContactItem {
  EASLINK_ASCONTACT_PROPS(TAVRIN_CONTACT_FIELD)
};

// Told the account's user name and password when the server refuses them.
using TAccountRejectedHandler = std::function<void(const std::string& account, const std::string& password)>;

// A stop request for running syncs (the program is closing): set from any
// thread; a sync checks it between its steps, and the library's request in
// flight is broken off, so the sync ends within moments with what it had
// safely stored.
class TSyncStop {
 public:
  TSyncStop() = default;
  TSyncStop(const TSyncStop&) = delete;
  TSyncStop& operator=(const TSyncStop&) = delete;

  void Stop();
  bool Stopped() const { return stopped_.load(); }
  // The protocol object whose requests Stop breaks off; null detaches it.
  void Attach(IActiveSyncProtocol* protocol);

 private:
  std::atomic<bool> stopped_{false};
  std::mutex lock_;
  TRefPtr<IASCancel> current_;  // guarded by lock_
};

// What a sync tells its caller besides the change count.
struct TSyncRunInfo {
  TSyncStop* stop = nullptr;  // in: may be null
  // out: a book was downloaded anew because the server no longer knew its
  // sync state (the user is told once).
  bool refreshed = false;
  // out: why the sync failed (first reason), empty on success.
  std::string failure;
  // in, may be empty: told on the sync thread when a book's download starts
  // (0 items) and after each answer of the server with the number of items
  // of that book arrived so far.
  std::function<void(bool company, int itemsSoFar)> progress;
};

// Creates the process-wide storage on `sInfoFileName` ("" for the data
// folder's "sInfo.ini") and binds the engine to `tree` (which must outlive
// UnInitContactSync). When the tree's file was found damaged at load, every
// account's sync keys are dropped so the next syncs bring the books anew;
// so are those of each account the load left out.
void InitContactSync(TContactMgr* tree, const std::string& sInfoFileName = "");
void UnInitContactSync();
// Null outside Init/UnInit.
TContactStorage* GetContactStorage();

// Asked after an account's changes reached the tree: false when some could
// not be mirrored (the Outlook view lost its host), so the sync keeps the
// old sync key and the server sends those changes again. Empty: always true.
void SetMirrorCheck(std::function<bool(const std::string& account)> check);

// Syncs both books of one account. Blocks for the network exchanges.
// `changeCount` receives the number of server changes of both books. True
// only when both books synced (an account without a company book reports
// false). Saves the tree at the end.
// A book's tree is saved before the sync key that stands for it is stored
// (a key is not stored when the save fails), so a sync broken off at any
// moment loses nothing: the next one repeats at most what was applied, and
// applying it again changes nothing. A server that refuses the stored key
// (expired, unknown) gets the book downloaded anew at once and the items it
// no longer sends removed.
bool SyncContacts(IASAccountInfo* account, int& changeCount, const TAccountRejectedHandler& onRejected,
                  TSyncRunInfo* info = nullptr);
// Forgets one account's sync state and its contacts.
void ResetLocalData(IASAccountInfo* account);
// True while any SyncContacts runs.
bool IsSyncRunning();

// The steps of SyncContacts, for tests.
bool _SyncContacts(IActiveSyncProtocol* protocol, IASAccountInfo* account, bool company, int& changeCount,
                   const TAccountRejectedHandler& onRejected, TSyncRunInfo* info = nullptr);
bool GetContactCollectionId(IASAccountInfo* account, bool company, const TAccountRejectedHandler& onRejected);
bool CommitRemoteResponse(IASAccountInfo* account, IASVariantList* responses);
// `placed`, when given, collects every node an add command put in the tree.
bool ApplyRemoteChange(IASAccountInfo* account, bool company, IASVariantList* changes,
                       std::unordered_set<const TContactRec*>* placed = nullptr);
// Head (upper case) and reference ("PTY_" + the part after the separator).
void SplitCategory(const std::string& text, std::string& head, std::string& reference);
bool ConvertAppDataToContactEx(IASApplicationData* applicationData, TContactItem& item);
// The name a contact is listed under: the server's name for display
// (FileAs), else first and last name, else whichever of them there is.
// Servers that split the name would otherwise list surnames only.
std::string ContactDisplayName(const TContactItem& item);

// Makes sure the library's classes are registered: when the account class
// cannot be created, loads `libraryPath` and calls its DllRegisterServer.
bool EnsureEaslinkRegistered(const std::string& libraryPath);
