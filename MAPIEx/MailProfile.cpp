/*
 * Gathers mail accounts from three places into TProfileAccount records of named text and integer
 * fields: the profile's own accounts.json, the prefs.js of each Thunderbird profile, and
 * Evolution's ".source" key files. ReadAllAccounts joins them in that order and numbers them,
 * while WriteOwnAccounts stores back only the records that carry neither the Thunderbird nor the
 * Evolution stamp. The profile folder comes from a registry value, or otherwise from the XDG data
 * home, and EnsureProfileFolder creates it together with its "folders" store. ProfileLog appends
 * timestamped lines to a log in the temp directory, one writer at a time within the process.
 */
#include "MailProfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "AccountRecordFields.h"
#include "IniFile.h"
#include "RegistryStore.h"
#include "TavrinPath.h"

namespace {

// Size cap shared by prefs.js and accounts.json reads; the file is read whole first, and a larger
// one is then refused.
constexpr size_t kMaxPrefsFile = 16 * 1024 * 1024;

// HOME with a trailing slash; when it is unset or empty the result is "/", so the paths built on
// it become e.g. "/.config/".
std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/" : std::string("/");
}

// XDG_CONFIG_HOME with a trailing slash, or "~/.config/" as built by Home() when it is unset or
// empty.
std::string ConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  return config && *config ? std::string(config) + "/" : Home() + ".config/";
}

// Returns false when the file cannot be opened or its size exceeds `limit`; in the second case
// `text` already holds the full content.
bool ReadWholeFile(const std::string& path, std::string& text, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return text.size() <= limit;
}

// Writes to "<path>.tmp<pid>", fsyncs, then renames over `path`, so readers see either the old or
// the complete new file; on any failure the temporary is unlinked and `path` is left as it was.
bool WriteFileReplacing(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
  ::unlink(temp.c_str());
  return false;
}

// Entries whose names start with '.' (including "." and "..") are skipped and the rest sorted; a
// missing directory yields an empty list.
std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whole-string decimal only: "993" gives 993, while "993x" or "" give `def`, which is how the
// default ports below take over.
int32_t ToInt(const std::string& text, int32_t def = 0) {
  if (text.empty()) return def;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  return (end && *end == '\0') ? static_cast<int32_t>(v) : def;
}

// Lets ReadOwnAccounts keep only fields that the record tables name, so stray JSON keys never
// reach a record.
bool IsKnownText(const std::string& name) {
  for (const auto& f : kRecordTextFields)
    if (name == f.name) return true;
  return false;
}

bool IsKnownInt(const std::string& name) {
  for (const auto& f : kRecordIntFields)
    if (name == f.name) return true;
  return false;
}

// --- Thunderbird ---------------------------------------------------------

void AppendUtf8(std::string& out, uint32_t code) {
  // Encodes one code point as UTF-8 bytes, e.g. 0xE9 gives C3 A9 and 0x20AC gives E2 82 AC.
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// `count` hexadecimal digits at s[at]; false when they are not there.
bool ReadHex(const std::string& s, size_t at, size_t count, uint32_t& value) {
  // Accepts either letter case; e.g. "4e" at `at` with count 2 gives 78, and a short or non-hex
  // run leaves false.
  if (at + count > s.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    char c = s[i];
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

// A quoted string of a prefs.js at s[at], with the escapes the mail
// program's preference reader knows: \n \r \t, \xNN, \uXXXX (surrogate
// pairs joined), and a backslash before any other character keeping it.
bool ReadPrefString(const std::string& s, size_t& at, std::string& out) {
  // On success `at` ends just past the closing quote; an unterminated string returns false with
  // `out` partly filled.
  if (at >= s.size() || s[at] != '"') return false;
  out.clear();
  for (++at; at < s.size(); ++at) {
    char c = s[at];
    if (c == '"') {
      ++at;
      return true;
    }
    // A backslash as the very last character has nothing to escape and is kept as a literal
    // backslash.
    if (c != '\\' || at + 1 >= s.size()) {
      out += c;
      continue;
    }
    char e = s[++at];
    uint32_t code = 0;
    if (e == 'n') out += '\n';
    else if (e == 'r') out += '\r';
    else if (e == 't') out += '\t';
    else if (e == 'x' && ReadHex(s, at + 1, 2, code)) {
      AppendUtf8(out, code);
      at += 2;
    } else if (e == 'u' && ReadHex(s, at + 1, 4, code)) {
      at += 4;
      uint32_t low = 0;
      if (code >= 0xD800 && code < 0xDC00 && at + 2 < s.size() && s[at + 1] == '\\' && s[at + 2] == 'u' &&
          ReadHex(s, at + 3, 4, low) && low >= 0xDC00 && low < 0xE000) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        at += 6;
      } else if (code >= 0xD800 && code < 0xE000) {
        code = 0xFFFD;  // a lone surrogate
      }
      AppendUtf8(out, code);
    } else {
      out += e;
    }
  }
  return false;
}

// The user_pref("name", value) lines of a prefs.js: strings unescaped,
// numbers and booleans as written. Other lines are ignored.
std::map<std::string, std::string> ParsePrefs(const std::string& text) {
  // Works one line at a time, so a user_pref split over lines is skipped; a name seen twice keeps
  // its last value.
  std::map<std::string, std::string> prefs;
  std::istringstream lines(text);
  std::string line;
  auto readString = ReadPrefString;
  auto skipBlanks = [](const std::string& s, size_t& at) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  };
  while (std::getline(lines, line)) {
    const std::string head = "user_pref(";
    size_t at = line.find_first_not_of(" \t");
    // Only lines that begin, after blanks, with "user_pref(" are read; comments and other
    // statements fall through here.
    if (at == std::string::npos || line.compare(at, head.size(), head) != 0) continue;
    at += head.size();
    std::string name, value;
    skipBlanks(line, at);
    if (!readString(line, at, name)) continue;
    skipBlanks(line, at);
    if (at >= line.size() || line[at] != ',') continue;
    ++at;
    skipBlanks(line, at);
    if (at < line.size() && line[at] == '"') {
      if (!readString(line, at, value)) continue;
    } else {
      // An unquoted value runs up to the first ')' with trailing blanks trimmed, e.g.
      // user_pref("x.port", 993); gives "993", and true gives "true".
      size_t end = line.find(')', at);
      if (end == std::string::npos) continue;
      value = line.substr(at, end - at);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    }
    prefs[name] = value;
  }
  return prefs;
}

// Where the mail program keeps its profiles: its own folder, and those of
// its Flatpak and Snap packages.
std::vector<std::string> ThunderbirdProfileFolders() {
  // Each place's profiles.ini is read; only sections named "Profile..." that have a Path count,
  // and a folder reached twice is listed once.
  std::vector<std::string> folders;
  for (const char* place : {".thunderbird/", ".var/app/org.mozilla.Thunderbird/.thunderbird/",
                            "snap/thunderbird/common/.thunderbird/"}) {
    std::string base = Home() + place;
    TIniFile ini;
    if (ini.LoadFromFile(base + "profiles.ini", TIniBadFilePolicy::LeaveInPlace) != TIniLoadResult::Loaded) continue;
    for (const std::string& section : ini.ReadSections()) {
      std::string path = ini.ReadString(section, "Path", "");
      if (path.empty() || section.rfind("Profile", 0) != 0) continue;
      // IsRelative defaults to 1, so a Path is taken as relative to the profiles.ini folder unless
      // marked 0.
      std::string folder = ini.ReadInteger(section, "IsRelative", 1) != 0 ? base + path : path;
      // The trailing slash is relied on by ReadThunderbirdProfile, both for "prefs.js" and for
      // taking the profile name.
      if (folder.back() != '/') folder += '/';
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
  }
  return folders;
}

void ReadThunderbirdProfile(const std::string& folder, std::vector<TProfileAccount>& out) {
  std::string text;
  if (!ReadWholeFile(folder + "prefs.js", text, kMaxPrefsFile)) {
    ProfileLog("Thunderbird profile skipped, prefs.js unreadable: " + folder);
    return;
  }
  auto prefs = ParsePrefs(text);
  auto pref = [&](const std::string& name) {
    auto it = prefs.find(name);
    return it == prefs.end() ? std::string() : it->second;
  };
  // The last path component, e.g. "/home/u/.thunderbird/abc.default/" gives "abc.default".
  std::string profileName = folder.substr(0, folder.size() - 1);
  profileName = profileName.substr(profileName.rfind('/') + 1);
  // A comma list such as "account1, account2"; spaces are removed from each key.
  std::stringstream list(pref("mail.accountmanager.accounts"));
  std::string key;
  while (std::getline(list, key, ',')) {
    key.erase(std::remove(key.begin(), key.end(), ' '), key.end());
    if (key.empty()) continue;
    std::string server = pref("mail.account." + key + ".server");
    std::string type = pref("mail.server." + server + ".type");
    // Only IMAP and POP servers become records; any other type leaves accountType empty and is
    // skipped.
    std::string accountType = type == "imap" ? "IMAP/SMTP" : type == "pop3" ? "POP/SMTP" : "";
    if (server.empty() || accountType.empty()) continue;  // local folders, news, feeds
    // The server as the user set it last: "hostname" and "userName" keep
    // what the account was made with once it was changed.
    std::string host = pref("mail.server." + server + ".realhostname");
    if (host.empty()) host = pref("mail.server." + server + ".hostname");
    std::string login = pref("mail.server." + server + ".realuserName");
    if (login.empty()) login = pref("mail.server." + server + ".userName");
    std::string name = pref("mail.server." + server + ".name");
    // One record per identity: each address sends through the account.
    std::stringstream identities(pref("mail.account." + key + ".identities"));
    std::string identity;
    bool first = true;
    // `first` is cleared only once a record is made, so the first usable identity gets the short
    // stamp "<profile>/<key>" and each later one gets "/<identity>" appended.
    while (std::getline(identities, identity, ',')) {
      identity.erase(std::remove(identity.begin(), identity.end(), ' '), identity.end());
      if (identity.empty()) continue;
      std::string email = pref("mail.identity." + identity + ".useremail");
      if (email.empty() || host.empty()) {
        ProfileLog("Thunderbird account skipped, no address or server: " + profileName + "/" + key + "/" + identity);
        continue;
      }
      std::string smtp = pref("mail.identity." + identity + ".smtpServer");
      // An identity without its own SMTP server uses the program's default one.
      if (smtp.empty()) smtp = pref("mail.smtp.defaultserver");
      // Only socketType "3" counts as SSL; a missing value or any other value counts as plain.
      bool ssl = pref("mail.server." + server + ".socketType") == "3";
      bool smtpSsl = pref("mail.smtpserver." + smtp + ".try_ssl") == "3";
      TProfileAccount a;
      a.text["szAccountStamp"] = kThunderbirdStamp + profileName + "/" + key + (first ? "" : "/" + identity);
      first = false;
      a.text["szAccountType"] = accountType;
      a.text["szEmailID"] = email;
      a.text["szUserDisplayName"] = pref("mail.identity." + identity + ".fullName");
      a.text["szAccountName"] = name.empty() ? email : name;
      a.text["szIncomingServer"] = host;
      a.text["szIncomingLoginName"] = login;
      a.text["szOutgoingServer"] = pref("mail.smtpserver." + smtp + ".hostname");
      a.text["szOutgoingLoginName"] = pref("mail.smtpserver." + smtp + ".username");
      a.text["szSendStamp"] = smtp;
      a.text["szDeliveryStore"] = folder;
      // Ports fall back to 993/143 (IMAP), 995/110 (POP) and 465/25 (SMTP) by the SSL flag
      // whenever the stored port is missing or not a whole number.
      int32_t defaultIn = type == "imap" ? (ssl ? 993 : 143) : (ssl ? 995 : 110);
      a.num["lIncomingPort"] = ToInt(pref("mail.server." + server + ".port"), defaultIn);
      a.num["lOutgoingPort"] = ToInt(pref("mail.smtpserver." + smtp + ".port"), smtpSsl ? 465 : 25);
      a.num["lIncomingSSL"] = ssl ? 1 : 0;
      a.num["lOutgoingSSL"] = smtpSsl ? 1 : 0;
      a.num["lIncomingUseAuthentication"] = 1;
      // Outgoing authentication is on unless auth_method is "1" or no outgoing login name is set.
      a.num["lOutgoingUseAuthentication"] =
          pref("mail.smtpserver." + smtp + ".auth_method") != "1" && !a.Text("szOutgoingLoginName").empty() ? 1 : 0;
      out.push_back(std::move(a));
    }
  }
}

// --- Evolution -------------------------------------------------------------

void ReadEvolutionSources(std::vector<TProfileAccount>& out) {
  // Every source is loaded first, keyed by file name without ".source", so accounts can look up
  // their identity and transport sources by uid.
  std::string dir = ConfigHome() + "evolution/sources/";
  std::map<std::string, TIniFile> sources;
  for (const std::string& name : ListFolder(dir)) {
    const std::string ext = ".source";
    if (name.size() <= ext.size() || name.compare(name.size() - ext.size(), ext.size(), ext) != 0) continue;
    TIniFile ini;
    if (ini.LoadFromFile(dir + name, TIniBadFilePolicy::LeaveInPlace) != TIniLoadResult::Loaded) {
      ProfileLog("Evolution source skipped, unreadable: " + dir + name);
      continue;
    }
    sources[name.substr(0, name.size() - ext.size())] = std::move(ini);
  }
  for (const auto& [uid, src] : sources) {
    if (!src.SectionExists("Mail Account")) continue;
    std::string backend = src.ReadString("Mail Account", "BackendName", "");
    std::string accountType = (backend == "imapx" || backend == "imap") ? "IMAP/SMTP" : backend == "pop" ? "POP/SMTP" : "";
    if (accountType.empty()) continue;
    // A source counts as enabled unless its Enabled value is exactly "false".
    if (src.ReadString("Data Source", "Enabled", "true") == "false") continue;
    auto identity = sources.find(src.ReadString("Mail Account", "IdentityUid", ""));
    std::string host = src.ReadString("Authentication", "Host", "");
    if (identity == sources.end() || host.empty()) {
      ProfileLog("Evolution account skipped, no identity or server: " + uid);
      continue;
    }
    const TIniFile& id = identity->second;
    std::string email = id.ReadString("Mail Identity", "Address", "");
    if (email.empty()) {
      ProfileLog("Evolution account skipped, no address: " + uid);
      continue;
    }
    std::string transportUid = id.ReadString("Mail Submission", "TransportUid", "");
    auto transport = sources.find(transportUid);
    TIniFile none;
    // A missing transport reads from an empty file, so the outgoing server and login come out
    // empty and the outgoing port defaults to 25.
    const TIniFile& tx = transport == sources.end() ? none : transport->second;
    // Only "ssl-on-alternate-port" counts as SSL here, which decides the SSL flags and the default
    // ports.
    bool ssl = src.ReadString("Security", "Method", "") == "ssl-on-alternate-port";
    bool smtpSsl = tx.ReadString("Security", "Method", "") == "ssl-on-alternate-port";
    TProfileAccount a;
    a.text["szAccountStamp"] = kEvolutionStamp + uid;
    a.text["szAccountType"] = accountType;
    a.text["szEmailID"] = email;
    a.text["szUserDisplayName"] = id.ReadString("Mail Identity", "Name", "");
    std::string name = src.ReadString("Data Source", "DisplayName", "");
    a.text["szAccountName"] = name.empty() ? email : name;
    a.text["szIncomingServer"] = host;
    a.text["szIncomingLoginName"] = src.ReadString("Authentication", "User", "");
    a.text["szOutgoingServer"] = tx.ReadString("Authentication", "Host", "");
    a.text["szOutgoingLoginName"] = tx.ReadString("Authentication", "User", "");
    a.text["szSendStamp"] = transportUid;
    a.text["szServiceUID"] = uid;
    int32_t defaultIn = accountType == "IMAP/SMTP" ? (ssl ? 993 : 143) : (ssl ? 995 : 110);
    a.num["lIncomingPort"] = ToInt(src.ReadString("Authentication", "Port", ""), defaultIn);
    a.num["lOutgoingPort"] = ToInt(tx.ReadString("Authentication", "Port", ""), smtpSsl ? 465 : 25);
    a.num["lIncomingSSL"] = ssl ? 1 : 0;
    a.num["lOutgoingSSL"] = smtpSsl ? 1 : 0;
    a.num["lIncomingUseAuthentication"] = 1;
    a.num["lOutgoingUseAuthentication"] = a.Text("szOutgoingLoginName").empty() ? 0 : 1;
    out.push_back(std::move(a));
  }
}

}  // namespace

// Always ends in '/'; with no registry value the result is "$XDG_DATA_HOME/Tavrin/profile/" or
// "~/.local/share/Tavrin/profile/".
std::string GetProfileFolder() {
  std::string folder;
  if (!RegReadString(TRegistryHive::CurrentUser, "Software\\Tavrin\\MailProfile", "Folder", folder) || folder.empty()) {
    const char* data = std::getenv("XDG_DATA_HOME");
    folder = (data && *data ? std::string(data) + "/" : Home() + ".local/share/") + "Tavrin/profile";
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

bool EnsureProfileFolder() {
  std::string folder = GetProfileFolder();
  // Parents as needed, then the profile and its folder store, private.
  for (size_t at = 1; at < folder.size(); ++at) {
    if (folder[at] != '/') continue;
    std::string part = folder.substr(0, at);
    ::mkdir(part.c_str(), 0700);
  }
  ::mkdir((folder + "folders").c_str(), 0700);
  struct stat st {};
  // Success is judged only by the "folders" store existing as a directory.
  return ::stat((folder + "folders").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<TProfileAccount> ReadOwnAccounts() {
  std::vector<TProfileAccount> accounts;
  std::string path = GetProfileFolder() + "accounts.json", text;
  struct stat st {};
  // A missing accounts.json means no own accounts and is not logged; an unreadable, oversized or
  // malformed file is logged.
  if (::stat(path.c_str(), &st) != 0) return accounts;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in;
  if (!ReadWholeFile(path, text, kMaxPrefsFile)) {
    ProfileLog("accounts.json unreadable: " + path);
    return accounts;
  }
  in.str(text);
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject() || !root["accounts"].isArray()) {
    ProfileLog("accounts.json skipped, not an account list: " + path);
    return accounts;
  }
  for (const Json::Value& entry : root["accounts"]) {
    if (!entry.isObject()) continue;
    TProfileAccount a;
    for (const std::string& name : entry.getMemberNames()) {
      const Json::Value& v = entry[name];
      // A known name with the wrong JSON type, e.g. a port written as a string, is dropped
      // silently.
      if (IsKnownText(name) && v.isString()) a.text[name] = v.asString();
      else if (IsKnownInt(name) && v.isInt()) a.num[name] = v.asInt();
    }
    if (a.Text("szEmailID").empty()) {
      ProfileLog("accounts.json: an account without szEmailID skipped");
      continue;
    }
    // An account without a stamp gets "own:<address>", so every own record has a nonempty stamp.
    if (a.Text("szAccountStamp").empty()) a.text["szAccountStamp"] = "own:" + a.Text("szEmailID");
    accounts.push_back(std::move(a));
  }
  return accounts;
}

bool WriteOwnAccounts(const std::vector<TProfileAccount>& accounts) {
  if (!EnsureProfileFolder()) return false;
  Json::Value list(Json::arrayValue);
  for (const TProfileAccount& a : accounts) {
    std::string stamp = a.Text("szAccountStamp");
    // Records from the mail programs are dropped by their stamp prefix, so accounts.json keeps
    // only the profile's own accounts.
    if (stamp.rfind(kThunderbirdStamp, 0) == 0 || stamp.rfind(kEvolutionStamp, 0) == 0) continue;
    Json::Value entry(Json::objectValue);
    for (const auto& [name, value] : a.text) entry[name] = value;
    for (const auto& [name, value] : a.num)
      if (name != "lAccountID") entry[name] = value;
    list.append(entry);
  }
  Json::Value root(Json::objectValue);
  root["accounts"] = list;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  return WriteFileReplacing(GetProfileFolder() + "accounts.json", Json::writeString(writer, root) + "\n");
}

std::vector<TProfileAccount> ReadThunderbirdAccounts() {
  std::vector<TProfileAccount> out;
  for (const std::string& folder : ThunderbirdProfileFolders()) ReadThunderbirdProfile(folder, out);
  return out;
}

std::vector<TProfileAccount> ReadEvolutionAccounts() {
  std::vector<TProfileAccount> out;
  ReadEvolutionSources(out);
  return out;
}

std::vector<TProfileAccount> ReadAllAccounts() {
  std::vector<TProfileAccount> all = ReadOwnAccounts();
  for (auto& a : ReadThunderbirdAccounts()) all.push_back(std::move(a));
  for (auto& a : ReadEvolutionAccounts()) all.push_back(std::move(a));
  // Ids follow list order: with 2 own, 3 Thunderbird and 1 Evolution accounts they are 1–2, 3–5
  // and 6, so adding or removing an account in one source shifts the ids after it.
  for (size_t i = 0; i < all.size(); ++i) all[i].num["lAccountID"] = static_cast<int32_t>(i + 1);
  return all;
}

void ProfileLog(const std::string& text) {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  // One "YYYY-MM-DD HH:MM:SS <pid> text" line per call, appended with O_APPEND; if the log cannot
  // be opened, the line is dropped without notice.
  std::string path = GetTempDir() + "MAPIEx.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::string line = std::string(stamp) + " <" + std::to_string(::getpid()) + "> " + text + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}
