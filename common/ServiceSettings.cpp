/*
 * Maps the keys of the Service section onto TServiceSettings fields through one table, so reading
 * and writing always cover the same keys. It also splits domain lists and finds the update signing
 * key. That key comes from the setting when one is given, or else from the shipped file, which is
 * read only when its owner and permissions pass the checks in ReadProtectedFile.
 */
#include "ServiceSettings.h"

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "IniFile.h"
#include "TavrinPath.h"

namespace {

// One table row holds the key name, the member it fills, and whether an empty value replaces the
// default (clearing it) instead of being ignored.
struct TKeyField {
  const char* key;
  std::string TServiceSettings::*field;
  bool emptyMeansNone;
};

const TKeyField kKeys[] = {
    {"ActiveSyncHost", &TServiceSettings::ActiveSyncHost, false},
    {"UpdateHost", &TServiceSettings::UpdateHost, false},
    {"WebHost", &TServiceSettings::WebHost, false},
    {"HelpUrl", &TServiceSettings::HelpUrl, false},
    {"PromoUrl", &TServiceSettings::PromoUrl, false},
    {"CaFile", &TServiceSettings::CaFile, true},
    {"UpdatePublicKey", &TServiceSettings::UpdatePublicKey, true},
    {"ConsumerDomains", &TServiceSettings::ConsumerDomains, false},
    {"MakerDomains", &TServiceSettings::MakerDomains, false},
    {"AccountKey", &TServiceSettings::AccountKey, false},
    {"DefaultKey", &TServiceSettings::DefaultKey, false},
};

}  // namespace

void ReadServiceSettings(const TIniFile& ini, TServiceSettings& settings) {
  for (const TKeyField& k : kKeys) {
    std::string value;
    // A missing key leaves the field as it was, usually its default.
    if (!ini.FindValue(kServiceSection, k.key, value)) continue;
    if (value.empty() && !k.emptyMeansNone) continue;
    settings.*k.field = value;
  }
}

void WriteServiceSettings(TIniFile& ini, const TServiceSettings& settings) {
  // Every key is written, empty ones included, so the file lists them all.
  for (const TKeyField& k : kKeys) ini.WriteString(kServiceSection, k.key, settings.*k.field);
}

TServiceSettings LoadServiceSettings(const std::string& iniPath) {
  TServiceSettings settings;
  TIniFile ini;
  // Only a file that loaded completely is read. Any other load result leaves the defaults in
  // place.
  if (ini.LoadFromFile(iniPath, TIniBadFilePolicy::LeaveInPlace) == TIniLoadResult::Loaded)
    ReadServiceSettings(ini, settings);
  return settings;
}

std::vector<std::string> SplitDomainList(const std::string& joined) {
  std::vector<std::string> items;
  size_t pos = 0;
  // `<=` lets the text after the last semicolon, or a whole string with none, become an item; pos
  // then passes the end. "a; b;" gives "a" and "b", and the empty tail is dropped.
  while (pos <= joined.size()) {
    size_t semi = joined.find(';', pos);
    if (semi == std::string::npos) semi = joined.size();
    size_t b = pos, e = semi;
    while (b < e && (joined[b] == ' ' || joined[b] == '\t')) ++b;
    while (e > b && (joined[e - 1] == ' ' || joined[e - 1] == '\t')) --e;
    if (e > b) items.push_back(joined.substr(b, e - b));
    pos = semi + 1;
  }
  return items;
}

std::string FirstConsumerDomain(const TServiceSettings& settings) {
  std::vector<std::string> domains = SplitDomainList(settings.ConsumerDomains);
  if (!domains.empty()) return domains.front();
  // The built-in list is not empty, so front() has an item.
  return SplitDomainList(TServiceSettings().ConsumerDomains).front();
}

std::string GetShippedUpdateKeyFileName() { return GetPackagedDataFileName("update-public.pem"); }

std::string ReadProtectedFile(const std::string& path, unsigned owner, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why) *why = path + ": " + reason;
    return std::string();
  };
  // The folder keeps its trailing slash. A path without any slash gives an empty folder, and the
  // folder check is skipped.
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  struct stat st {};
  // The folder must be a directory owned by `owner` that neither its group nor others may write
  // (mode bits 0022).
  if (!folder.empty() && (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != owner ||
                          (st.st_mode & 0022) != 0))
    return refuse("its folder may be written by others than its owner");
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return refuse("cannot be opened");
  std::string text;
  // The checks run on the opened descriptor, so the file that is checked is the same file that is
  // read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || (st.st_mode & 0022) != 0) {
    ::close(fd);
    return refuse("not a regular file of its owner closed to writing by others");
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 64 * 1024) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

std::string ResolveUpdatePublicKey(const std::string& setting) {
  if (!setting.empty()) return ResolvePublicKeyPem(setting);
  // Owner 0 means the shipped key is accepted only when root owns both it and its folder.
  return ReadProtectedFile(GetShippedUpdateKeyFileName(), 0);
}

std::string ResolvePublicKeyPem(const std::string& setting) {
  if (setting.empty()) return {};
  // Each two-character "\n" becomes a real line break. Any other backslash is kept as it is.
  if (setting.rfind("-----BEGIN", 0) == 0) {
    std::string pem;
    for (size_t i = 0; i < setting.size(); ++i) {
      if (setting[i] == '\\' && i + 1 < setting.size() && setting[i + 1] == 'n') {
        pem += '\n';
        ++i;
      } else {
        pem += setting[i];
      }
    }
    // Guarantees the PEM ends with a line break; pem is not empty here because the setting begins
    // with "-----BEGIN".
    if (pem.back() != '\n') pem += '\n';
    return pem;
  }
  // Any other value is read as a file path, its bytes taken whole.
  std::ifstream in(setting, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
