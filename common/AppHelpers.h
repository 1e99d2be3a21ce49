// Small formatting helpers shared by the windows and the programs.
#pragma once

#include <cstdint>
#include <string>

#include "SettingTypes.h"

// The program version as "major.minor.release.build", from the build's
// version numbers; computed once.
std::string GetAppVersion();
// Answers "--help" (or "-h") with `usage` and "--version" with `name`, a
// blank and GetAppVersion() on standard output when the first argument is
// one of them (later ones may be values of other options), before the
// program starts anything: no display, no files, no servers. Answers -1 to
// go on, else the exit status (0).
int AnswerProgramInfoOptions(int argc, char** argv, const char* name, const char* usage);
// The count divided by 1024^k with two decimals, a space and "B", "KB",
// "MB", "GB" or "TB", k (0..4) being the largest with count >= 1024^k.
std::string FormatByteSize(int64_t count);
// Two decimals followed by "%".
std::string FormatPercent(double value);
// "SMTP" for kProtocolEsmtp, "POP3" for kProtocolPop3, empty otherwise.
std::string GetProtocolName(int protocol);
// True when the setting types are equal and, for a custom proxy, the proxy
// type, server (exact) and port are equal and, unless it is SOCKS4 (which
// has no password), the user id and password too.
bool SameNetProxySetting(const TNetProxySetting& a, const TNetProxySetting& b);
