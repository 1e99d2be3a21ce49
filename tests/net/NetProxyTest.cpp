// Proxy discovery: the user's setting, the environment's proxy and bypass
// lists, and the order bypass -> static list -> auto-configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "NetProxy.h"

namespace {

struct TExpected {
  uint8_t Type;
  std::string Host;
  uint16_t Port;
  std::string User = "";
  std::string Password = "";
};

void ExpectProxy(const TRefPtr<INetProxyInfo>& proxy, const TExpected* expected) {
  if (!expected) {
    EXPECT_FALSE(proxy) << "got " << proxy->GetHost() << ":" << proxy->GetPort();
    return;
  }
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->GetProxyType(), expected->Type);
  EXPECT_EQ(proxy->GetHost(), expected->Host);
  EXPECT_EQ(proxy->GetPort(), expected->Port);
  EXPECT_EQ(proxy->GetUserName(), expected->User);
  EXPECT_EQ(proxy->GetPassword(), expected->Password);
}

// Clears the proxy variables for one test and restores them afterwards.
class TProxyEnvGuard {
 public:
  TProxyEnvGuard() {
    for (const char* n : kNames) {
      if (const char* v = getenv(n)) saved_[n] = v;
      unsetenv(n);
    }
  }
  ~TProxyEnvGuard() {
    for (const char* n : kNames) unsetenv(n);
    for (const auto& [n, v] : saved_) setenv(n.c_str(), v.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::map<std::string, std::string> saved_;
};

TEST(NetProxyTest, ProxyValues) {
  const TExpected http8080{PROXY_HTTP, "p1", 8080};
  const TExpected http80{PROXY_HTTP, "p1", 80};
  const TExpected withUser{PROXY_HTTP, "proxy.corp", 3128, "dom\\al ice", "p@ss:word"};
  const TExpected socks4{PROXY_SOCKS4, "s4", 1080};
  const TExpected socks5{PROXY_SOCKS5, "s5", 9050, "u", ""};
  const TExpected v6{PROXY_SOCKS5, "::1", 1080};
  const std::pair<const char*, const TExpected*> rows[] = {
      {"http://p1:8080", &http8080},
      {"p1:8080", &http8080},
      {"HTTP://P1:8080/", &http8080},
      {"p1", &http80},
      {"p1:notaport", &http80},
      {"p1:70000", &http80},  // out of range: the default, not 70000 - 65536
      {"p1:0", &http80},
      {"socks://[::1]:65537", &v6},
      {"http://dom%5Cal%20ice:p%40ss%3Aword@proxy.corp:3128", &withUser},
      {"socks4://s4", &socks4},
      {"socks4a://s4:1080", &socks4},
      {"socks5h://u@s5:9050", &socks5},
      {"socks://[::1]", &v6},
      {"direct://", nullptr},
      {"https://tls-proxy:443", nullptr},
      {"pac+file:///etc/proxy.pac", nullptr},
      {"", nullptr},
  };
  for (const auto& [value, expected] : rows) {
    SCOPED_TRACE(value);
    ExpectProxy(ParseProxyValue(value), expected);
  }
}

TEST(NetProxyTest, BypassRules) {
  const struct {
    const char* Url;
    const char* NoProxy;
    bool Bypassed;
  } rows[] = {
      {"https://mail.zentra.example/x", "zentra.example", true},
      {"https://mail.zentra.example/x", ".zentra.example", true},
      {"https://zentra.example", ".zentra.example", true},
      {"https://notzentra.example", "zentra.example", false},
      {"http://anything", "*", true},
      {"http://anything", "", false},
      {"http://anything", " other , * ", true},
      {"http://Intranet.Corp:8080/a", "localhost, intranet.corp:8080", true},
      {"http://intranet.corp:8081/a", "intranet.corp:8080", false},
      {"intranet.corp", "intranet.corp:80", true},
      {"https://intranet.corp", "intranet.corp:80", false},
      {"http://10.1.2.3/", "10.0.0.0/8", true},
      {"http://11.1.2.3/", "10.0.0.0/8", false},
      {"http://192.168.1.7", "192.168.1.7", true},
      {"http://[::1]:8080/", "::1", true},
      {"http://[fd00::5]/", "fd00::/8", true},
      {"http://user@host.example:1/", "host.example", true},
      {"http://example.com.evil.test/", "example.com", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.Url) + " / " + r.NoProxy);
    EXPECT_EQ(IsProxyBypassed(r.Url, r.NoProxy), r.Bypassed);
  }
}

TEST(NetProxyTest, EnvironmentLowerCaseWinsOverUpperCase) {
  std::map<std::string, std::string> vars = {
      {"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://up:2"}, {"HTTPS_PROXY", "http://up:3"},
      {"no_proxy", ""}, {"NO_PROXY", "corp"}, {"ALL_PROXY", "socks5://all:4"}};
  TProxyEnvironment env = ReadProxyEnvironment([&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
  EXPECT_EQ(env.HttpProxy, "http://low:1");
  EXPECT_EQ(env.HttpsProxy, "http://up:3");
  EXPECT_EQ(env.NoProxy, "corp") << "an empty lower-case value does not hide the upper-case one";
  EXPECT_EQ(env.AllProxy, "socks5://all:4");
}

TEST(NetProxyTest, StaticListChoosesByScheme) {
  TProxyEnvironment env;
  env.HttpProxy = "p1:8080";
  env.HttpsProxy = "p2:8443";
  const TExpected p1{PROXY_HTTP, "p1", 8080};
  const TExpected p2{PROXY_HTTP, "p2", 8443};
  ExpectProxy(ProxyForUrlFrom("https://mail.sample/", env, nullptr), &p2);
  ExpectProxy(ProxyForUrlFrom("http://mail.sample/", env, nullptr), &p1);
  ExpectProxy(ProxyForUrlFrom("mail.sample", env, nullptr), &p1);  // no scheme: looked up as http://
  ExpectProxy(ProxyForUrlFrom("HTTPS://MAIL.SAMPLE", env, nullptr), &p2);
  env.HttpsProxy.clear();
  ExpectProxy(ProxyForUrlFrom("https://mail.sample/", env, nullptr), &p1);
  env.HttpProxy.clear();
  env.AllProxy = "socks5://s5";
  const TExpected s5{PROXY_SOCKS5, "s5", 1080};
  ExpectProxy(ProxyForUrlFrom("https://mail.sample/", env, nullptr), &s5);
  env.AllProxy.clear();
  ExpectProxy(ProxyForUrlFrom("https://mail.sample/", env, nullptr), nullptr);
}

TEST(NetProxyTest, MailSchemesTakeTheCatchAllEntryFirst) {
  const TExpected http{PROXY_HTTP, "web", 3128};
  const TExpected socks{PROXY_SOCKS5, "s5", 1080};
  const struct {
    const char* Url;
    bool WithAll;
    const TExpected* Expected;
  } rows[] = {
      {"pop3s://mail.sample:995", true, &socks},
      {"smtp://mail.sample:25", true, &socks},
      {"pop3://mail.sample", false, &http},  // no catch-all: the HTTP proxy is the last resort
      {"http://mail.sample", true, &http},
      {"https://mail.sample", true, &http},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.Url);
    TProxyEnvironment env;
    env.HttpProxy = "web:3128";
    if (r.WithAll) env.AllProxy = "socks5h://s5";
    ExpectProxy(ProxyForUrlFrom(r.Url, env, nullptr), r.Expected);
  }
}

TEST(NetProxyTest, BypassThenStaticListThenAutoConfiguration) {
  std::vector<std::string> asked;
  std::vector<std::string> answer;
  TAutoProxyResolver resolver = [&](const std::string& url, const std::string& config) {
    asked.push_back(url + " " + config);
    return answer;
  };
  TProxyEnvironment env;
  env.NoProxy = ".local.sample";
  env.HttpProxy = "pac+file:///srv/proxy.pac";
  env.HttpsProxy = "static:3128";

  // Bypassed: nothing else is consulted.
  ExpectProxy(ProxyForUrlFrom("https://a.local.sample", env, resolver), nullptr);
  EXPECT_TRUE(asked.empty());
  // The static list answers before auto-configuration.
  const TExpected fixed{PROXY_HTTP, "static", 3128};
  ExpectProxy(ProxyForUrlFrom("https://mail.sample", env, resolver), &fixed);
  EXPECT_TRUE(asked.empty());
  // Otherwise auto-configuration, with its first usable answer.
  answer = {"socks5://pac-proxy:1081", "direct://"};
  const TExpected fromPac{PROXY_SOCKS5, "pac-proxy", 1081};
  ExpectProxy(ProxyForUrlFrom("Mail.Sample/path", env, resolver), &fromPac);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "http://mail.sample/path pac+file:///srv/proxy.pac");
  answer = {"direct://", "http://never:1"};
  ExpectProxy(ProxyForUrlFrom("http://mail.sample", env, resolver), nullptr);
  // Without an auto-configuration value it is not asked at all.
  env.HttpProxy.clear();
  asked.clear();
  ExpectProxy(ProxyForUrlFrom("http://mail.sample", env, resolver), nullptr);
  EXPECT_TRUE(asked.empty());
}

TEST(NetProxyTest, MakeProxyInfoFollowsTheSetting) {
  TNetProxySetting setting;
  setting.SettingType = PROXY_SETTING_NONE;
  setting.ProxyType = PROXY_SOCKS5;
  setting.Server = "ignored";
  setting.Port = 1080;
  EXPECT_FALSE(MakeProxyInfo(setting, "https://mail.sample"));

  setting.SettingType = PROXY_SETTING_CUSTOM;
  setting.UserID = "u";
  setting.Password = "pw";
  const TExpected custom{PROXY_SOCKS5, "ignored", 1080, "u", "pw"};
  ExpectProxy(MakeProxyInfo(setting, "https://mail.sample"), &custom);
  // A port out of range: the kind's usual port, never a wrapped one.
  for (int port : {0, -1, 65536, 70000}) {
    SCOPED_TRACE(port);
    setting.Port = port;
    ExpectProxy(MakeProxyInfo(setting, "https://mail.sample"), &custom);
    setting.ProxyType = PROXY_HTTP;
    const TExpected http{PROXY_HTTP, "ignored", 80, "u", "pw"};
    ExpectProxy(MakeProxyInfo(setting, "https://mail.sample"), &http);
    setting.ProxyType = PROXY_SOCKS5;
  }
  setting.Port = 1080;

  // "Use the system's": the environment of this process.
  setting.SettingType = PROXY_SETTING_SYSTEM;
  TProxyEnvGuard guard;
  setenv("https_proxy", "http://envproxy:8888", 1);
  setenv("no_proxy", "nearby.sample", 1);
  const TExpected fromEnv{PROXY_HTTP, "envproxy", 8888};
  ExpectProxy(MakeProxyInfo(setting, "https://mail.sample"), &fromEnv);
  ExpectProxy(GetProxyForUrl("https://mail.sample"), &fromEnv);
  ExpectProxy(MakeProxyInfo(setting, "https://x.nearby.sample"), nullptr);
  ExpectProxy(MakeProxyInfo(setting, "http://mail.sample"), nullptr);
}

TEST(NetProxyTest, LibproxyAnswersFromTheEnvironment) {
  // Auto-configuration scripts need a script engine plug-in that this
  // system lacks, so only libproxy's plain answer is checked here; the
  // order of the sources is checked above with a resolver of our own.
  TProxyEnvGuard guard;
  setenv("http_proxy", "http://127.0.0.1:3128", 1);
  std::vector<std::string> answer = LibproxyProxiesForUrl("http://mail.sample/");
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front(), "http://127.0.0.1:3128");
  const TExpected expected{PROXY_HTTP, "127.0.0.1", 3128};
  ExpectProxy(ParseProxyValue(answer.front()), &expected);
  unsetenv("http_proxy");
  answer = LibproxyProxiesForUrl("http://mail.sample/");
  ASSERT_FALSE(answer.empty());
  EXPECT_EQ(answer.front(), "direct://");
}

}  // namespace
