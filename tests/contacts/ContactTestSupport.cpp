/*
 * Builds the fixtures the contact tests share: a text dump of a contact tree, response commands
 * (add, change, delete) and account objects made through CoCreate, and a per-test MAPI host
 * environment. The three command builders share ContactData, which wraps one IASContact in an
 * IASApplicationData. TMapiHostEnv points the machine registry at the test folder before it
 * registers both host programs, and unsets it in its destructor. KillHosts picks out the hosts of
 * this test by reading each process's environment.
 */
#include "ContactTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "ComActivation.h"
#include "IniFile.h"
#include "MAPIEx.h"
#include "ProcessList.h"
#include "RegistryStore.h"
#include "support/TestSupport.h"

// Recurses depth-first and needs a non-null node. A leaf gives only "name(id)", so a root R(1)
// with leaves A(2) and B(3) gives "R(1)[A(2) B(3)]".
std::string DescribeTree(const TContactRec* node) {
  std::string out = node->name + "(" + node->serverID + ")";
  if (!node->FirstChild()) return out;
  out += "[";
  for (TContactRec* c = node->FirstChild(); c; c = c->NextSibling())
    out += DescribeTree(c) + (c->NextSibling() ? " " : "");
  return out + "]";
}

TRefPtr<IASVariantList> NewList() {
  TRefPtr<IASVariantList> list;
  CoCreate(CLSID_ASVariantList, list);
  return list;
}

namespace {
TRefPtr<IASApplicationData> ContactData(const std::string& lastName, const std::string& email,
                                        const std::vector<std::string>& categories) {
  TRefPtr<IASContact> contact;
  CoCreate(CLSID_ASContact, contact);
  contact->put_LastName(lastName);
  contact->put_Email1Address(email);
  contact->put_Alias("left out");
  // Categories are set only when some are given. ChangeCommand always passes none, so a change
  // never carries categories.
  if (!categories.empty()) {
    TRefPtr<IASVariantList> list = NewList();
    for (const std::string& c : categories) {
      TRefPtr<IASString> s;
      CoCreate(CLSID_ASString, s);
      s->put_StringValue(c);
      list->Add(s.get());
    }
    contact->put_Categories(list.get());
  }
  TRefPtr<IASApplicationData> data;
  CoCreate(CLSID_ASApplicationData, data);
  data->put_Contact(contact.get());
  return data;
}
}  // namespace

TRefPtr<IASVariant> AddCommand(const std::string& serverId, const std::string& lastName, const std::string& email,
                               const std::vector<std::string>& categories) {
  TRefPtr<IASRespAddCmd> add;
  CoCreate(CLSID_ASRespAddCmd, add);
  add->put_ServerId(serverId);
  add->put_ApplicationData(ContactData(lastName, email, categories).get());
  return TRefPtr<IASVariant>(add.get());
}

TRefPtr<IASVariant> ChangeCommand(const std::string& serverId, const std::string& lastName,
                                  const std::string& email) {
  TRefPtr<IASRespChangeCmd> change;
  CoCreate(CLSID_ASRespChangeCmd, change);
  change->put_ServerId(serverId);
  change->put_ApplicationData(ContactData(lastName, email, {}).get());
  return TRefPtr<IASVariant>(change.get());
}

TRefPtr<IASVariant> DeleteCommand(const std::string& serverId) {
  TRefPtr<IASRespDeleteCmd> del;
  CoCreate(CLSID_ASRespDeleteCmd, del);
  del->put_ServerId(serverId);
  return TRefPtr<IASVariant>(del.get());
}

TRefPtr<IASAccountInfo> NewAccount(const std::string& user, const std::string& password, const std::string& host) {
  TRefPtr<IASAccountInfo> account;
  CoCreate(CLSID_ASAccountInfo, account);
  // Only this builder checks CoCreate. On failure it returns the empty reference without calling
  // any setter, so callers must test it.
  if (!account) return account;
  account->put_Username(user);
  account->put_Password(password);
  account->put_ServerUrl(host);
  account->put_UseSSL(1);
  account->put_DeviceId("dev-" + user);
  return account;
}

TMapiHostEnv::TMapiHostEnv(const std::string& testDir) : dir_(testDir) {
  ::setenv("TAVRIN_MACHINE_REGISTRY", (dir_ + "HKLM.ini").c_str(), 1);
  ForgetOutlookType();
  registered_ = true;
  for (const char* name : {"MapiHost32", "MapiHost64"}) {
    // The single quotes keep a BinDir that contains spaces as one argument.
    std::string command = "'" + BinDir() + "/" + name + "' -RegServerPerUser";
    // The command runs before the AND, so the second program is registered even when the first
    // fails. Either nonzero exit status leaves Registered() false.
    registered_ = std::system(command.c_str()) == 0 && registered_;
  }
}

TMapiHostEnv::~TMapiHostEnv() {
  ::unsetenv("TAVRIN_MACHINE_REGISTRY");
  // Forgets the type again so that a later test does not reuse the type learnt here.
  ForgetOutlookType();
}

void TMapiHostEnv::SetOutlookProgram(const std::string& path) {
  // The empty value name writes the key's default value.
  RegWriteString(TRegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\OUTLOOK.EXE",
                 "", path);
}

int TMapiHostEnv::KillHosts() {
  // Only hosts started for this test: their socket lies in its folder.
  int killed = 0;
  for (const TProcessInfo& p : ListProcesses()) {
    if (p.comm != "MapiHost32" && p.comm != "MapiHost64") continue;
    std::string environ = ReadFileText("/proc/" + std::to_string(p.pid) + "/environ");
    // Only processes whose socket variable starts with this test's folder match, so hosts of other
    // tests live on.
    if (environ.find("TAVRIN_COM_SOCKET=" + dir_) == std::string::npos) continue;
    // Counts only signals that were actually delivered.
    if (::kill(p.pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}
