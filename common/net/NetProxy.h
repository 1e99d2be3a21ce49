// System proxy discovery on Linux: the static proxy list and bypass list
// come from the environment (http_proxy, https_proxy, all_proxy, no_proxy,
// lower case first, then upper case), read by our own code with curl's
// rules; proxy auto-configuration (a "pac+<url>" or "wpad://" value) goes to
// libproxy. MakeProxyInfo, ProxyForServer and GetProxyForUrl are declared in
// NetProxyInfo.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "NetProxyInfo.h"

// The proxy configuration as read from the environment.
struct TProxyEnvironment {
  std::string HttpProxy;   // http_proxy / HTTP_PROXY
  std::string HttpsProxy;  // https_proxy / HTTPS_PROXY
  std::string AllProxy;    // all_proxy / ALL_PROXY
  std::string NoProxy;     // no_proxy / NO_PROXY
};

// Reads the variables through `lookup` (getenv when empty).
TProxyEnvironment ReadProxyEnvironment(const std::function<const char*(const char*)>& lookup = {});

// Asks proxy auto-configuration for `url`, given the configured
// auto-configuration text ("pac+file:///...", "wpad://"); returns proxy
// URLs in order of preference ("http://host:port", "socks5://host:port",
// "direct://"). The default asks libproxy.
using TAutoProxyResolver = std::function<std::vector<std::string>(const std::string& url, const std::string& config)>;
// Replaces the resolver (tests); nullptr restores libproxy.
void SetAutoProxyResolver(TAutoProxyResolver resolver);

// What libproxy answers for `url` (the default resolver); "direct://" when
// it knows no proxy. May block while a configuration script is fetched.
std::vector<std::string> LibproxyProxiesForUrl(const std::string& url);

// Where ProxyForServer reads the current network proxy setting (the
// settings store installs a reader at start-up); nullptr: "use the system's".
using TNetProxySettingSource = std::function<TNetProxySetting()>;
void SetNetProxySettingSource(TNetProxySettingSource source);

// The decision of GetProxyForUrl on a given configuration: bypass list,
// then the static list, then auto-configuration. Null means direct. The
// static list is read by scheme: https takes https_proxy, then http_proxy,
// then all_proxy; http takes http_proxy, then all_proxy; any other scheme
// (the mail protocols) takes all_proxy, then http_proxy.
TRefPtr<INetProxyInfo> ProxyForUrlFrom(const std::string& url, const TProxyEnvironment& environment,
                                       const TAutoProxyResolver& autoResolver);

// "http://host:port/path" (or a bare host) normalised: lower case, "http://"
// put in front when there is no scheme.
std::string NormaliseProxyTargetUrl(const std::string& url);
// Host (without brackets) and port (the scheme's default when absent) of a URL.
bool SplitUrlHostPort(const std::string& url, std::string& host, int& port);
// Whether `no_proxy` sends `url` direct: "*" covers every host; other
// comma-separated entries match the host itself or, for names, any host
// under it (".example.com" and "example.com" alike); an entry with ":port"
// matches that port only; numeric entries match the address or, with
// "/bits", the network.
bool IsProxyBypassed(const std::string& url, const std::string& noProxy);
// A proxy from a proxy variable's value or an auto-configuration answer:
// "[scheme://][user[:password]@]host[:port][/]", scheme http (the default)
// for a CONNECT proxy, socks4/socks4a, socks5/socks5h/socks; user and
// password percent-decoded. Port defaults to 80 for HTTP and 1080 for
// SOCKS, also when the given one is not a port number (0, 70000, text). Null for "direct://", for auto-configuration values and for
// anything we cannot speak (an https:// proxy wants TLS to the proxy).
TRefPtr<INetProxyInfo> ParseProxyValue(const std::string& value);
// Whether a proxy variable's value asks for auto-configuration.
bool IsAutoConfigValue(const std::string& value);
