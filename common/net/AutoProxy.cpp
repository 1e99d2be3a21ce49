// Proxy auto-configuration through libproxy. Only auto-configuration goes
// this way: libproxy's reading of the plain proxy variables differs from
// ours (it ignores "no_proxy=*" and does not cover subdomains).
#include <proxy.h>

#include "NetProxy.h"

#include <string>
#include <vector>

std::vector<std::string> LibproxyProxiesForUrl(const std::string& url) {
  std::vector<std::string> result;
  pxProxyFactory* factory = px_proxy_factory_new();
  if (!factory) return result;
  char** proxies = px_proxy_factory_get_proxies(factory, url.c_str());
  for (size_t i = 0; proxies && proxies[i]; ++i) result.emplace_back(proxies[i]);
  if (proxies) px_proxy_factory_free_proxies(proxies);
  px_proxy_factory_free(factory);
  return result;
}
