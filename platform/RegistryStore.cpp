/*
 * Keeps each registry hive as an INI document: a key path is a section name, a value name is an
 * entry, and the unnamed default value is stored as @. RegEdit is the write path: it takes an
 * exclusive flock on a .lock file beside the hive, loads the file, runs the caller's edit and
 * saves only if the edit returned true. RegReadString loads the file without any lock. Every key
 * passes through NormalizeKey, and DeleteKey and SubKeys compare keys ignoring ASCII case.
 */
#include "RegistryStore.h"

#include "InstallDirs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <mutex>
#include <set>

#include "LogFile.h"
#include "TavrinPath.h"

namespace {

std::mutex gMachinePathLock;
// Set by SetMachineHivePath and read by GetHivePath, and both take gMachinePathLock.
std::string gMachinePath;

std::string Lower(const std::string& s) {
  std::string r = s;
  // Only ASCII letters are changed; the bytes of multi-byte UTF-8 text stay as they are.
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Key paths are compared without a trailing backslash.
std::string NormalizeKey(const std::string& key) {
  std::string k = key;
  while (!k.empty() && k.back() == '\\') k.pop_back();
  return k;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // A path without a slash yields the current folder.
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Holds the hive's lock file locked for the lifetime of the object.
class THiveLock {
 public:
  explicit THiveLock(const std::string& hiveFile) {
    ForceDirs(FolderOf(hiveFile) + "/");
    // The lock lives on a separate file because writers replace the hive file by rename, and a
    // lock held on the replaced file would no longer guard the new one; O_CLOEXEC keeps started
    // programs from inheriting it.
    fd_ = ::open((hiveFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      // Only an interrupted wait is retried; otherwise the call blocks until the lock is free.
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~THiveLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  THiveLock(const THiveLock&) = delete;
  THiveLock& operator=(const THiveLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

std::string GetHivePath(TRegistryHive hive) {
  if (hive == TRegistryHive::CurrentUser) {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset; when HOME is also unset, the path starts at
    // /.config.
    if (xdg && *xdg) {
      base = xdg;
    } else {
      const char* home = std::getenv("HOME");
      base = std::string(home ? home : "") + "/.config";
    }
    return base + "/Tavrin/registry/HKCU.ini";
  }
  // The machine hive is looked up in this order: TAVRIN_MACHINE_REGISTRY, then a path set with
  // SetMachineHivePath, then the install default.
  const char* env = std::getenv("TAVRIN_MACHINE_REGISTRY");
  if (env && *env) return env;
  std::lock_guard<std::mutex> guard(gMachinePathLock);
  if (!gMachinePath.empty()) return gMachinePath;
  // The install prefix's configuration folder (/etc for a /usr install).
  return std::string(TAVRIN_INSTALL_SYSCONFDIR) + "/xdg/Tavrin/registry/HKLM.ini";
}

void SetMachineHivePath(const std::string& path) {
  std::lock_guard<std::mutex> guard(gMachinePathLock);
  gMachinePath = path;
}

bool TRegistryStore::LoadFromFile(const std::string& fileName, TIniBadFilePolicy policy) {
  // Any load result other than Unreadable counts as success.
  return ini_.LoadFromFile(fileName, policy) != TIniLoadResult::Unreadable;
}

void TRegistryStore::LoadFromText(const std::string& text) { ini_.LoadFromText(text); }

std::string TRegistryStore::SaveToText() const { return ini_.ToText(); }

bool TRegistryStore::SaveToFile(const std::string& fileName) const {
  ForceDirs(FolderOf(fileName) + "/");
  return ini_.SaveToFile(fileName);
}

bool TRegistryStore::ReadString(const std::string& key, const std::string& name, std::string& out) const {
  return ini_.FindValue(NormalizeKey(key), name.empty() ? "@" : name, out);
}

bool TRegistryStore::WriteString(const std::string& key, const std::string& name, const std::string& value) {
  std::string path = NormalizeKey(key);
  // Line breaks, brackets in the key and = in the name would break the INI layout, so such writes
  // are refused, as is a key that is empty after normalizing.
  if (path.empty() || HasLineBreak(path) || HasLineBreak(name) || HasLineBreak(value)) return false;
  if (path.find_first_of("[]") != std::string::npos || name.find('=') != std::string::npos) return false;
  // The stored name has surrounding spaces and tabs trimmed.
  ini_.WriteString(path, name.empty() ? "@" : Trim(name), value);
  return true;
}

bool TRegistryStore::DeleteValue(const std::string& key, const std::string& name) {
  std::string path = NormalizeKey(key), valueName = name.empty() ? "@" : name;
  // Returns false when the value is absent, so RegDeleteValue then saves nothing.
  if (!ini_.ValueExists(path, valueName)) return false;
  ini_.DeleteKey(path, valueName);
  return true;
}

bool TRegistryStore::CreateKey(const std::string& key) {
  if (KeyExists(key)) return true;
  // The document has no bare section operation: a placeholder value makes
  // the section, and removing it leaves the empty section behind.
  if (!WriteString(key, "@", "")) return false;
  ini_.DeleteKey(NormalizeKey(key), "@");
  return true;
}

int TRegistryStore::DeleteKey(const std::string& key) {
  std::string lower = Lower(NormalizeKey(key));
  // An empty or all-backslash key removes nothing.
  if (lower.empty()) return 0;
  int removed = 0;
  for (const std::string& section : ini_.ReadSections()) {
    std::string p = Lower(section);
    // Matches the key itself and its descendants only: deleting A\B removes a\b and A\B\C, but not
    // A\BC.
    bool below = p == lower || (p.size() > lower.size() && p.compare(0, lower.size(), lower) == 0 && p[lower.size()] == '\\');
    if (!below) continue;
    ini_.EraseSection(section);
    ++removed;
  }
  return removed;
}

bool TRegistryStore::KeyExists(const std::string& key) const { return ini_.SectionExists(NormalizeKey(key)); }

std::vector<std::string> TRegistryStore::SubKeys(const std::string& key) const {
  std::string lower = Lower(NormalizeKey(key)) + "\\";
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& section : ini_.ReadSections()) {
    std::string p = Lower(section);
    if (p.size() <= lower.size() || p.compare(0, lower.size(), lower) != 0) continue;
    std::string rest = section.substr(lower.size());
    size_t slash = rest.find('\\');
    std::string child = slash == std::string::npos ? rest : rest.substr(0, slash);
    // Each child name is returned once, in the spelling met first; under key X, the sections X\Y\Z
    // and x\y give a single child.
    if (seen.insert(Lower(child)).second) out.push_back(child);
  }
  // Sorting ignores case, so the order does not depend on where sections appear in the file.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return Lower(a) < Lower(b); });
  return out;
}

bool RegEdit(TRegistryHive hive, const std::function<bool(TRegistryStore& store)>& edit) {
  std::string file = GetHivePath(hive);
  THiveLock lock(file);
  if (!lock.Held()) {
    LogError("Registry: cannot lock " + file);
    return false;
  }
  TRegistryStore store;
  if (!store.LoadFromFile(file)) {
    LogError("Registry: cannot read " + file);
    return false;
  }
  // A refused edit returns before saving, which leaves the hive file untouched.
  if (!edit(store)) return false;
  return store.SaveToFile(file);
}

bool RegReadString(TRegistryHive hive, const std::string& key, const std::string& name, std::string& out) {
  // Readers need no lock: writers replace the file in one rename. A reader
  // never moves a hive aside: it holds no lock, and a writer may be about to
  // replace the file.
  TRegistryStore store;
  if (!store.LoadFromFile(GetHivePath(hive), TIniBadFilePolicy::LeaveInPlace)) return false;
  return store.ReadString(key, name, out);
}

bool RegWriteString(TRegistryHive hive, const std::string& key, const std::string& name, const std::string& value) {
  return RegEdit(hive, [&](TRegistryStore& s) { return s.WriteString(key, name, value); });
}

bool RegDeleteKey(TRegistryHive hive, const std::string& key) {
  // Deleting a key that does not exist counts as failure and saves nothing.
  return RegEdit(hive, [&](TRegistryStore& s) { return s.DeleteKey(key) > 0; });
}

bool RegDeleteValue(TRegistryHive hive, const std::string& key, const std::string& name) {
  return RegEdit(hive, [&](TRegistryStore& s) { return s.DeleteValue(key, name); });
}
