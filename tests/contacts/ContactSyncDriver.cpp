// One contact sync as the tray program's sync thread runs it, as a process
// of its own, so that a test can kill it at any moment and start it again:
// loads the contact tree and the sync state, syncs one account, exits.
//
//   contact_sync_driver CONTACTS_XML SINFO_INI LOG HOST USER PASSWORD DEVICE_ID
//
// Exit 0 when both books synced, 1 when the sync failed, 2 for bad use.
#include <cstdio>
#include <string>

#include "ComActivation.h"
#include "ContactMgr.h"
#include "ContactSync.h"
#include "ContactSyncThread.h"
#include "LogFile.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s CONTACTS_XML SINFO_INI LOG HOST USER PASSWORD DEVICE_ID\n", argv[0]);
    return 2;
  }
  OpenLogAt(argv[3]);
  LogThreadName("ContactSync");
  if (!EnsureEaslinkRegistered(EASLINK_LIBRARY)) return 2;
  TContactMgr tree(argv[1]);
  tree.LoadContacts();
  InitContactSync(&tree, argv[2]);
  TRefPtr<IASAccountInfo> account = BuildSyncAccount(argv[5], argv[6], argv[4], nullptr);
  if (!account) return 2;
  account->put_DeviceId(argv[7]);
  int changes = 0;
  bool ok = SyncContacts(account.get(), changes, {});
  LogInfo("driver: " + std::to_string(changes) + " changes, " + (ok ? "synced" : "failed"));
  UnInitContactSync();
  CloseLog();
  return ok ? 0 : 1;
}
