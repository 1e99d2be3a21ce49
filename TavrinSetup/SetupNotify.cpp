/*
 * Reports an install or uninstall to the update host with an id built from a network adapter's
 * hardware address, then, on uninstall, removes the program through a detached shell script.
 * RunSetupReporter is the entry point: it checks the action, asks the settings file whether
 * reports are allowed, sends the notice and then calls DeleteSelf. Adapters are read from the
 * directory passed as `sysClassNet`, one folder per adapter with "type", "address" and "ifindex"
 * files and a "device" entry for hardware adapters.
 */
#include "SetupNotify.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <vector>

#include "IniFile.h"
#include "ServiceSettings.h"
#include "TavrinPath.h"
#include "UpdateInfo.h"

// The current environment is passed on to the spawned shell.
extern char** environ;

namespace {

constexpr int kLoopbackType = 772;  // ARPHRD_LOOPBACK

// Only the first line, with trailing whitespace removed; a missing file gives "".
std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

struct TAdapter {
  std::string name;
  long index = 0;
  // True when the adapter's folder has a "device" entry.
  bool physical = false;
  std::vector<int> address;
};

// "aa:bb:cc:dd:ee:ff" as bytes; empty for anything else.
std::vector<int> ParseHardwareAddress(const std::string& text) {
  std::vector<int> bytes;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find(':', i);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(i, end - i);
    if (part.empty() || part.size() > 2 || !std::all_of(part.begin(), part.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c));
        }))
      return {};
    // Each part is one or two hex digits, so each byte lies from 0 to 255.
    bytes.push_back(static_cast<int>(std::strtol(part.c_str(), nullptr, 16)));
    i = end + 1;
  }
  return bytes;
}

std::vector<TAdapter> ListAdapters(const std::string& root) {
  std::vector<TAdapter> adapters;
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return adapters;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string base = root + "/" + name;
    // A missing "type" file reads as 0, so only adapters reporting the loopback type are skipped.
    if (std::atoi(ReadLine(base + "/type").c_str()) == kLoopbackType) continue;
    TAdapter a;
    a.name = name;
    a.address = ParseHardwareAddress(ReadLine(base + "/address"));
    // Fewer than six bytes, including an unreadable address, drops the adapter; longer addresses
    // are kept and only their first six bytes are used.
    if (a.address.size() < 6) continue;
    a.index = std::strtol(ReadLine(base + "/ifindex").c_str(), nullptr, 10);
    struct stat st {};
    a.physical = ::stat((base + "/device").c_str(), &st) == 0;
    adapters.push_back(a);
  }
  ::closedir(dir);
  // Sorting by interface index, then name, makes the choice independent of directory order.
  std::sort(adapters.begin(), adapters.end(), [](const TAdapter& x, const TAdapter& y) {
    return x.index != y.index ? x.index < y.index : x.name < y.name;
  });
  return adapters;
}

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  // A quote inside becomes '\'' (close, escaped quote, reopen): "it's" gives 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string GetMacUserId(const std::string& sysClassNet) {
  std::vector<TAdapter> adapters = ListAdapters(sysClassNet);
  if (adapters.empty()) return "";
  // Falls back to the lowest-index adapter when none is physical.
  const TAdapter* taken = &adapters.front();
  for (const TAdapter& a : adapters)
    if (a.physical) {
      taken = &a;
      break;
    }
  std::string id;
  char buf[4];
  // Bytes are uppercase hex without padding, so the id has 6 to 12 characters: 00:1a:2b:03:04:05
  // gives "01A2B345".
  for (int i = 0; i < 6; ++i) {
    std::snprintf(buf, sizeof buf, "%X", taken->address[static_cast<size_t>(i)]);
    id += buf;
  }
  return id;
}

std::string BuildSetupNotify(const std::string& version, const std::string& action, const std::string& userId) {
  // Each value is escaped; the product name is fixed.
  return "<?xml version =\"1.0\" encoding=\"utf-8\"?><SetupNotify><ProductName>Tavrin</ProductName><Version>" +
         XmlEscaped(version) + "</Version><Action>" + XmlEscaped(action) + "</Action><UserId>" + XmlEscaped(userId) +
         "</UserId></SetupNotify>";
}

bool ReportsAllowed(const std::string& iniPath) {
  TIniFile ini;
  // A settings file that does not load counts as consent; otherwise DataCollect/SendReport
  // decides, true when absent.
  if (ini.LoadFromFile(iniPath, TIniBadFilePolicy::LeaveInPlace) != TIniLoadResult::Loaded) return true;
  return ini.ReadBool("DataCollect", "SendReport", true);
}

bool SendSetupNotify(const std::string& updateHost, const std::string& version, const std::string& action,
                     const std::string& sysClassNet, int deadlineMs) {
  TUpdateServerSetting server;
  server.host = updateHost;
  server.deadlineMs = deadlineMs;
  // The notice names this machine: it goes to the configured host only.
  server.sameHostRedirectsOnly = true;
  server.proxy.SettingType = PROXY_SETTING_SYSTEM;  // the system's proxy for the server
  std::string answer, error;
  return SendUpdateRequest(server, BuildSetupNotify(version, action, GetMacUserId(sysClassNet)), answer, &error);
}

bool DeleteSelf(const std::string& programPath, const std::string& folder) {
  std::string script = folder + "/postsetup.sh";
  ::unlink(script.c_str());
  // After the unlink, O_EXCL makes the file new and O_NOFOLLOW refuses a link placed at that path
  // in between.
  int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return false;
  // The script removes the program, then itself.
  std::string text = "#!/bin/sh\nrm -f -- " + ShellQuote(programPath) + "\nrm -f -- " + ShellQuote(script) + "\n";
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // A short write or failed close leaves no half-written script behind.
  if (::close(fd) != 0 || !written) {
    ::unlink(script.c_str());
    return false;
  }
  // Detached: the script outlives us and removes the program once it runs.
  pid_t pid = 0;
  std::string shell = "/bin/sh";
  char* argv[] = {shell.data(), script.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session keeps the shell apart from the caller's process group; it is never waited for.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  int rc = posix_spawn(&pid, shell.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ::unlink(script.c_str());
    return false;
  }
  return true;
}

int RunSetupReporter(int argc, char** argv) {
  try {
    std::string version = argc > 1 ? argv[1] : "";
    std::string action = argc > 2 ? argv[2] : "";
    // Any other action does nothing and still answers 0.
    if (action != "INSTALL" && action != "UNINSTALL") return 0;
    // An empty version skips only the report; an uninstall still removes the program.
    if (!version.empty() && ReportsAllowed(GetIniFileName()))
      SendSetupNotify(LoadServiceSettings(GetIniFileName()).UpdateHost, version, action);
    if (action == "UNINSTALL") {
      char cwd[4096];
      // The script goes in the current folder, or in "." when that cannot be read.
      std::string folder = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
      DeleteSelf(GetExePath(), folder);
    }
  } catch (...) {
    // The installer goes on whatever happens here.
  }
  return 0;
}
