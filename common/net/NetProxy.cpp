// The proxy record, the user's proxy setting, and the system proxy from the
// environment.
#include "NetProxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "LogFile.h"

TNetProxyInfo::TNetProxyInfo(uint8_t proxyType, const std::string& host, uint16_t port, const std::string& userName,
                             const std::string& password)
    : host_(host), port_(port), userName_(userName), password_(password), proxyType_(proxyType) {}

TRefPtr<INetProxyInfo> CreateNetProxyInfo(uint8_t proxyType, const std::string& host, uint16_t port,
                                          const std::string& userName, const std::string& password) {
  return TRefPtr<INetProxyInfo>(new TNetProxyInfo(proxyType, host, port, userName, password));
}

namespace {

// Guards both hooks below. Readers copy a hook under the lock and call it after releasing it, so a
// blocking resolver or setting reader never holds the lock.
std::mutex g_hooksLock;
TAutoProxyResolver g_autoResolver;
TNetProxySettingSource g_settingSource;

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// `port` changes only when the text is a port number (1 to 65535), so that
// callers keep their default otherwise: an out-of-range number must never
// reach a 16-bit field, where it would wrap round to an unrelated port.
bool ParsePort(const std::string& text, int& port) {
  // The five-character and digits-only checks keep std::stoi from throwing or overflowing. "70000"
  // passes them and is refused by the range check, while "08080" parses as 8080.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int value = std::stoi(text);
  if (value <= 0 || value > 65535) return false;
  port = value;
  return true;
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after the percent sign; "%2" at the end or "%zz" is copied
    // literally. For example, "a%20b" decodes to "a b".
    if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Splits "host:port", "[v6]:port", "host" (port left alone when absent).
// False for a malformed port.
bool SplitHostPort(const std::string& text, std::string& host, int& port) {
  // "[::1]:8080" gives host "::1" and port 8080, and "[::1]" leaves the port alone. Anything other
  // than a colon after the bracket is malformed.
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 == text.size()) return true;
    if (text[close + 1] != ':') return false;
    return ParsePort(text.substr(close + 2), port);
  }
  size_t colon = text.rfind(':');
  // More than one colon without brackets is read as an IPv6 address without a port, so "::1" stays
  // whole instead of splitting at its last colon.
  if (colon == std::string::npos || text.find(':') != colon) {  // none, or a bare IPv6 address
    host = text;
    return true;
  }
  host = text.substr(0, colon);
  return ParsePort(text.substr(colon + 1), port);
}

// Address bytes of a numeric IPv4/IPv6 text; 0 when not numeric.
size_t NumericAddress(const std::string& text, unsigned char (&bytes)[16]) {
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return 4;
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return 16;
  return 0;
}

// The host is not lower-cased here; it arrives lower-cased from IsProxyBypassed because
// SplitUrlHostPort normalises the URL.
bool MatchesBypassEntry(const std::string& host, int port, std::string entry) {
  entry = Lower(Trim(entry));
  if (entry.empty()) return false;
  if (entry == "*") return true;
  int bits = -1;
  size_t slash = entry.find('/');
  if (slash != std::string::npos) {
    // ParsePort is reused to read the prefix length, so "/0", which it rejects, is handled
    // separately. A prefix longer than the address is clamped below, e.g. "/99" on IPv4 means all
    // 32 bits.
    if (!ParsePort(entry.substr(slash + 1), bits) && entry.substr(slash + 1) != "0") return false;
    if (entry.substr(slash + 1) == "0") bits = 0;
    entry.resize(slash);
  }
  std::string entryHost;
  int entryPort = 0;
  if (!SplitHostPort(entry, entryHost, entryPort)) return false;
  // An entry without a port leaves entryPort at 0 and so matches every port.
  if (entryPort != 0 && entryPort != port) return false;

  unsigned char want[16], have[16];
  size_t wantLength = NumericAddress(entryHost, want);
  if (wantLength != 0) {
    // A numeric entry matches only a host of the same family. An IPv4 entry never matches an IPv6
    // host or a name, because the byte counts differ.
    if (NumericAddress(host, have) != wantLength) return false;
    int total = static_cast<int>(wantLength * 8);
    if (bits < 0 || bits > total) bits = total;
    for (int i = 0; i < bits; ++i) {
      int mask = 0x80 >> (i % 8);
      if ((want[i / 8] & mask) != (have[i / 8] & mask)) return false;
    }
    return true;
  }
  if (bits >= 0) return false;
  while (!entryHost.empty() && entryHost[0] == '.') entryHost.erase(0, 1);
  if (!entryHost.empty() && entryHost.back() == '.') entryHost.pop_back();
  std::string h = host;
  if (!h.empty() && h.back() == '.') h.pop_back();
  if (entryHost.empty()) return false;
  if (h == entryHost) return true;
  return h.size() > entryHost.size() && h.compare(h.size() - entryHost.size(), entryHost.size(), entryHost) == 0 &&
         h[h.size() - entryHost.size() - 1] == '.';
}

std::string FirstNonEmpty(const std::function<const char*(const char*)>& lookup, const char* lower,
                          const char* upper) {
  // An empty lower-case variable falls through to the upper-case one, as an unset one does.
  const char* v = lookup(lower);
  if (v && *v) return v;
  v = lookup(upper);
  return v && *v ? v : "";
}

}  // namespace

// ---------------------------------------------------------------- parsing

std::string NormaliseProxyTargetUrl(const std::string& url) {
  // Lower-cases the whole URL, path included. Only scheme, host and port are read from the result.
  std::string lower = Lower(Trim(url));
  if (lower.find("://") == std::string::npos) lower = "http://" + lower;
  return lower;
}

bool SplitUrlHostPort(const std::string& url, std::string& host, int& port) {
  std::string normal = NormaliseProxyTargetUrl(url);
  size_t schemeEnd = normal.find("://");
  std::string scheme = normal.substr(0, schemeEnd);
  std::string rest = normal.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  port = scheme == "https" ? 443 : 80;
  if (!SplitHostPort(rest, host, port)) return false;
  return !host.empty();
}

bool IsProxyBypassed(const std::string& url, const std::string& noProxy) {
  std::string host;
  int port = 0;
  if (!SplitUrlHostPort(url, host, port)) return false;
  size_t start = 0;
  // The <= bound makes the text after the last comma an entry too. An empty noProxy gives one
  // empty entry, which matches nothing.
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    if (comma == std::string::npos) comma = noProxy.size();
    if (MatchesBypassEntry(host, port, noProxy.substr(start, comma - start))) return true;
    start = comma + 1;
  }
  return false;
}

bool IsAutoConfigValue(const std::string& value) {
  std::string v = Lower(Trim(value));
  return v.rfind("pac+", 0) == 0 || v.rfind("wpad:", 0) == 0;
}

TRefPtr<INetProxyInfo> ParseProxyValue(const std::string& value) {
  std::string text = Trim(value);
  if (text.empty() || IsAutoConfigValue(text)) return nullptr;
  std::string scheme = "http";
  size_t schemeEnd = text.find("://");
  if (schemeEnd != std::string::npos) {
    scheme = Lower(text.substr(0, schemeEnd));
    text = text.substr(schemeEnd + 3);
  }
  uint8_t type;
  int port;
  if (scheme == "http") {
    type = PROXY_HTTP, port = 80;
  } else if (scheme == "socks4" || scheme == "socks4a") {
    type = PROXY_SOCKS4, port = 1080;
  } else if (scheme == "socks5" || scheme == "socks5h" || scheme == "socks") {
    type = PROXY_SOCKS5, port = 1080;
  } else {
    // "direct" returns null without a warning; any other unknown scheme, https included, is logged
    // first.
    if (scheme != "direct") LogWarn("Proxy \"" + scheme + "://...\" is of a kind we cannot use; connecting directly");
    return nullptr;
  }
  text = text.substr(0, text.find_first_of("/?#"));
  std::string userName, password;
  size_t at = text.rfind('@');
  if (at != std::string::npos) {
    std::string userInfo = text.substr(0, at);
    text = text.substr(at + 1);
    // The user info splits at its first colon, so a password may contain colons. Both parts are
    // decoded after the split, so an encoded colon in the user name stays in it.
    size_t colon = userInfo.find(':');
    userName = PercentDecode(userInfo.substr(0, colon));
    if (colon != std::string::npos) password = PercentDecode(userInfo.substr(colon + 1));
  }
  std::string host;
  // On failure the port still holds the scheme's default, because SplitHostPort sets it only for a
  // valid number. The retry cuts at the last colon: "proxy:70000" yields host "proxy" with port
  // 80.
  if (!SplitHostPort(text, host, port)) {
    // An unusable port number (also one out of range, which must not wrap
    // round to some other port) gives the scheme's default port.
    std::string hostPart = text.substr(0, text.rfind(':'));
    if (!SplitHostPort(hostPart, host, port)) return nullptr;
  }
  if (host.empty()) return nullptr;
  // The cast cannot wrap: port is either a default or has passed ParsePort's range check.
  return CreateNetProxyInfo(type, Lower(host), static_cast<uint16_t>(port), userName, password);
}

// ---------------------------------------------------------------- lookup

TProxyEnvironment ReadProxyEnvironment(const std::function<const char*(const char*)>& lookup) {
  std::function<const char*(const char*)> get = lookup ? lookup : [](const char* name) { return getenv(name); };
  TProxyEnvironment env;
  env.HttpProxy = FirstNonEmpty(get, "http_proxy", "HTTP_PROXY");
  env.HttpsProxy = FirstNonEmpty(get, "https_proxy", "HTTPS_PROXY");
  env.AllProxy = FirstNonEmpty(get, "all_proxy", "ALL_PROXY");
  env.NoProxy = FirstNonEmpty(get, "no_proxy", "NO_PROXY");
  return env;
}

TRefPtr<INetProxyInfo> ProxyForUrlFrom(const std::string& url, const TProxyEnvironment& environment,
                                       const TAutoProxyResolver& autoResolver) {
  std::string target = NormaliseProxyTargetUrl(url);
  // The bypass list is checked before any proxy value, so it also overrides auto-configuration.
  if (IsProxyBypassed(target, environment.NoProxy)) return nullptr;

  std::string scheme = target.substr(0, target.find("://"));
  // An https target takes the https entry, else the http entry; then the
  // catch-all entry. Other schemes (mail: pop3, smtps, ...) take the
  // catch-all entry first, as curl does: it is where a SOCKS proxy for
  // everything is set, while HTTP proxies commonly refuse tunnels to mail
  // ports; the http entry stays the last resort.
  std::vector<std::string> candidates;
  if (scheme == "https") candidates.push_back(environment.HttpsProxy);
  if (scheme == "https" || scheme == "http") {
    candidates.push_back(environment.HttpProxy);
    candidates.push_back(environment.AllProxy);
  } else {
    candidates.push_back(environment.AllProxy);
    candidates.push_back(environment.HttpProxy);
  }
  std::string autoConfig;
  for (const std::string& value : candidates) {
    if (Trim(value).empty()) continue;
    if (IsAutoConfigValue(value)) {
      if (autoConfig.empty()) autoConfig = Trim(value);
      continue;
    }
    if (auto proxy = ParseProxyValue(value)) return proxy;
  }
  if (autoConfig.empty() || !autoResolver) return nullptr;
  // Answers are tried in order. The first "direct:" answer stops the search with null even if
  // proxies follow it, and unusable answers are skipped.
  for (const std::string& answer : autoResolver(target, autoConfig)) {
    if (Lower(Trim(answer)).rfind("direct:", 0) == 0) return nullptr;
    if (auto proxy = ParseProxyValue(answer)) return proxy;
  }
  return nullptr;
}

void SetAutoProxyResolver(TAutoProxyResolver resolver) {
  std::lock_guard<std::mutex> lock(g_hooksLock);
  g_autoResolver = std::move(resolver);
}

void SetNetProxySettingSource(TNetProxySettingSource source) {
  std::lock_guard<std::mutex> lock(g_hooksLock);
  g_settingSource = std::move(source);
}

TRefPtr<INetProxyInfo> GetProxyForUrl(const std::string& url) {
  TAutoProxyResolver resolver;
  {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    resolver = g_autoResolver;
  }
  // A missing hook falls back to libproxy, which is asked with the target only; the
  // auto-configuration text is not passed on this path.
  if (!resolver) resolver = [](const std::string& target, const std::string&) { return LibproxyProxiesForUrl(target); };
  return ProxyForUrlFrom(url, ReadProxyEnvironment(), resolver);
}

TRefPtr<INetProxyInfo> MakeProxyInfo(const TNetProxySetting& setting, const std::string& target) {
  switch (setting.SettingType) {
    case PROXY_SETTING_SYSTEM: return GetProxyForUrl(target);
    case PROXY_SETTING_CUSTOM: {
      // A port out of range takes the kind's usual port instead of wrapping
      // round to an unrelated one.
      uint16_t port = setting.ProxyType == PROXY_HTTP ? 80 : 1080;
      // A setting.Port of 70000 or 0 is logged and replaced by 80 for HTTP or 1080 for the other
      // kinds.
      if (setting.Port > 0 && setting.Port <= 65535)
        port = static_cast<uint16_t>(setting.Port);
      else
        LogWarn("Proxy port " + std::to_string(setting.Port) + " is not a port; using " + std::to_string(port));
      return CreateNetProxyInfo(setting.ProxyType, setting.Server, port, setting.UserID, setting.Password);
    }
    default: return nullptr;
  }
}

TRefPtr<INetProxyInfo> ProxyForServer(const std::string& target) {
  TNetProxySettingSource source;
  {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    source = g_settingSource;
  }
  // Without a source, a default-constructed setting goes through MakeProxyInfo's switch just as a
  // stored one does.
  return MakeProxyInfo(source ? source() : TNetProxySetting(), target);
}
