/*
 * Writes and removes the per-user XDG autostart entry that starts this program at log-on.
 * SetAutoRun builds the entry with TIniFile in the folder that AutostartDir picks, quoting the
 * program path for Exec and escaping it for TryExec. RemoveAutoRun deletes the same file name.
 * Both refuse any name that is not a plain file name.
 */
#include "RestartAutorun.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "IniFile.h"
#include "LogFile.h"
#include "TavrinPath.h"

namespace {

// Refusing '/', "." and ".." keeps "<name>.desktop" directly inside the autostart folder.
bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string AutostartDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    // Without HOME the folder falls back to /tmp/.config, so base is never empty when back() is
    // read below.
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  if (base.back() != '/') base += '/';
  return base + "autostart/";
}

}  // namespace

std::string GetAutoRunFileName(const std::string& valueName) { return AutostartDir() + valueName + ".desktop"; }

std::string QuoteDesktopExecArgument(const std::string& argument) {
  // Inside double quotes, '"', '`', '$' and '\' take a backslash; the whole
  // value is then a string, whose own escaping doubles every backslash; a
  // literal '%' is "%%" because '%' starts a field code.
  std::string quoted = "\"";
  for (unsigned char c : argument) {
    if (c < 0x20 || c == 0x7F) return {};
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted += static_cast<char>(c);
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      default:
        quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

std::string EscapeDesktopString(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') escaped += "\\\\";
    else escaped += c;
  }
  return escaped;
}

void SetAutoRun(const std::string& valueName) {
  if (!IsPlainFileName(valueName)) {
    LogWarn("SetAutoRun: not a file name: " + valueName);
    return;
  }
  std::string exec = QuoteDesktopExecArgument(GetExePath());
  // An empty program path quotes to just two quote characters, so it is refused along with the
  // empty result.
  if (exec.empty() || exec == "\"\"") {
    LogWarn("SetAutoRun: the program path cannot be written to an autostart entry");
    return;
  }
  std::string dir = AutostartDir();
  ForceDirs(dir);
  TIniFile entry;
  entry.WriteString("Desktop Entry", "Type", "Application");
  entry.WriteString("Desktop Entry", "Name", "Tavrin");
  entry.WriteString("Desktop Entry", "Exec", exec);
  // Desktops skip the entry once the program is gone (a purged package
  // leaves this file in the user's home).
  entry.WriteString("Desktop Entry", "TryExec", EscapeDesktopString(GetExePath()));
  entry.WriteString("Desktop Entry", "Terminal", "false");
  entry.WriteString("Desktop Entry", "X-GNOME-Autostart-enabled", "true");
  if (!entry.SaveToFile(GetAutoRunFileName(valueName))) LogWarn("SetAutoRun: cannot write the autostart entry");
}

void RemoveAutoRun(const std::string& valueName) {
  if (!IsPlainFileName(valueName)) return;
  std::string file = GetAutoRunFileName(valueName);
  // ENOENT means there was no entry, which is the wanted state, so only other failures are logged.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) LogError("RemoveAutoRun: cannot delete " + file);
}
