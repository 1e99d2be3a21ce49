/*
 * Reads Outlook's mail accounts through a MAPI host link, decides which of them belong to the
 * service, marks those in the account list and backs up the server settings of the IMAP and
 * ActiveSync ones into an INI file. Each function that talks to the host opens its own
 * TMapiHostLink, initialises it, reads, and uninitialises it again. ApplyOutlookSettings releases
 * its link before it walks the list, so the marking and INI writes run without a host connection.
 * EnsureMapiHostRegistered checks both host ProgIDs and, for each unknown one, spawns the host
 * program to register itself and waits for it to end.
 */
#include "SettingHelper.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "ComActivation.h"
#include "IniFile.h"
#include "LogFile.h"
#include "TavrinPath.h"

// Declared so that posix_spawn hands this process's environment to the host program.
extern char** environ;

namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An address missing from the list counts as unmarked, and so does one listed with ServiceFlag 0.
bool IsMarked(TAccountList& accounts, const std::string& email) {
  auto found = accounts.FindAccount(email);
  return found && found->ServiceFlag != 0;
}

// Marks the account when the list does not know it yet.
void MarkWhenNew(TAccountList& accounts, const std::string& email) {
  // A known account keeps whatever ServiceFlag it already has, even 0; only an unknown address is
  // added, with flag 1.
  if (!accounts.FindAccount(email)) accounts.MarkServiceAccount(email, 1);
}

}  // namespace

bool LoadMAPIService(TMapiHostLink& link) {
  if (link.MAPI_Initialize()) return true;
  LogError("LoadMAPIService.MAPI_Initialize");
  return false;
}

// Does nothing when the link never connected, so it may follow a failed LoadMAPIService.
void UnLoadMAPIService(TMapiHostLink& link) {
  if (!link.Connected()) return;
  if (!link.MAPI_Uninitialize()) LogError("UnLoadMAPIService.MAPI_Uninitialize");
}

// Case-insensitive substring match: the domain "example.com" matches both "SMTP.Example.com" and
// "example.com.other.net". Empty domains are skipped because an empty text would match every host.
bool IsServiceMailHost(const std::string& host, const std::vector<std::string>& makerDomains) {
  std::string lower = Lower(host);
  for (const std::string& domain : makerDomains)
    if (!domain.empty() && lower.find(Lower(domain)) != std::string::npos) return true;
  return false;
}

void BackupAccountSettings(const TAccountData& account, const std::string& backupFile) {
  std::string file = backupFile.empty() ? GetBackupIniFileName() : backupFile;
  TIniFile ini;
  if (ini.LoadFromFile(file) == TIniLoadResult::Unreadable) return;  // kept aside, never overwritten
  // An existing section is never updated, so an account's first backup survives later changes to
  // its settings.
  if (ini.SectionExists(account.AccountName)) return;
  ini.WriteString(account.AccountName, "szIncomingServer", account.IncomingServer);
  ini.WriteInteger(account.AccountName, "lIncomingPort", account.IncomingPort);
  ini.WriteInteger(account.AccountName, "lIncomingSSL", account.IncomingSSL);
  ini.WriteString(account.AccountName, "szOutgoingServer", account.OutgoingServer);
  ini.WriteInteger(account.AccountName, "lOutgoingPort", account.OutgoingPort);
  ini.WriteInteger(account.AccountName, "lOutgoingSSL", account.OutgoingSSL);
  ini.WriteInteger(account.AccountName, "lOutgoingUseAuthentication", account.OutgoingUseAuthentication);
  if (!ini.SaveToFile(file)) LogError("BackupAccountSettings: cannot write " + file);
}

// A failed initialise and a failed account read both end here; an initialise failure is logged
// twice, once by LoadMAPIService and once as "MAPI_GetAccounts".
void ApplyOutlookSettings(const TServiceSettings& service, TAccountList& accounts, const std::string& backupFile) {
  std::vector<TAccountData> list;
  TMapiHostLink link;
  bool read = LoadMAPIService(link) && link.MAPI_GetAccounts("", list);
  UnLoadMAPIService(link);
  if (!read) {
    LogError("MAPI_GetAccounts");
    return;
  }
  std::vector<std::string> makers = SplitDomainList(service.MakerDomains);
  for (const TAccountData& a : list) {
    std::string who = a.AccountName + "(" + a.EmailID + ")";
    bool pop = a.AccountType == "POP/SMTP", imap = a.AccountType == "IMAP/SMTP";
    if (pop || imap) {
      // A POP or IMAP account counts when its outgoing server contains a maker domain or its
      // address is already marked; only the IMAP ones are backed up, POP ones are just marked.
      if (!IsServiceMailHost(a.OutgoingServer, makers) && !IsMarked(accounts, a.EmailID)) {
        LogInfo("Skipping non-zkmail account: " + who);
        continue;
      }
      MarkWhenNew(accounts, a.EmailID);
      LogInfo(std::string(pop ? "Set outlook account (POP): " : "Set outlook account (IMAP): ") + who);
      if (imap) BackupAccountSettings(a, backupFile);
    } else if (a.AccountType == "Exchange ActiveSync") {
      // The incoming server must equal ActiveSyncHost exactly, case included. Account types other
      // than these three are neither logged nor marked.
      if (a.IncomingServer != service.ActiveSyncHost && !IsMarked(accounts, a.EmailID)) {
        LogInfo("Skipping non-zkmail account: " + who);
        continue;
      }
      MarkWhenNew(accounts, a.EmailID);
      LogInfo("Set outlook account (ActiveSync): " + who);
      BackupAccountSettings(a, backupFile);
    }
  }
}

// Clears `names` first, so a false return leaves it empty; accounts without an e-mail id are left
// out of the result.
bool GetOutlookAccountNames(std::vector<std::string>& names) {
  names.clear();
  TMapiHostLink link;
  if (!link.MAPI_Initialize()) {
    LogError("GetOLAccounts.MAPI_Initialize");
    UnLoadMAPIService(link);
    return false;
  }
  std::vector<TAccountData> accounts;
  bool read = link.MAPI_GetAccounts("", accounts);
  // An uninitialise failure is only logged; the result depends on the read alone.
  if (!link.MAPI_Uninitialize()) LogError("GetOLAccounts.MAPI_Uninitialize");
  if (!read) return false;
  for (const TAccountData& a : accounts)
    if (!a.EmailID.empty()) names.push_back(a.EmailID);
  return true;
}

void EnsureMapiHostRegistered(const std::string& exeDir) {
  for (const char* name : {"MapiHost32", "MapiHost64"}) {
    TGuid clsid;
    std::string progId = std::string("RV") + name + ".ProgID";
    // A ProgID that already resolves means the host is registered for this user.
    if (Succeeded(CLSIDFromProgID(progId, &clsid))) continue;
    std::string exe = exeDir + name;
    struct stat st {};
    // `exeDir` is joined to the name directly, so it must end with a path separator; a missing
    // program is skipped without a log line.
    if (::stat(exe.c_str(), &st) != 0) continue;
    std::string arg1 = "-RegServerPerUser";
    // posix_spawn wants non-const char pointers; data() of these local strings gives writable
    // buffers that live until the spawn returns.
    char* argv[] = {exe.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) {
      LogError("EnsureMapiHostRegistered: cannot start " + exe);
      continue;
    }
    int status = 0;
    // Only an interrupting signal makes the wait start again, so a signal arriving during
    // registration does not cut the wait short.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Both an exit by signal and a non-zero exit status are logged, and the loop still goes on to
    // the other host.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) LogError("EnsureMapiHostRegistered: " + exe + " failed");
  }
}
