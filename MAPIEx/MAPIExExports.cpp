// The exported C functions of the wrapper library over the mail profile.
// Folders are "folders/<entry id>/" with a ".folder.json" of their name,
// account and address-book marker; contacts are "<entry id>.vcf" in them,
// written through a temporary file and a rename, and on disk (syncfs) once
// the account that wrote them is closed.
#include <dirent.h>
#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include <openssl/evp.h>

#include "AccountRecordFields.h"
#include "ContactCard.h"
#include "ContactTextLabels.h"
#include "MAPIExApi.h"
#include "MailProfile.h"
#include "StringUtils.h"

#define MAPIEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex gLock;  // cookies and folder files
std::map<int32_t, std::string> gCookies;  // cookie -> account name
int32_t gNextCookie = 1;

struct TFolderInfo {
  std::string name;
  std::string account;
  bool showAsAB = false;
};

// Entry ids are our own hex-and-dash names; anything else (a path, say) is refused.
bool ValidEntryId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return false;
  return true;
}

std::string NewEntryId(bool dashed) {
  static std::mutex randomLock;
  static std::random_device device;
  static std::mt19937_64 engine(device());
  std::lock_guard<std::mutex> guard(randomLock);
  uint64_t hi = engine(), lo = engine();
  hi = (hi & ~0xF000ull) | 0x4000ull;  // version 4
  lo = (lo & ~(0xC000ull << 48)) | (0x8000ull << 48);
  char text[40];
  if (dashed)
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFull));
  else
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(hi),
                  static_cast<unsigned long long>(lo));
  return text;
}

// The entry id of the card of contact `serverId` in `folder`: a name-based
// id (the first 16 octets of a SHA-256), so writing the same contact again
// names the same file.
std::string DerivedEntryId(const std::string& folder, const std::string& serverId) {
  std::string name = folder + "/" + serverId;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(name.data(), name.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16) return {};
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x80);  // version 8: name-based, own hash
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", digest[0],
                digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9],
                digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
  return text;
}

// The profile's folder store, named once per InitMAPI or MAPIExInit: the
// registry lookup behind it costs more than a contact write. Guarded by gLock.
std::string gFoldersDir;

std::string FoldersDir() { return gFoldersDir.empty() ? GetProfileFolder() + "folders/" : gFoldersDir; }

bool OpenProfile() {
  if (!EnsureProfileFolder()) return false;
  gFoldersDir = GetProfileFolder() + "folders/";
  return true;
}
std::string FolderDir(const std::string& id) { return FoldersDir() + id + "/"; }

// Cookies that changed files since they were opened; guarded by gLock.
std::set<int32_t> gUnflushed;

// Writes every change of the profile's file system to disk. Runs when an
// account is closed, before the tray program commits the entry ids it was
// given, so no stored id names a card a crash took away, at one disk sync
// per apply instead of one per card.
bool FlushProfile() {
  int fd = ::open(FoldersDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok;
}


// Folder descriptions read or written by this process, by entry id; the
// host is the profile's one writer of them. Guarded by gLock.
std::map<std::string, TFolderInfo> gFolderCache;

bool ReadFolderInfo(const std::string& id, TFolderInfo& info) {
  if (!ValidEntryId(id)) return false;
  auto cached = gFolderCache.find(id);
  if (cached != gFolderCache.end()) {
    struct stat st {};
    // A folder removed, or stripped of its description, behind our back is
    // not served from memory.
    if (::stat((FolderDir(id) + ".folder.json").c_str(), &st) == 0) {
      info = cached->second;
      return true;
    }
    gFolderCache.erase(cached);
    return false;
  }
  std::ifstream in(FolderDir(id) + ".folder.json");
  if (!in) return false;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) return false;
  info.name = root.get("name", "").asString();
  info.account = root.get("account", "").asString();
  info.showAsAB = root.get("showAsAddressBook", false).asBool();
  gFolderCache[id] = info;
  return true;
}

bool WriteReplacing(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

bool WriteFolderInfo(const std::string& id, const TFolderInfo& info) {
  Json::Value root(Json::objectValue);
  root["name"] = info.name;
  root["account"] = info.account;
  root["showAsAddressBook"] = info.showAsAB;
  Json::StreamWriterBuilder writer;
  gFolderCache.erase(id);
  if (!WriteReplacing(FolderDir(id) + ".folder.json", Json::writeString(writer, root) + "\n")) return false;
  gFolderCache[id] = info;
  return true;
}

std::vector<std::string> FolderIds() {
  std::vector<std::string> ids;
  if (DIR* d = ::opendir(FoldersDir().c_str())) {
    while (dirent* e = ::readdir(d))
      if (ValidEntryId(e->d_name)) ids.emplace_back(e->d_name);
    ::closedir(d);
  }
  return ids;
}

bool AccountOf(int32_t cookie, std::string& account) {
  auto it = gCookies.find(cookie);
  if (it == gCookies.end()) return false;
  account = it->second;
  return true;
}

// The account's folder `id`, or false when it belongs elsewhere or is missing.
bool OwnFolder(int32_t cookie, const std::string& id, TFolderInfo& info) {
  std::string account;
  return AccountOf(cookie, account) && ReadFolderInfo(id, info) && info.account == account;
}

// The folder of the account that holds contact `id`; empty when none.
std::string FolderOfContact(int32_t cookie, const std::string& id) {
  std::string account;
  if (!ValidEntryId(id) || !AccountOf(cookie, account)) return {};
  for (const std::string& folder : FolderIds()) {
    TFolderInfo info;
    struct stat st {};
    if (::stat((FolderDir(folder) + id + ".vcf").c_str(), &st) == 0 && ReadFolderInfo(folder, info) &&
        info.account == account)
      return folder;
  }
  return {};
}

char* CopyOut(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

char16_t* CopyWide(const std::string& text) {
  std::u16string wide = Utf8ToUtf16(text);
  auto* out = static_cast<char16_t*>(std::calloc(wide.size() + 1, sizeof(char16_t)));
  if (out) std::memcpy(out, wide.data(), wide.size() * sizeof(char16_t));
  return out;
}

bool WriteContact(const std::string& folder, const std::string& id, const std::string& text) {
  return WriteReplacing(FolderDir(folder) + id + ".vcf", ContactTextToVCard(text, id));
}

}  // namespace

MAPIEX_EXPORT MAPIEX_BOOL InitMAPI() {
  std::lock_guard<std::mutex> guard(gLock);
  return OpenProfile() ? 1 : 0;
}

MAPIEX_EXPORT MAPIEX_BOOL UninitMAPI() { return 1; }

MAPIEX_EXPORT MAPIEX_BOOL GetOlAccounts(const char16_t*, int32_t* count, TOlAccountRecord** records) {
  if (!count || !records) return 0;
  std::vector<TProfileAccount> accounts = ReadAllAccounts();
  *count = static_cast<int32_t>(accounts.size());
  *records = static_cast<TOlAccountRecord*>(std::calloc(accounts.size() + 1, sizeof(TOlAccountRecord)));
  if (!*records) return 0;
  for (size_t i = 0; i < accounts.size(); ++i) {
    TOlAccountRecord& r = (*records)[i];
    for (const auto& f : kRecordTextFields) r.*f.member = CopyWide(accounts[i].Text(f.name));
    for (const auto& f : kRecordIntFields) {
      auto it = accounts[i].num.find(f.name);
      r.*f.member = it == accounts[i].num.end() ? 0 : it->second;
    }
  }
  return 1;
}

MAPIEX_EXPORT MAPIEX_BOOL GetOlAccountsEx(const char16_t* profile, void*, int32_t* count, TOlAccountRecord** records) {
  return GetOlAccounts(profile, count, records);
}

MAPIEX_EXPORT void FreeOlAccountData(int32_t* count, TOlAccountRecord** records) {
  if (!count || !records || !*records) return;
  for (int32_t i = 0; i < *count; ++i)
    for (const auto& f : kRecordTextFields) std::free((*records)[i].*f.member);
  std::free(*records);
  *records = nullptr;
  *count = 0;
}

// The profile's own accounts become the records given; a null array with a
// nonzero count is refused.
MAPIEX_EXPORT MAPIEX_BOOL SetOlAccounts(const char16_t*, int32_t* count, TOlAccountRecord** records) {
  if (!count || *count < 0 || (*count > 0 && (!records || !*records))) return 0;
  std::vector<TProfileAccount> accounts;
  for (int32_t i = 0; i < *count; ++i) {
    const TOlAccountRecord& r = (*records)[i];
    TProfileAccount a;
    for (const auto& f : kRecordTextFields) a.text[f.name] = Utf16ToUtf8(r.*f.member);
    for (const auto& f : kRecordIntFields) a.num[f.name] = r.*f.member;
    accounts.push_back(std::move(a));
  }
  std::lock_guard<std::mutex> guard(gLock);
  return WriteOwnAccounts(accounts) ? 1 : 0;
}

MAPIEX_EXPORT MAPIEX_BOOL MAPIExInit(const char16_t* account, int32_t* cookie) {
  if (!account || !cookie || !*account) return 0;
  std::lock_guard<std::mutex> guard(gLock);
  if (!OpenProfile()) return 0;
  *cookie = gNextCookie++;
  gCookies[*cookie] = Utf16ToUtf8(account);
  return 1;
}

MAPIEX_EXPORT MAPIEX_BOOL MAPIExUnInit(int32_t cookie) {
  std::lock_guard<std::mutex> guard(gLock);
  if (gUnflushed.erase(cookie) && !FlushProfile()) {
    ProfileLog("MAPIExUnInit: the profile's changes cannot be written to disk");
    gCookies.erase(cookie);
    return 0;
  }
  return gCookies.erase(cookie) ? 1 : 0;
}

MAPIEX_EXPORT MAPIEX_BOOL CreateFolder(int32_t cookie, const char16_t*, const char16_t* name, char** entryId) {
  if (!name || !*name || !entryId) return 0;
  std::lock_guard<std::mutex> guard(gLock);
  TFolderInfo info;
  if (!AccountOf(cookie, info.account)) return 0;
  info.name = Utf16ToUtf8(name);
  for (const std::string& id : FolderIds()) {
    TFolderInfo other;
    if (ReadFolderInfo(id, other) && other.account == info.account && other.name == info.name) return 0;
  }
  std::string id = NewEntryId(false);
  gUnflushed.insert(cookie);
  if (::mkdir(FolderDir(id).c_str(), 0700) != 0) return 0;
  if (!WriteFolderInfo(id, info)) {
    ::rmdir(FolderDir(id).c_str());
    return 0;
  }
  *entryId = CopyOut(id);
  return *entryId ? 1 : 0;
}

MAPIEX_EXPORT MAPIEX_BOOL RenameFolder(int32_t cookie, const char16_t* entryId, const char16_t* newName) {
  if (!newName || !*newName) return 0;
  std::lock_guard<std::mutex> guard(gLock);
  std::string id = Utf16ToUtf8(entryId);
  TFolderInfo info;
  if (!OwnFolder(cookie, id, info)) return 0;
  info.name = Utf16ToUtf8(newName);
  gUnflushed.insert(cookie);
  return WriteFolderInfo(id, info) ? 1 : 0;
}

MAPIEX_EXPORT MAPIEX_BOOL DeleteFolder(int32_t cookie, const char16_t* entryId) {
  std::lock_guard<std::mutex> guard(gLock);
  std::string id = Utf16ToUtf8(entryId);
  TFolderInfo info;
  if (!OwnFolder(cookie, id, info)) return 0;
  std::error_code error;
  gFolderCache.erase(id);
  gUnflushed.insert(cookie);
  std::filesystem::remove_all(FolderDir(id), error);
  return error ? 0 : 1;
}

MAPIEX_EXPORT MAPIEX_BOOL GetFolderEntryID(int32_t cookie, const char16_t* name, char** entryId) {
  if (!name || !entryId) return 0;
  std::lock_guard<std::mutex> guard(gLock);
  std::string account, wanted = Utf16ToUtf8(name);
  if (!AccountOf(cookie, account)) return 0;
  for (const std::string& id : FolderIds()) {
    TFolderInfo info;
    if (ReadFolderInfo(id, info) && info.account == account && info.name == wanted) {
      *entryId = CopyOut(id);
      return *entryId ? 1 : 0;
    }
  }
  return 0;
}

MAPIEX_EXPORT MAPIEX_BOOL CreateContact(int32_t cookie, const char16_t* folder, const char16_t* contactText,
                                        char** entryId) {
  if (!contactText || !entryId) return 0;
  std::lock_guard<std::mutex> guard(gLock);
  std::string folderId = Utf16ToUtf8(folder);
  TFolderInfo info;
  if (!OwnFolder(cookie, folderId, info)) return 0;
  std::string text = Utf16ToUtf8(contactText);
  // A contact that names its server id gets the same card on every create:
  // a create repeated after its answer was lost rewrites it.
  auto fields = ParseContactText(text);
  auto serverId = fields.find(kContactTextServerIdLabel);
  std::string id = serverId == fields.end() || serverId->second.empty() ? NewEntryId(true)
                                                                        : DerivedEntryId(folderId, serverId->second);
  if (id.empty()) return 0;
  gUnflushed.insert(cookie);
  if (!WriteContact(folderId, id, text)) return 0;
  *entryId = CopyOut(id);
  return *entryId ? 1 : 0;
}

MAPIEX_EXPORT MAPIEX_BOOL ModifyContact(int32_t cookie, const char16_t* entryId, const char16_t* contactText) {
  if (!contactText) return 0;
  std::lock_guard<std::mutex> guard(gLock);
  std::string id = Utf16ToUtf8(entryId);
  std::string folder = FolderOfContact(cookie, id);
  if (folder.empty()) return 0;
  gUnflushed.insert(cookie);
  return WriteContact(folder, id, Utf16ToUtf8(contactText)) ? 1 : 0;
}

MAPIEX_EXPORT MAPIEX_BOOL DeleteContact(int32_t cookie, const char16_t* entryId) {
  std::lock_guard<std::mutex> guard(gLock);
  std::string id = Utf16ToUtf8(entryId);
  std::string folder = FolderOfContact(cookie, id);
  if (folder.empty()) return 0;
  gUnflushed.insert(cookie);
  return ::unlink((FolderDir(folder) + id + ".vcf").c_str()) == 0 ? 1 : 0;
}

MAPIEX_EXPORT MAPIEX_BOOL MoveContactToFolder(int32_t cookie, const char16_t* folder, const char16_t* contact) {
  std::lock_guard<std::mutex> guard(gLock);
  std::string target = Utf16ToUtf8(folder), id = Utf16ToUtf8(contact);
  TFolderInfo info;
  std::string source = FolderOfContact(cookie, id);
  if (source.empty() || !OwnFolder(cookie, target, info)) return 0;
  if (source == target) return 1;
  gUnflushed.insert(cookie);
  return ::rename((FolderDir(source) + id + ".vcf").c_str(), (FolderDir(target) + id + ".vcf").c_str()) == 0 ? 1 : 0;
}

MAPIEX_EXPORT MAPIEX_BOOL IsContactInFolder(int32_t cookie, const char16_t* folder, const char16_t* contact) {
  std::lock_guard<std::mutex> guard(gLock);
  std::string folderId = Utf16ToUtf8(folder), id = Utf16ToUtf8(contact);
  TFolderInfo info;
  struct stat st {};
  return ValidEntryId(id) && OwnFolder(cookie, folderId, info) &&
                 ::stat((FolderDir(folderId) + id + ".vcf").c_str(), &st) == 0
             ? 1
             : 0;
}

MAPIEX_EXPORT MAPIEX_BOOL ShowAsOutlookAB(const char16_t* folder, int32_t show, int32_t) {
  std::lock_guard<std::mutex> guard(gLock);
  std::string id = Utf16ToUtf8(folder);
  TFolderInfo info;
  if (!ReadFolderInfo(id, info)) return 0;
  info.showAsAB = show != 0;
  return WriteFolderInfo(id, info) ? 1 : 0;
}

MAPIEX_EXPORT void FreeString(char* text) { std::free(text); }

MAPIEX_EXPORT void WriteLogInfo(const char16_t* text) { ProfileLog(Utf16ToUtf8(text)); }
