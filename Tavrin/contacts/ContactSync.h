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

#include <functional>
#include <string>

#include "ContactStorage.h"
#include "Easlink_TLB.h"

class TContactMgr;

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

// Creates the process-wide storage on `sInfoFileName` ("" for the data
// folder's "sInfo.ini") and binds the engine to `tree` (which must outlive
// UnInitContactSync). When the tree's file was found damaged at load, every
// account's sync keys are dropped so the next syncs bring the books anew.
void InitContactSync(TContactMgr* tree, const std::string& sInfoFileName = "");
void UnInitContactSync();
// Null outside Init/UnInit.
TContactStorage* GetContactStorage();

// Syncs both books of one account. Blocks for the network exchanges.
// `changeCount` receives the number of server changes of both books. True
// only when both books synced (an account without a company book reports
// false). Saves the tree at the end.
bool SyncContacts(IASAccountInfo* account, int& changeCount, const TAccountRejectedHandler& onRejected);
// Forgets one account's sync state and its contacts.
void ResetLocalData(IASAccountInfo* account);
// True while any SyncContacts runs.
bool IsSyncRunning();

// The steps of SyncContacts, for tests.
bool _SyncContacts(IActiveSyncProtocol* protocol, IASAccountInfo* account, bool company, int& changeCount,
                   const TAccountRejectedHandler& onRejected);
bool GetContactCollectionId(IASAccountInfo* account, bool company, const TAccountRejectedHandler& onRejected);
bool CommitRemoteResponse(IASAccountInfo* account, IASVariantList* responses);
bool ApplyRemoteChange(IASAccountInfo* account, bool company, IASVariantList* changes);
// Head (upper case) and reference ("PTY_" + the part after the separator).
void SplitCategory(const std::string& text, std::string& head, std::string& reference);
bool ConvertAppDataToContactEx(IASApplicationData* applicationData, TContactItem& item);

// Makes sure the library's classes are registered: when the account class
// cannot be created, loads `libraryPath` and calls its DllRegisterServer.
bool EnsureEaslinkRegistered(const std::string& libraryPath);
