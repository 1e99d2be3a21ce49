#include "RegistryStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "LogFile.h"
#include "TavrinPath.h"

namespace {

std::mutex gMachinePathLock;
std::string gMachinePath;

std::string Lower(const std::string& s) {
  std::string r = s;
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
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool ReadWholeFile(const std::string& fileName, std::string& out, bool& missing) {
  missing = false;
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return false;
  }
  out.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Holds the hive's lock file locked for the lifetime of the object.
class THiveLock {
 public:
  explicit THiveLock(const std::string& hiveFile) {
    ForceDirs(FolderOf(hiveFile) + "/");
    fd_ = ::open((hiveFile + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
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
    if (xdg && *xdg) {
      base = xdg;
    } else {
      const char* home = std::getenv("HOME");
      base = std::string(home ? home : "") + "/.config";
    }
    return base + "/Tavrin/registry/HKCU.ini";
  }
  const char* env = std::getenv("TAVRIN_MACHINE_REGISTRY");
  if (env && *env) return env;
  std::lock_guard<std::mutex> guard(gMachinePathLock);
  if (!gMachinePath.empty()) return gMachinePath;
  return "/etc/xdg/Tavrin/registry/HKLM.ini";
}

void SetMachineHivePath(const std::string& path) {
  std::lock_guard<std::mutex> guard(gMachinePathLock);
  gMachinePath = path;
}

bool TRegistryStore::LoadFromFile(const std::string& fileName) {
  keys_.clear();
  std::string text;
  bool missing = false;
  if (!ReadWholeFile(fileName, text, missing)) return missing;
  LoadFromText(text);
  return true;
}

void TRegistryStore::LoadFromText(const std::string& text) {
  keys_.clear();
  TKey* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (trimmed.front() == '[' && trimmed.back() == ']') {
      std::string path = NormalizeKey(trimmed.substr(1, trimmed.size() - 2));
      if (path.empty()) {
        current = nullptr;
        continue;
      }
      TKey& key = keys_[Lower(path)];
      if (key.path.empty()) key.path = path;
      current = &key;
      continue;
    }
    size_t eq = line.find('=');
    if (!current || eq == std::string::npos) continue;  // stray lines are ignored
    std::string name = Trim(line.substr(0, eq));
    if (name == "@") name.clear();
    TValue& v = current->values[Lower(name)];
    v.name = name;
    v.value = line.substr(eq + 1);
  }
}

std::string TRegistryStore::SaveToText() const {
  std::string out;
  for (const auto& [lowerPath, key] : keys_) {
    out += "[" + key.path + "]\n";
    for (const auto& [lowerName, v] : key.values) out += (v.name.empty() ? std::string("@") : v.name) + "=" + v.value + "\n";
    out += "\n";
  }
  return out;
}

bool TRegistryStore::SaveToFile(const std::string& fileName) const {
  ForceDirs(FolderOf(fileName) + "/");
  std::string tmp = fileName + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogError("Registry: cannot write " + tmp);
    return false;
  }
  std::string text = SaveToText();
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      LogError("Registry: write failed on " + tmp);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), fileName.c_str()) != 0) {
    ::unlink(tmp.c_str());
    LogError("Registry: cannot replace " + fileName);
    return false;
  }
  return true;
}

bool TRegistryStore::ReadString(const std::string& key, const std::string& name, std::string& out) const {
  auto k = keys_.find(Lower(NormalizeKey(key)));
  if (k == keys_.end()) return false;
  auto v = k->second.values.find(Lower(name == "@" ? std::string() : name));
  if (v == k->second.values.end()) return false;
  out = v->second.value;
  return true;
}

bool TRegistryStore::WriteString(const std::string& key, const std::string& name, const std::string& value) {
  std::string path = NormalizeKey(key);
  if (path.empty() || HasLineBreak(path) || HasLineBreak(name) || HasLineBreak(value)) return false;
  if (path.find_first_of("[]") != std::string::npos || name.find('=') != std::string::npos) return false;
  TKey& k = keys_[Lower(path)];
  if (k.path.empty()) k.path = path;
  std::string n = name == "@" ? std::string() : Trim(name);
  TValue& v = k.values[Lower(n)];
  v.name = n;
  v.value = value;
  return true;
}

bool TRegistryStore::DeleteValue(const std::string& key, const std::string& name) {
  auto k = keys_.find(Lower(NormalizeKey(key)));
  if (k == keys_.end()) return false;
  return k->second.values.erase(Lower(name == "@" ? std::string() : name)) > 0;
}

int TRegistryStore::DeleteKey(const std::string& key) {
  std::string lower = Lower(NormalizeKey(key));
  if (lower.empty()) return 0;
  int removed = 0;
  for (auto it = keys_.begin(); it != keys_.end();) {
    const std::string& p = it->first;
    bool below = p == lower || (p.size() > lower.size() && p.compare(0, lower.size(), lower) == 0 && p[lower.size()] == '\\');
    if (below) {
      it = keys_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

bool TRegistryStore::KeyExists(const std::string& key) const { return keys_.count(Lower(NormalizeKey(key))) > 0; }

std::vector<std::string> TRegistryStore::SubKeys(const std::string& key) const {
  std::string lower = Lower(NormalizeKey(key)) + "\\";
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& [p, k] : keys_) {
    if (p.size() <= lower.size() || p.compare(0, lower.size(), lower) != 0) continue;
    std::string rest = k.path.substr(lower.size());
    size_t slash = rest.find('\\');
    std::string child = slash == std::string::npos ? rest : rest.substr(0, slash);
    if (seen.insert(Lower(child)).second) out.push_back(child);
  }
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
  if (!edit(store)) return false;
  return store.SaveToFile(file);
}

bool RegReadString(TRegistryHive hive, const std::string& key, const std::string& name, std::string& out) {
  // Readers need no lock: writers replace the file in one rename.
  TRegistryStore store;
  if (!store.LoadFromFile(GetHivePath(hive))) return false;
  return store.ReadString(key, name, out);
}

bool RegWriteString(TRegistryHive hive, const std::string& key, const std::string& name, const std::string& value) {
  return RegEdit(hive, [&](TRegistryStore& s) { return s.WriteString(key, name, value); });
}

bool RegDeleteKey(TRegistryHive hive, const std::string& key) {
  return RegEdit(hive, [&](TRegistryStore& s) { return s.DeleteKey(key) > 0; });
}

bool RegDeleteValue(TRegistryHive hive, const std::string& key, const std::string& name) {
  return RegEdit(hive, [&](TRegistryStore& s) { return s.DeleteValue(key, name); });
}
