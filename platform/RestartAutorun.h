// Starting the tray program at log-on: an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/<valueName>.desktop" (default
// ~/.config/autostart) whose Exec line runs this program and whose TryExec
// line names it, so that the entry does nothing once the program is gone.
#pragma once

#include <string>

// Writes (or rewrites) the entry with the running program's path. Does
// nothing (a log line) when the entry cannot be written or the name is not a
// plain file name.
void SetAutoRun(const std::string& valueName);
// Deletes the entry; nothing happens when there is none.
void RemoveAutoRun(const std::string& valueName);

// The entry's file name for `valueName`.
std::string GetAutoRunFileName(const std::string& valueName);
// One Exec argument as the entry file holds it: always in double quotes,
// with the quoting and string escapes of the Desktop Entry format and "%"
// doubled. Empty for text with control characters, which no entry can hold.
std::string QuoteDesktopExecArgument(const std::string& argument);
// A string value as the entry file holds it (backslashes doubled).
std::string EscapeDesktopString(const std::string& text);
