// One contact sync of one account, run as the tray program runs it (the
// account object it builds, a sync thread, the engine, the ActiveSync library
// loaded and registered at run time), against a server named on the command
// line. Afterwards the contacts file is read back into a fresh tree and every
// node of the account is printed, so a script can compare what arrived with
// what the server holds.
//
//   contact-sync-driver --host HOST:PORT --user NAME [--ca FILE]
//
// The password comes from TAVRIN_SYNC_PASSWORD (not the command line, which
// other users can read). The data folder is the usual one (APPDATA, else
// XDG_CONFIG_HOME, else HOME): its "contacts.xml" and "sInfo.ini" carry the
// state from one run to the next, as they do for the tray program.
//
// Output, one line each, fields separated by tabs:
//   sync<TAB>ok|failed<TAB><changes><TAB><1 when a book was downloaded anew><TAB><why it failed>
//   book<TAB>personal|company<TAB><collection id><TAB><sync key>
//   node<TAB><kind><TAB><parent id><TAB><server id><TAB><name><TAB><email>
// Exit 0 when both books synced, 1 when the sync failed, 2 when the driver
// could not run.
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "ComActivation.h"
#include "ContactMgr.h"
#include "ContactSync.h"
#include "ContactSyncThread.h"
#include "IniFile.h"
#include "LogFile.h"
#include "RegistryStore.h"
#include "TavrinPath.h"

namespace {

const char* KindName(TContactKind kind) {
  switch (kind) {
    case ckAccount: return "account";
    case ckFolder: return "folder";
    case ckContact: return "contact";
    default: return "root";
  }
}

void PrintNodes(const TContactRec* node) {
  for (const TContactRec* c = node->FirstChild(); c; c = c->NextSibling()) {
    std::cout << "node\t" << KindName(c->kind) << '\t' << c->parentID << '\t' << c->serverID << '\t' << c->name
              << '\t' << c->email << '\n';
    PrintNodes(c);
  }
}

int Usage() {
  std::cerr << "usage: contact-sync-driver --host HOST:PORT --user NAME [--ca FILE]\n"
               "       (the password in TAVRIN_SYNC_PASSWORD)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host, user, caFile;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string value = argv[++i];
    if (arg == "--host") host = value;
    else if (arg == "--user") user = value;
    else if (arg == "--ca") caFile = value;
    else return Usage();
  }
  const char* password = std::getenv("TAVRIN_SYNC_PASSWORD");
  if (host.empty() || user.empty() || !password) return Usage();

  std::string data = GetDataDir();
  OpenLogAt(data + "Tavrin.log");
  // The library registers itself in a hive of the data folder, not the machine's.
  SetMachineHivePath(data + "HKLM.ini");
  if (!caFile.empty()) {
    // The library reads the extra root from the settings file when it loads.
    TIniFile settings;
    settings.LoadFromFile(GetIniFileName());
    settings.WriteString("Service", "CaFile", caFile);
    if (!settings.SaveToFile(GetIniFileName())) {
      std::cerr << "cannot write " << GetIniFileName() << '\n';
      return 2;
    }
  }
#ifdef EASLINK_LIBRARY
  if (!EnsureEaslinkRegistered(EASLINK_LIBRARY)) {
    std::cerr << "the ActiveSync library cannot be registered (see " << data << "Tavrin.log)\n";
    return 2;
  }
#else
  std::cerr << "built without the ActiveSync library\n";
  return 2;
#endif

  bool success = false;
  int changes = 0;
  TSyncRunInfo report;
  {
    TContactMgr tree(data + "contacts.xml");
    tree.LoadContacts();
    InitContactSync(&tree);
    TRefPtr<IASAccountInfo> account = BuildSyncAccount(user, password, host, nullptr);
    if (!account) {
      std::cerr << "the account object cannot be created\n";
      return 2;
    }
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
    {
      TContactSyncThread thread(
          account,
          [&](const std::string&, int count, bool ok, const TSyncRunInfo& info) {
            std::lock_guard<std::mutex> guard(lock);
            changes = count;
            success = ok;
            report = info;
            done = true;
            ended.notify_all();
          },
          [&](const std::string& name, const std::string&) { std::cout << "rejected\t" << name << '\n'; });
      std::unique_lock<std::mutex> guard(lock);
      ended.wait(guard, [&] { return done; });
    }
    TContactStorage* storage = GetContactStorage();
    std::cout << "sync\t" << (success ? "ok" : "failed") << '\t' << changes << '\t' << (report.refreshed ? 1 : 0) << '\t'
              << report.failure << '\n';
    for (bool company : {false, true})
      std::cout << "book\t" << (company ? "company" : "personal") << '\t' << storage->GetCollectionId(user, company)
                << '\t' << storage->GetSyncKey(user, company) << '\n';
    UnInitContactSync();
  }

  // What the file holds now, read by a tree of its own.
  TContactMgr saved(data + "contacts.xml");
  if (!saved.LoadContacts()) {
    std::cerr << "contacts.xml cannot be read back\n";
    CloseLog();
    return 2;
  }
  if (TContactRec* node = saved.FindAccount(user)) {
    std::cout << "node\taccount\t\t" << node->serverID << '\t' << node->name << "\t\n";
    PrintNodes(node);
  }
  CloseLog();
  return success ? 0 : 1;
}
