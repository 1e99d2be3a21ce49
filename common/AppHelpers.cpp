/*
 * Implements the shared helpers: the cached version text, early answers to help and version
 * options, and small formatters for byte sizes, percentages, protocol names and the comparison of
 * proxy settings.
 */
#include "AppHelpers.h"

#include <cstdio>

#include "StringUtils.h"
#include "Version.h"

// A version component the build leaves empty counts as 0 ("+ 0").
std::string GetAppVersion() {
  // Built once, on the first call, as a function-local static; every later call returns the same
  // text.
  static const std::string version = Format("%d.%d.%d.%d", TAVRIN_VERSION_MAJOR, TAVRIN_VERSION_MINOR + 0,
                                            TAVRIN_VERSION_PATCH + 0, TAVRIN_VERSION_TWEAK + 0);
  return version;
}

int AnswerProgramInfoOptions(int argc, char** argv, const char* name, const char* usage) {
  // Only argv[1] is examined. A missing or null first argument, like any other argument, lets the
  // program go on.
  if (argc < 2 || argv[1] == nullptr) return -1;
  const std::string arg = argv[1];
  if (arg == "--help" || arg == "-h") {
    std::fputs(usage, stdout);
    std::fflush(stdout);
    return 0;
  }
  if (arg == "--version") {
    std::printf("%s %s\n", name, GetAppVersion().c_str());
    std::fflush(stdout);
    return 0;
  }
  return -1;
}

std::string FormatByteSize(int64_t count) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  int k = 0;
  double scaled = static_cast<double>(count);
  // Division stops at TB (k = 4), so very large counts stay in TB. For example, 1536 gives 1.5 and
  // "1.50 KB", and 1023 stays "1023.00 B". A negative count is never divided.
  while (k < 4 && scaled >= 1024.0) {
    scaled /= 1024.0;
    ++k;
  }
  return Format("%.2f %s", scaled, kUnits[k]);
}

std::string FormatPercent(double value) { return Format("%.2f%%", value); }

std::string GetProtocolName(int protocol) {
  if (protocol == kProtocolEsmtp) return "SMTP";
  if (protocol == kProtocolPop3) return "POP3";
  return {};
}

bool SameNetProxySetting(const TNetProxySetting& a, const TNetProxySetting& b) {
  if (a.SettingType != b.SettingType) return false;
  // For a setting that is not custom, the proxy fields are not compared at all.
  if (a.SettingType != PROXY_SETTING_CUSTOM) return true;
  if (a.ProxyType != b.ProxyType || a.Server != b.Server || a.Port != b.Port) return false;
  if (a.ProxyType == PROXY_SOCKS4) return true;
  return a.UserID == b.UserID && a.Password == b.Password;
}
