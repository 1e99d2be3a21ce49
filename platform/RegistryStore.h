// A registry of our own for the keys the desktop programs keep in the system
// registry on other platforms (class registrations, App Paths, add-in keys).
// Each hive is one INI file: a key path such as
// "Software\Classes\CLSID\{...}\InprocServer32" is a section, value names are
// keys, and the unnamed (default) value is stored under the name "@".
// Key paths and value names compare case-insensitively (ASCII), as the
// registry does. Values are UTF-8 text on one line, without surrounding
// blanks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "IniFile.h"

enum class TRegistryHive {
  CurrentUser,   // per user: $XDG_CONFIG_HOME/Tavrin/registry/HKCU.ini
  LocalMachine,  // machine-wide: see SetMachineHivePath
};

// The file behind a hive. The per-user hive follows XDG_CONFIG_HOME (default
// ~/.config); the machine hive is $TAVRIN_MACHINE_REGISTRY when set, else the
// path given to SetMachineHivePath, else <sysconfdir>/xdg/Tavrin/registry/HKLM.ini
// (the install prefix's configuration folder: /etc for /usr).
std::string GetHivePath(TRegistryHive hive);
void SetMachineHivePath(const std::string& path);

// One hive file loaded into memory. Not thread-safe by itself; the free
// functions below load, change and save a hive under an inter-process lock.
class TRegistryStore {
 public:
  TRegistryStore() = default;
  TRegistryStore(const TRegistryStore&) = delete;
  TRegistryStore& operator=(const TRegistryStore&) = delete;

  // Reads the file; a missing file is an empty hive (true). False when the
  // file exists but cannot be read (the hive then stays empty); with
  // KeepAside (writers) such a file is renamed "<file>.bad" so the next save
  // does not destroy it, readers leave it where it is.
  bool LoadFromFile(const std::string& fileName, TIniBadFilePolicy policy = TIniBadFilePolicy::KeepAside);
  // Writes the whole hive through a temporary file and a rename, so readers
  // never see half a file. Creates the folder (0700) when missing.
  bool SaveToFile(const std::string& fileName) const;
  void LoadFromText(const std::string& text);
  std::string SaveToText() const;

  // `name` "" is the key's default value. False when the key or value is missing.
  bool ReadString(const std::string& key, const std::string& name, std::string& out) const;
  // Creates the key (and no parents: keys are independent sections). False
  // when the key, name or value holds a line break or the key is empty.
  bool WriteString(const std::string& key, const std::string& name, const std::string& value);
  bool DeleteValue(const std::string& key, const std::string& name);
  // Creates a key without values (kept as an empty section). False for a
  // key WriteString would refuse.
  bool CreateKey(const std::string& key);
  // Removes the key and every key below it; returns how many keys went.
  int DeleteKey(const std::string& key);
  bool KeyExists(const std::string& key) const;
  // Names of the keys directly below `key` (last path element, original spelling).
  std::vector<std::string> SubKeys(const std::string& key) const;

 private:
  TIniFile ini_;
};

// Whole operations on a hive file, each under the hive's lock file
// ("<hive>.lock", flock) so that processes registering at the same time do not
// lose each other's keys.
bool RegReadString(TRegistryHive hive, const std::string& key, const std::string& name, std::string& out);
bool RegWriteString(TRegistryHive hive, const std::string& key, const std::string& name, const std::string& value);
bool RegDeleteKey(TRegistryHive hive, const std::string& key);
bool RegDeleteValue(TRegistryHive hive, const std::string& key, const std::string& name);
// Several writes and deletions as one locked load-change-save. `edit` returns
// false to leave the file untouched.
bool RegEdit(TRegistryHive hive, const std::function<bool(TRegistryStore& store)>& edit);
