/*
 * Keeps the tray program's settings in an ini file that other processes also write, with an
 * in-memory copy of the most used values. Every operation runs through WithDocument. That call
 * takes an in-process mutex and an exclusive flock on a side ".lock" file, reloads the file, runs
 * the work and saves only when something changed. Each read therefore sees other writers' changes,
 * and each write lands at once. The lock nests by depth, so a caller already holding a TFileLock
 * may still call WithDocument. Passwords are stored scrambled with AccountKey. Changes to
 * statistics and the contact count call the registered change handler after the lock is released.
 */
#include "StorageManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <ctime>

#include "AccountThreadList.h"
#include "Define.h"
#include "Encrypt.h"
#include "LogFile.h"
#include "ProductVersion.h"
#include "StringUtils.h"

namespace {

// Both tables are indexed through ProtocolIndex: 0 is ESMTP and 1 is POP3.
const char* const kServerSections[2] = {"ESMTPConfig", "POP3Config"};
const char* const kStatisticsSections[2] = {"ESMTPStatistics", "POP3Statistics"};
constexpr const char* kProxySection = "Proxy";
constexpr const char* kOtherSection = "Other";
constexpr const char* kCardDavSection = "CardDAV";
constexpr const char* kDevIdSection = "DevId";
constexpr const char* kAddressSection = "AddressInfo";
constexpr const char* kWarningSection = "WarningAccounts";
constexpr const char* kPendingWarningsKey = "NeedWarningAccounts";
constexpr const char* kDataCollectSection = "DataCollect";
constexpr const char* kFirstStartSection = "FirstStart";

// Every protocol number other than ESMTP maps to the POP3 slot.
int ProtocolIndex(int protocol) { return protocol == kProtocolEsmtp ? 0 : 1; }

// Ports and the proxy port: anything outside 1..65535 keeps the default.
int ReadPort(const TIniFile& ini, const char* section, const char* key, int def) {
  int v = ini.ReadInteger(section, key, def);
  // A stored 70000 or 0 gives back `def`.
  return (v >= 1 && v <= 65535) ? v : def;
}

// The proxy's type bytes: 0 and 2 stay, every other number means 1.
uint8_t ReadProxyByte(const TIniFile& ini, const char* key) {
  int v = ini.ReadInteger(kProxySection, key, 1);
  // For SettingType this maps, say, 7 to PROXY_SETTING_SYSTEM, and for Type it maps 7 to
  // PROXY_SOCKS4.
  return (v == 0 || v == 2) ? static_cast<uint8_t>(v) : 1;
}

TSettingTime ReadTime(const TIniFile& ini, const char* section, const char* key) {
  TSettingTime t{};
  std::string text;
  // A missing or unparsable value gives the zero time point.
  if (ini.FindValue(section, key, text) && ParseSettingTime(text, t)) return t;
  return TSettingTime{};
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The digest is written as upper-case hex, two digits per byte, or as empty text when the digest
  // fails.
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += Format("%02X", digest[i]);
  return hex;
}

}  // namespace

std::string FormatSettingTime(TSettingTime t) {
  // The zero time point is written as "0", which ParseSettingTime reads back as zero.
  if (t == TSettingTime{}) return "0";
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  if (!::localtime_r(&secs, &local)) return "0";
  // The text is local time with no zone, and ParseSettingTime reads it back with mktime in the
  // same zone.
  return Format("%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
}

bool ParseSettingTime(const std::string& text, TSettingTime& t) {
  if (text == "0") {
    t = TSettingTime{};
    return true;
  }
  std::tm local{};
  int consumed = 0;
  // %n records how far parsing got, so any trailing character makes the text fail.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &local.tm_year, &local.tm_mon, &local.tm_mday,
                  &local.tm_hour, &local.tm_min, &local.tm_sec, &consumed) != 6 ||
      static_cast<size_t>(consumed) != text.size())
    return false;
  // Seconds up to 60 allow a leap second. Day 31 passes for every month, and mktime then rolls it
  // forward, so the 31st of a 30-day month becomes the 1st of the next.
  if (local.tm_year < 1900 || local.tm_mon < 1 || local.tm_mon > 12 || local.tm_mday < 1 || local.tm_mday > 31 ||
      local.tm_hour > 23 || local.tm_min > 59 || local.tm_sec > 60)
    return false;
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  // -1 lets mktime decide on its own whether daylight saving applies.
  local.tm_isdst = -1;
  std::time_t secs = std::mktime(&local);
  if (secs == static_cast<std::time_t>(-1)) return false;
  t = std::chrono::system_clock::from_time_t(secs);
  return true;
}

// Holds the store's lock for one operation.
class TStorageManager::TFileLock {
 public:
  // The lock is taken in the constructor and released in the destructor, so an early return or an
  // exception still unlocks.
  explicit TFileLock(TStorageManager& store) : store_(store) { store_.Lock(); }
  ~TFileLock() { store_.Unlock(); }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  TStorageManager& store_;
};

TStorageManager::TStorageManager(const std::string& iniFileName)
    : fileName_(iniFileName), lockFileName_(iniFileName + ".lock") {
  // The built-in defaults come first, so WriteAll has full values when the file is missing.
  for (int i = 0; i < 2; ++i) servers_[i] = DefaultServerSetting(i == 0 ? kProtocolEsmtp : kProtocolPop3);
  // When this open fails, Lock skips the flock and only the in-process mutex guards the file.
  lockFd_ = ::open(lockFileName_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) LogError("TStorageManager: cannot open the lock file " + lockFileName_);
  {
    // Loading and completing the file is one step for other writers.
    TFileLock lock(*this);
    // WithDocument re-enters the lock already held here, which the depth count allows.
    WithDocument([this](TIniFile& ini) { ReadAll(ini); });
    SaveSettings();
  }
  // This runs after the lock block ends, for the same lock-order reason given in LoadSettings.
  GetAccountList().SetConsumerDomain(FirstConsumerDomain(service_));
}

TStorageManager::~TStorageManager() {
  // The destructor adds any keys the file lacks one last time.
  SaveSettings();
  if (lockFd_ >= 0) ::close(lockFd_);
}

// The same thread may lock again, for example the constructor and GetTotalSpeedUpPercent hold a
// TFileLock and then call WithDocument. Only the outermost level takes the flock.
void TStorageManager::Lock() {
  mutex_.lock();
  if (lockDepth_++ == 0 && lockFd_ >= 0) {
    // The flock is retried when a signal interrupts it. Any other error is logged, and the
    // operation goes on under the mutex alone.
    while (::flock(lockFd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        LogError("TStorageManager: cannot lock " + lockFileName_);
        break;
      }
    }
  }
}

void TStorageManager::Unlock() {
  // Only the outermost Unlock drops the flock, while the mutex is released at every level.
  if (--lockDepth_ == 0 && lockFd_ >= 0) ::flock(lockFd_, LOCK_UN);
  mutex_.unlock();
}

void TStorageManager::WithDocument(const std::function<void(TIniFile&)>& work) {
  TFileLock lock(*this);
  TIniFile ini;
  // A load result other than Loaded means the document starts empty and is filled by WriteAll
  // below.
  TIniLoadResult loaded = ini.LoadFromFile(fileName_);
  try {
    // A file that vanished or was refused since the last operation is
    // rebuilt from what the store holds, so it keeps listing every key.
    if (loaded != TIniLoadResult::Loaded) WriteAll(ini);
    work(ini);
  } catch (const std::exception& e) {
    LogError(std::string("TStorageManager: ") + e.what());
    return;
  }
  // The file is saved when the work changed it or when it was rebuilt, so a plain read leaves the
  // file untouched.
  if (ini.Modified() || loaded != TIniLoadResult::Loaded) ini.SaveToFile(fileName_);
}

void TStorageManager::ReadServerSetting(const TIniFile& ini, int protocol) {
  int i = ProtocolIndex(protocol);
  TProxyServerSetting def = DefaultServerSetting(i == 0 ? kProtocolEsmtp : kProtocolPop3);
  TProxyServerSetting& s = servers_[i];
  const char* section = kServerSections[i];
  s.ServerHost = ini.ReadString(section, "ServerHost", def.ServerHost);
  // An empty host in the file also falls back to the protocol's default.
  if (s.ServerHost.empty()) s.ServerHost = def.ServerHost;
  s.ServerPort = ReadPort(ini, section, "ServerPort", def.ServerPort);
  s.ServerUseSSL = ini.ReadBool(section, "ServerUseSSL", def.ServerUseSSL);
  s.ProxyServerPort = ReadPort(ini, section, "ProxyServerPort", def.ProxyServerPort);
}

void TStorageManager::ReadProxy(const TIniFile& ini) {
  // The proxy is reset first, so a non-custom setting leaves server, port and credentials empty.
  proxy_ = TNetProxySetting();
  proxy_.SettingType = ReadProxyByte(ini, "SettingType");
  // Only a custom proxy has its other keys read.
  if (proxy_.SettingType != PROXY_SETTING_CUSTOM) return;
  proxy_.ProxyType = ReadProxyByte(ini, "Type");
  proxy_.Server = ini.ReadString(kProxySection, "Server", "");
  proxy_.Port = ReadPort(ini, kProxySection, "Port", 0);
  proxy_.UserID = ini.ReadString(kProxySection, "UserID", "");
  std::string stored = ini.ReadString(kProxySection, "Password", "");
  // Older files hold the proxy password in clear text; such a value is taken
  // as it is and written scrambled by the next save.
  if (!TryUnscrambleText(stored, service_.AccountKey, proxy_.Password)) proxy_.Password = stored;
}

void TStorageManager::WriteProxy(TIniFile& ini) {
  ini.WriteInteger(kProxySection, "SettingType", proxy_.SettingType);
  if (proxy_.SettingType != PROXY_SETTING_CUSTOM) return;
  ini.WriteInteger(kProxySection, "Type", proxy_.ProxyType);
  ini.WriteString(kProxySection, "Server", proxy_.Server);
  ini.WriteInteger(kProxySection, "Port", proxy_.Port);
  ini.WriteString(kProxySection, "UserID", proxy_.UserID);
  // An unchanged password keeps its stored text (the seed is random, so
  // scrambling again would rewrite the file on every save).
  std::string stored = ini.ReadString(kProxySection, "Password", "");
  std::string current;
  if (proxy_.Password.empty()) {
    // An empty password is stored as empty text, not scrambled.
    ini.WriteString(kProxySection, "Password", "");
  } else if (!TryUnscrambleText(stored, service_.AccountKey, current) || current != proxy_.Password) {
    ini.WriteString(kProxySection, "Password", EncryptText(proxy_.Password, service_.AccountKey, true));
  }
}

void TStorageManager::ReadCounters(const TIniFile& ini, int protocol) {
  int i = ProtocolIndex(protocol);
  const char* section = kStatisticsSections[i];
  TTrafficCounters& c = counters_[i];
  // A counter that is not a number counts as 0: the totals start again
  // rather than keep a value nobody can trust.
  c.ToClient = ini.ReadInt64(section, "ToClient", 0);
  c.FromClient = ini.ReadInt64(section, "FromClient", 0);
  c.ToServer = ini.ReadInt64(section, "ToServer", 0);
  c.FromServer = ini.ReadInt64(section, "FromServer", 0);
}

void TStorageManager::WriteCounters(TIniFile& ini, int protocol) {
  int i = ProtocolIndex(protocol);
  const char* section = kStatisticsSections[i];
  const TTrafficCounters& c = counters_[i];
  ini.WriteInt64(section, "ToClient", c.ToClient);
  ini.WriteInt64(section, "FromClient", c.FromClient);
  ini.WriteInt64(section, "ToServer", c.ToServer);
  ini.WriteInt64(section, "FromServer", c.FromServer);
}

void TStorageManager::ReadAll(const TIniFile& ini) {
  // Resetting first makes a key removed from the file fall back to its default.
  service_ = TServiceSettings();
  ReadServiceSettings(ini, service_);
  // The default key is installed before any password below is unscrambled.
  SetDefaultScrambleKey(service_.DefaultKey);
  ReadServerSetting(ini, kProtocolEsmtp);
  ReadServerSetting(ini, kProtocolPop3);
  ReadProxy(ini);
  autoRun_ = ini.ReadBool(kOtherSection, "AutoRun", true);
  mailPrograms_ = ini.ReadString(kOtherSection, "MailPrograms", kDefaultMailPrograms);
  ReadCounters(ini, kProtocolEsmtp);
  ReadCounters(ini, kProtocolPop3);
  // The contact count is not read from the file: it starts at 0 on every load.
  contactCount_ = 0;
  lastUpdateCheck_ = ReadTime(ini, "LastUpdate", "Value");
  ReadCardDav(ini);
}

void TStorageManager::WriteAll(TIniFile& ini) {
  for (int i = 0; i < 2; ++i) {
    const TProxyServerSetting& s = servers_[i];
    ini.WriteString(kServerSections[i], "ServerHost", s.ServerHost);
    ini.WriteInteger(kServerSections[i], "ServerPort", s.ServerPort);
    ini.WriteBool(kServerSections[i], "ServerUseSSL", s.ServerUseSSL);
    ini.WriteInteger(kServerSections[i], "ProxyServerPort", s.ProxyServerPort);
  }
  WriteProxy(ini);
  ini.WriteBool(kOtherSection, "AutoRun", autoRun_);
  ini.WriteString(kOtherSection, "MailPrograms", mailPrograms_);
  // Statistics only ever change through AddStatistics, which writes them at
  // once; the file is their truth, and another process may have added since.
  // Only a file that lost them gets the totals this store knows.
  for (int protocol : {kProtocolEsmtp, kProtocolPop3}) {
    // When the file has the section, its totals are read and then written back unchanged. When it
    // lacks the section, the store's own totals are written.
    if (ini.SectionExists(kStatisticsSections[ProtocolIndex(protocol)])) ReadCounters(ini, protocol);
    WriteCounters(ini, protocol);
  }
  ini.WriteInteger("ContactStatistics", "UpdateCount", contactCount_);
  ini.WriteString("LastUpdate", "Value", FormatSettingTime(lastUpdateCheck_));
  WriteServiceSettings(ini, service_);
  ini.WriteBool(kCardDavSection, "Enabled", cardDav_.Enabled);
  ini.WriteInteger(kCardDavSection, "Port", cardDav_.Port);
}

void TStorageManager::ReadCardDav(const TIniFile& ini) {
  cardDav_.Enabled = ini.ReadBool(kCardDavSection, "Enabled", true);
  int port = ini.ReadInteger(kCardDavSection, "Port", kDefaultCardDavPort);
  // Same rule as ReadPort: anything outside 1..65535 reads as the default port.
  cardDav_.Port = port >= 1 && port <= 65535 ? port : kDefaultCardDavPort;
}

TCardDavSetting TStorageManager::GetCardDavSetting() {
  TCardDavSetting s;
  WithDocument([&](TIniFile& ini) {
    // The setting is reread on every get, so a change made by another process shows up.
    ReadCardDav(ini);
    s = cardDav_;
  });
  return s;
}

void TStorageManager::SetCardDavSetting(const TCardDavSetting& setting) {
  WithDocument([&](TIniFile& ini) {
    cardDav_ = setting;
    ini.WriteBool(kCardDavSection, "Enabled", cardDav_.Enabled);
    ini.WriteInteger(kCardDavSection, "Port", cardDav_.Port);
  });
}

void TStorageManager::LoadSettings() {
  std::string domain;
  WithDocument([&](TIniFile& ini) {
    ReadAll(ini);
    // The domain is taken inside the lock, where service_ was just read, and applied only after
    // the lock is released.
    domain = FirstConsumerDomain(service_);
  });
  // Set after the store's lock is released: walkers of the account list ask
  // the store for passwords while they hold the list's lock, so the store
  // must never wait for the list's lock while it holds its own.
  GetAccountList().SetConsumerDomain(domain);
}

void TStorageManager::SaveSettings() {
  WithDocument([this](TIniFile& ini) { WriteMissing(ini); });
}

void TStorageManager::WriteMissing(TIniFile& ini) {
  // What another writer (the add-in, an editor, a second program) put into the
  // file since this store loaded it stays: the store's own changes were
  // written when they were made, so only keys the file lacks are added.
  ReadServerSetting(ini, kProtocolEsmtp);
  ReadServerSetting(ini, kProtocolPop3);
  ReadProxy(ini);
  TIniFile mine;
  WriteAll(mine);
  for (const std::string& section : mine.ReadSections())
    for (const auto& [key, value] : mine.ReadSectionValues(section))
      if (!ini.ValueExists(section, key)) ini.WriteString(section, key, value);
  // An older file's clear-text proxy password is kept as it reads, scrambled.
  std::string stored, clear;
  // A non-empty stored password that does not unscramble counts as clear text.
  if (proxy_.SettingType == PROXY_SETTING_CUSTOM && ini.FindValue(kProxySection, "Password", stored) &&
      !stored.empty() && !TryUnscrambleText(stored, service_.AccountKey, clear))
    ini.WriteString(kProxySection, "Password", EncryptText(stored, service_.AccountKey, true));
}

TProxyServerSetting TStorageManager::GetServerSetting(int protocol) {
  TProxyServerSetting s;
  WithDocument([&](TIniFile& ini) {
    ReadServerSetting(ini, protocol);
    // Rereading from the file makes other writers' changes visible. GetMailPrograms,
    // GetAutoRunSetting and GetServiceSettings instead return the in-memory copy from the last
    // load.
    s = servers_[ProtocolIndex(protocol)];
  });
  return s;
}

TTrafficCounters TStorageManager::GetStatistics(int protocol) {
  TTrafficCounters c;
  WithDocument([&](TIniFile& ini) {
    ReadCounters(ini, protocol);
    c = counters_[ProtocolIndex(protocol)];
  });
  return c;
}

void TStorageManager::AddStatistics(int protocol, const TTrafficCounters& add) {
  WithDocument([&](TIniFile& ini) {
    // The file's current totals are read before adding, so counts added by other processes are
    // kept.
    ReadCounters(ini, protocol);
    TTrafficCounters& c = counters_[ProtocolIndex(protocol)];
    c.ToClient += add.ToClient;
    c.FromClient += add.FromClient;
    c.ToServer += add.ToServer;
    c.FromServer += add.FromServer;
    WriteCounters(ini, protocol);
  });
  // The handler is called only after WithDocument has returned, so it runs without the store's
  // lock.
  NotifyChange();
}

namespace {
double SavingPercent(int64_t sent, int64_t whole) {
  // When nothing passed the result is 0, and a saving below zero is raised to 0: with 300 sent out
  // of 1000, the saving is 70.
  if (whole == 0) return 0.0;
  double p = (1.0 - static_cast<double>(sent) / static_cast<double>(whole)) * 100.0;
  return p < 0.0 ? 0.0 : p;
}
}  // namespace

double TStorageManager::GetSpeedUpPercent(int protocol) {
  TTrafficCounters c = GetStatistics(protocol);
  // For ESMTP the saving compares bytes sent to the server with bytes received from the client.
  // For POP3 it compares bytes received from the server with bytes sent to the client.
  if (ProtocolIndex(protocol) == 0) return SavingPercent(c.ToServer, c.FromClient);
  return SavingPercent(c.FromServer, c.ToClient);
}

double TStorageManager::GetTotalSpeedUpPercent() {
  TTrafficCounters smtp, pop3;
  {
    // Holding the lock across both reads makes the two totals come from one state of the file;
    // GetStatistics nests under it.
    TFileLock lock(*this);
    smtp = GetStatistics(kProtocolEsmtp);
    pop3 = GetStatistics(kProtocolPop3);
  }
  return SavingPercent(smtp.ToServer + pop3.FromServer, smtp.FromClient + pop3.ToClient);
}

TNetProxySetting TStorageManager::GetNetProxySetting() {
  TNetProxySetting p;
  WithDocument([&](TIniFile& ini) {
    ReadProxy(ini);
    p = proxy_;
  });
  return p;
}

void TStorageManager::SetNetProxySetting(const TNetProxySetting& setting) {
  WithDocument([&](TIniFile& ini) {
    proxy_ = setting;
    // Values out of range map as ReadProxyByte maps them: the setting type to system, the proxy
    // kind to SOCKS4.
    if (proxy_.SettingType > PROXY_SETTING_CUSTOM) proxy_.SettingType = PROXY_SETTING_SYSTEM;
    if (proxy_.ProxyType > PROXY_SOCKS5) proxy_.ProxyType = PROXY_SOCKS4;
    WriteProxy(ini);
  });
}

std::string TStorageManager::GetMailPrograms() {
  std::string v;
  WithDocument([&](TIniFile&) { v = mailPrograms_; });
  return v;
}

bool TStorageManager::GetAutoRunSetting() {
  bool v = true;
  WithDocument([&](TIniFile&) { v = autoRun_; });
  return v;
}

void TStorageManager::SetAutoRunSetting(bool autoRun) {
  WithDocument([&](TIniFile& ini) {
    autoRun_ = autoRun;
    ini.WriteBool(kOtherSection, "AutoRun", autoRun_);
  });
}

int TStorageManager::GetContactCount() {
  // Only the in-memory count is returned; the file is not read.
  TFileLock lock(*this);
  return contactCount_;
}

void TStorageManager::SetContactCount(int count) {
  WithDocument([&](TIniFile& ini) {
    contactCount_ = count;
    ini.WriteInteger("ContactStatistics", "UpdateCount", contactCount_);
  });
  NotifyChange();
}

TSettingTime TStorageManager::GetLastUpdateCheck() {
  TSettingTime t{};
  WithDocument([&](TIniFile& ini) {
    lastUpdateCheck_ = ReadTime(ini, "LastUpdate", "Value");
    t = lastUpdateCheck_;
  });
  return t;
}

void TStorageManager::SetLastUpdateCheck(TSettingTime t) {
  WithDocument([&](TIniFile& ini) {
    lastUpdateCheck_ = t;
    ini.WriteString("LastUpdate", "Value", FormatSettingTime(t));
  });
}

std::string TStorageManager::GetHighestVersionSeen() {
  std::string version;
  WithDocument([&](TIniFile& ini) { version = ini.ReadString("LastUpdate", "HighestVersion", ""); });
  return version;
}

void TStorageManager::NoteVersionSeen(const std::string& version) {
  WithDocument([&](TIniFile& ini) {
    // The stored version only ever rises. A malformed stored value is older than any valid
    // version, so the first valid version replaces it. A malformed new version never compares
    // higher, so it is never written.
    if (CompareProductVersions(version, ini.ReadString("LastUpdate", "HighestVersion", "")) > 0)
      ini.WriteString("LastUpdate", "HighestVersion", version);
  });
}

std::string TStorageManager::GetDeviceId(const std::string& account) {
  std::string id;
  WithDocument([&](TIniFile& ini) {
    id = ini.ReadString(kDevIdSection, account, "");
    if (!id.empty()) return;
    // The first call for an account builds an ID from the MD5 of the account name plus the current
    // local time, and stores it so that later calls return the same ID.
    id = Md5Hex(account + FormatSettingTime(std::chrono::system_clock::now()));
    ini.WriteString(kDevIdSection, account, id);
  });
  return id;
}

std::string TStorageManager::ReadScrambled(const std::string& section, const std::string& account) {
  std::string password;
  WithDocument([&](TIniFile& ini) {
    // EncryptText with false turns the stored text back into the password. A missing key reads as
    // empty text.
    password = EncryptText(ini.ReadString(section, account, ""), service_.AccountKey, false);
  });
  return password;
}

void TStorageManager::WriteScrambled(const std::string& section, const std::string& account,
                                     const std::string& password) {
  WithDocument([&](TIniFile& ini) {
    std::string current;
    // Keep the stored text when it already holds this password.
    if (!password.empty() && TryUnscrambleText(ini.ReadString(section, account, ""), service_.AccountKey, current) &&
        current == password)
      return;
    // An empty password is always written, whatever the file held before.
    ini.WriteString(section, account, EncryptText(password, service_.AccountKey, true));
  });
}

std::string TStorageManager::GetAccountPassword(const std::string& account) {
  return ReadScrambled(kAddressSection, account);
}

void TStorageManager::SetAccountPassword(const std::string& account, const std::string& password) {
  WriteScrambled(kAddressSection, account, password);
}

std::vector<std::string> TStorageManager::GetAccountsWithPassword() {
  std::vector<std::string> names;
  WithDocument([&](TIniFile& ini) {
    for (const auto& [account, stored] : ini.ReadSectionValues(kAddressSection))
      if (!stored.empty() && !EncryptText(stored, service_.AccountKey, false).empty()) names.push_back(account);
  });
  return names;
}

std::string TStorageManager::GetWarnedPassword(const std::string& account) {
  return ReadScrambled(kWarningSection, account);
}

void TStorageManager::SetWarnedPassword(const std::string& account, const std::string& password) {
  WriteScrambled(kWarningSection, account, password);
}

std::string TStorageManager::GetPendingWarnings() {
  std::string names;
  WithDocument([&](TIniFile& ini) { names = ini.ReadString(kWarningSection, kPendingWarningsKey, ""); });
  return names;
}

void TStorageManager::SetPendingWarnings(const std::string& names) {
  WithDocument([&](TIniFile& ini) { ini.WriteString(kWarningSection, kPendingWarningsKey, names); });
}

TSettingTime TStorageManager::GetLastReportTime() {
  TSettingTime t{};
  WithDocument([&](TIniFile& ini) { t = ReadTime(ini, kDataCollectSection, "LastReportTime"); });
  return t;
}

void TStorageManager::SetLastReportTime(TSettingTime t) {
  WithDocument([&](TIniFile& ini) { ini.WriteString(kDataCollectSection, "LastReportTime", FormatSettingTime(t)); });
}

std::string TStorageManager::GetUid() {
  std::string uid;
  WithDocument([&](TIniFile& ini) { uid = ini.ReadString(kDataCollectSection, "UID", ""); });
  return uid;
}

void TStorageManager::SetUid(const std::string& uid) {
  WithDocument([&](TIniFile& ini) { ini.WriteString(kDataCollectSection, "UID", uid); });
}

bool TStorageManager::ReadDataCollectSwitch(const char* key) {
  bool on = true;
  WithDocument([&](TIniFile& ini) {
    // A missing switch is written as on, so the file shows it and is saved.
    if (!ini.ValueExists(kDataCollectSection, key)) ini.WriteBool(kDataCollectSection, key, true);
    on = ini.ReadBool(kDataCollectSection, key, true);
  });
  return on;
}

bool TStorageManager::GetSendUsageReport() { return ReadDataCollectSwitch("SendReport"); }
bool TStorageManager::GetSendAccountNames() { return ReadDataCollectSwitch("SendAccounts"); }

void TStorageManager::SetSendUsageReport(bool send) {
  WithDocument([&](TIniFile& ini) { ini.WriteBool(kDataCollectSection, "SendReport", send); });
}

bool TStorageManager::GetNoticeShown(const std::string& key) {
  bool shown = false;
  // A missing key reads as false, meaning the notice has not been shown yet.
  WithDocument([&](TIniFile& ini) { shown = ini.ReadBool(kFirstStartSection, key, false); });
  return shown;
}

void TStorageManager::SetNoticeShown(const std::string& key) {
  WithDocument([&](TIniFile& ini) { ini.WriteBool(kFirstStartSection, key, true); });
}

TServiceSettings TStorageManager::GetServiceSettings() {
  TServiceSettings s;
  WithDocument([&](TIniFile&) { s = service_; });
  return s;
}

void TStorageManager::SetServiceSettings(const TServiceSettings& settings) {
  WithDocument([&](TIniFile& ini) {
    service_ = settings;
    WriteServiceSettings(ini, service_);
  });
  // These run after the store's lock is released, keeping the lock order described in
  // LoadSettings.
  SetDefaultScrambleKey(settings.DefaultKey);
  GetAccountList().SetConsumerDomain(FirstConsumerDomain(settings));
}

void TStorageManager::SetOnChange(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(onChangeLock_);
  onChange_ = std::move(handler);
}

void TStorageManager::NotifyChange() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(onChangeLock_);
    // The handler is copied under its own lock and called outside it, so it may call SetOnChange
    // without blocking.
    handler = onChange_;
  }
  if (handler) handler();
}
