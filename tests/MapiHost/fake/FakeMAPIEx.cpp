// A stand-in wrapper library for the host's tests: every export appends
// "<name> <arguments>" to the file named by FAKE_MAPIEX_LOG, throws when
// FAKE_MAPIEX_THROW is set, and otherwise succeeds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "MAPIExApi.h"

namespace {

// Keeps ASCII units and writes '?' for any other UTF-16 unit, so a surrogate pair gives two; a
// null pointer gives an empty string.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// Opens, appends and closes for each line, so every line is on disk at once and the log may be
// deleted between calls. Without FAKE_MAPIEX_LOG nothing is written.
void Record(const std::string& line) {
  const char* path = std::getenv("FAKE_MAPIEX_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fputs((line + "\n").c_str(), f);
    std::fclose(f);
  }
}

// Records before throwing, so a failing call still leaves its own line ahead of the caller's crash
// report.
void Call(const std::string& line) {
  Record(line);
  if (std::getenv("FAKE_MAPIEX_THROW")) throw std::runtime_error("wrapper failure");
}

// Copies with malloc because FreeString releases ids with free.
char* Id(const char* text) {
  char* out = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(out, text);
  return out;
}

}  // namespace

// C linkage keeps export names unmangled, and default visibility exports them from the shared
// library.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT MAPIEX_BOOL InitMAPI() { Call("InitMAPI"); return 1; }
FAKE_EXPORT MAPIEX_BOOL UninitMAPI() { Call("UninitMAPI"); return 1; }
// Reports zero accounts with a null array.
FAKE_EXPORT MAPIEX_BOOL GetOlAccounts(const char16_t* profile, int32_t* count, TOlAccountRecord** records) {
  Call("GetOlAccounts " + Narrow(profile));
  *count = 0;
  *records = nullptr;
  return 1;
}
// Returns failure without touching its outputs.
FAKE_EXPORT MAPIEX_BOOL GetOlAccountsEx(const char16_t*, void*, int32_t*, TOlAccountRecord**) {
  Call("GetOlAccountsEx");
  return 0;
}
// Uses Record, not Call, so freeing never throws even in throwing mode.
FAKE_EXPORT void FreeOlAccountData(int32_t*, TOlAccountRecord**) { Record("FreeOlAccountData"); }
FAKE_EXPORT MAPIEX_BOOL SetOlAccounts(const char16_t*, int32_t* count, TOlAccountRecord** records) {
  // Each record adds [lAccountID,lIncomingPort,szEmailID,szUserDisplayName]; a null array adds nil
  // after the count.
  std::string line = "SetOlAccounts " + std::to_string(*count);
  for (int32_t i = 0; *records && i < *count; ++i) {
    const TOlAccountRecord& r = (*records)[i];
    line += " [" + std::to_string(r.lAccountID) + "," + std::to_string(r.lIncomingPort) + "," +
            Narrow(r.szEmailID) + "," + Narrow(r.szUserDisplayName) + "]";
  }
  if (!*records) line += " nil";
  Call(line);
  return 1;
}
FAKE_EXPORT MAPIEX_BOOL MAPIExInit(const char16_t* account, int32_t* cookie) {
  Call("MAPIExInit " + Narrow(account));
  *cookie = 7;
  return 1;
}
FAKE_EXPORT MAPIEX_BOOL MAPIExUnInit(int32_t cookie) { Call("MAPIExUnInit " + std::to_string(cookie)); return 1; }
FAKE_EXPORT MAPIEX_BOOL CreateFolder(int32_t, const char16_t*, const char16_t* name, char** id) {
  Call("CreateFolder " + Narrow(name));
  *id = Id("F1");
  return 1;
}
FAKE_EXPORT MAPIEX_BOOL RenameFolder(int32_t, const char16_t*, const char16_t*) { Call("RenameFolder"); return 1; }
FAKE_EXPORT MAPIEX_BOOL DeleteFolder(int32_t, const char16_t*) { Call("DeleteFolder"); return 1; }
FAKE_EXPORT MAPIEX_BOOL GetFolderEntryID(int32_t, const char16_t*, char** id) {
  Call("GetFolderEntryID");
  *id = Id("F1");
  return 1;
}
FAKE_EXPORT MAPIEX_BOOL CreateContact(int32_t, const char16_t*, const char16_t* text, char** id) {
  Call("CreateContact " + Narrow(text));
  *id = Id("C1");
  return 1;
}
FAKE_EXPORT MAPIEX_BOOL ModifyContact(int32_t, const char16_t*, const char16_t*) { Call("ModifyContact"); return 1; }
FAKE_EXPORT MAPIEX_BOOL DeleteContact(int32_t, const char16_t*) { Call("DeleteContact"); return 1; }
FAKE_EXPORT MAPIEX_BOOL MoveContactToFolder(int32_t, const char16_t*, const char16_t*) {
  Call("MoveContactToFolder");
  return 1;
}
FAKE_EXPORT MAPIEX_BOOL IsContactInFolder(int32_t, const char16_t*, const char16_t*) {
  Call("IsContactInFolder");
  // Reports the contact as absent.
  return 0;
}
FAKE_EXPORT MAPIEX_BOOL ShowAsOutlookAB(const char16_t*, int32_t show, int32_t reserved) {
  Call("ShowAsOutlookAB " + std::to_string(show) + " " + std::to_string(reserved));
  return 1;
}
FAKE_EXPORT void FreeString(char* text) {
  // Logs the id before freeing it; using Record keeps this from throwing.
  Record(std::string("FreeString ") + text);
  std::free(text);
}
// Only records, so crash reports are written even when FAKE_MAPIEX_THROW is set.
FAKE_EXPORT void WriteLogInfo(const char16_t* text) { Record("WriteLogInfo " + Narrow(text)); }
