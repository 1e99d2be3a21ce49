// The product's transport against a loopback HTTP peer: the bytes it sends,
// status handling, redirects, an HTTP proxy tunnel and a silent server.
#include "ActiveSyncHttpTransport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "ActiveSyncProtocol.h"
#include "ActiveSyncWBXMLConverter.h"
#include "ActiveSyncXMLConverter.h"
#include "support/TestSupport.h"

namespace {

// Answers each accepted connection with the next scripted response and
// records the request it read (a CONNECT is answered 200 and the tunnelled
// request read after it).
class TLoopbackServer {
 public:
  explicit TLoopbackServer(std::vector<std::string> responses) : responses_(std::move(responses)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TLoopbackServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : silent_) ::close(c);
  }
  uint16_t Port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  static bool ReadHead(int c, std::string& data, std::string& head) {
    char buf[4096];
    size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return false;
      data.append(buf, static_cast<size_t>(n));
    }
    head = data.substr(0, end + 4);
    data.erase(0, end + 4);
    return true;
  }
  void Run() {
    for (size_t i = 0; !stop_; ++i) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string data, head;
      if (ReadHead(c, data, head) && head.rfind("CONNECT ", 0) == 0) {
        Record(head);
        const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        ::send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
        head.clear();
        ReadHead(c, data, head);
      }
      size_t lengthAt = head.find("Content-Length: ");
      size_t length = lengthAt == std::string::npos ? 0 : std::stoul(head.substr(lengthAt + 16));
      char buf[4096];
      while (data.size() < length) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
      }
      Record(head + data);
      if (i < responses_.size() && !responses_[i].empty()) {
        ::send(c, responses_[i].data(), responses_[i].size(), MSG_NOSIGNAL);
        ::close(c);
      } else {
        silent_.push_back(c);  // a server that never answers
      }
    }
  }
  void Record(const std::string& r) {
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(r);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::string> responses_;
  std::vector<int> silent_;
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string HttpAnswer(int status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/vnd.ms-sync.wbxml\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

const char kFolders[] =
    "<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status><Changes><Add><ServerId>2</ServerId>"
    "<DisplayName>Contacts</DisplayName><Type>9</Type></Add></Changes></FolderSync>";

TRefPtr<TASAccountInfo> LoopbackAccount(uint16_t port) {
  TRefPtr<TASAccountInfo> a(new TASAccountInfo());
  a->fServerUrl = "127.0.0.1:" + std::to_string(port);
  a->fUsername = "demo@zentra.example";
  a->fPassword = "demo";
  return a;
}

TEST(HttpTransportTest, FolderListTravelsAsOneHttpPost) {
  TTestDir dir;
  TLoopbackServer server({HttpAnswer(200, XmlToWbxml(kFolders))});
  TRefPtr<TActiveSyncProtocol> protocol(new TActiveSyncProtocol());  // the default transport
  TRefPtr<IASVariantList> list;
  ASSERT_EQ(protocol->GetCollectionInfo(LoopbackAccount(server.Port()).get(), list.Receive()), S_OK);
  int32_t count = 0;
  ASSERT_TRUE(list);
  list->get_Count(&count);
  EXPECT_EQ(count, 1);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& r = requests[0];
  EXPECT_EQ(r.rfind("POST /Microsoft-Server-ActiveSync?DeviceId=demo@zentra.example&DeviceType=Tavrin&Cmd=FolderSync "
                    "HTTP/1.1\r\n",
                    0),
            0u)
      << r;
  for (const char* header : {"Content-Type: application/vnd.ms-sync.wbxml\r\n", "User-Agent: Tavrin/1.0\r\n",
                             "MS-ASProtocolVersion: 12.0\r\n", "Authorization: Basic ZGVtb0B6ZW50cmEuZXhhbXBsZTpkZW1v\r\n"})
    EXPECT_NE(r.find(header), std::string::npos) << header;
  EXPECT_EQ(r.find("Accept-Encoding"), std::string::npos);
  std::string body = r.substr(r.find("\r\n\r\n") + 4);
  EXPECT_EQ(body, XmlToWbxml(kFolderSyncRequest));
}

TEST(HttpTransportTest, StatusesRedirectsAndProxies) {
  TTestDir dir;
  {
    TLoopbackServer server({HttpAnswer(401, "")});
    TRefPtr<TActiveSyncProtocol> protocol(new TActiveSyncProtocol());
    TRefPtr<IASVariantList> list;
    protocol->GetCollectionInfo(LoopbackAccount(server.Port()).get(), list.Receive());
    ASSERT_TRUE(list);
    TRefPtr<IASVariant> item;
    list->GetAt(0, item.Receive());
    int32_t status = 0;
    item.As<IASErrorInfo>()->get_Status(&status);
    EXPECT_EQ(status, 401);
  }
  {
    TLoopbackServer server({HttpAnswer(307, "", "Location: /elsewhere?Cmd=Sync\r\n"), HttpAnswer(200, "abc")});
    THttpTransport transport;
    TASHttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/Microsoft-Server-ActiveSync?Cmd=Sync";
    req.body = "wbxml";
    TASHttpResult res = transport.Post(req);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "abc");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].rfind("POST /elsewhere?Cmd=Sync HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(requests[1].ends_with("\r\n\r\nwbxml"));
  }
  {
    // The loopback peer plays the proxy: the request arrives through a CONNECT tunnel.
    TLoopbackServer proxy({HttpAnswer(200, "tunnelled")});
    THttpTransport transport;
    TASHttpRequest req;
    req.url = "http://as.zentra.example/Microsoft-Server-ActiveSync?Cmd=Sync";
    req.proxy.host = "127.0.0.1";
    req.proxy.port = proxy.Port();
    TASHttpResult res = transport.Post(req);
    EXPECT_EQ(res.status, 200) << res.error;
    EXPECT_EQ(res.body, "tunnelled");
    auto requests = proxy.Requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("CONNECT as.zentra.example:80 HTTP/1.", 0), 0u) << requests[0];
  }
}

TEST(HttpTransportTest, SilentServerEndsInNoResponse) {
  TTestDir dir;
  TLoopbackServer server({""});
  THttpTransport transport(300);
  TASHttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/Microsoft-Server-ActiveSync?Cmd=Sync";
  TASHttpResult res = transport.Post(req);
  EXPECT_EQ(res.status, -1);
  EXPECT_FALSE(res.error.empty());
}

TEST(HttpTransportTest, UrlsAreSplitStrictly) {
  struct Case {
    const char* url;
    bool ok, tls;
    const char* host;
    uint16_t port;
    const char* target;
  } cases[] = {
      {"https://as.zentra.example/Microsoft-Server-ActiveSync?Cmd=Sync", true, true, "as.zentra.example", 443,
       "/Microsoft-Server-ActiveSync?Cmd=Sync"},
      {"http://127.0.0.1:8080/x", true, false, "127.0.0.1", 8080, "/x"},
      {"http://[::1]:99/", true, false, "::1", 99, "/"},
      {"ftp://host/", false, false, "", 0, ""},
      {"http://host:0/", false, false, "", 0, ""},
      {"http://host:99999/", false, false, "", 0, ""},
      {"http://user@host/", false, false, "", 0, ""},
      {"http:///path", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    bool tls = false;
    std::string host, target;
    uint16_t port = 0;
    ASSERT_EQ(SplitActiveSyncUrl(c.url, tls, host, port, target), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(tls, c.tls);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(target, c.target);
  }
}

}  // namespace

namespace {

TEST(HttpTransportTest, CredentialsStayWithTheServerTheyWereGivenFor) {
  TTestDir dir;
  struct Case {
    const char* name;
    bool sameServer;  // the redirect names the first server again
  } cases[] = {{"redirect on the same host and port", true}, {"redirect to another port", false}};
  for (const auto& c : cases) {
    TLoopbackServer second({HttpAnswer(200, "moved here")});
    uint16_t targetPort = c.sameServer ? 0 : second.Port();
    std::string location = c.sameServer ? "/again?Cmd=Sync"
                                        : "http://127.0.0.1:" + std::to_string(targetPort) + "/there?Cmd=Sync";
    TLoopbackServer server({HttpAnswer(302, "", "Location: " + location + "\r\n"), HttpAnswer(200, "same")});
    THttpTransport transport;
    TASHttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/Microsoft-Server-ActiveSync?Cmd=Sync";
    req.headers = {{"Authorization", "Basic ZGVtbzpkZW1v"}, {"MS-ASProtocolVersion", "12.0"}};
    req.body = "wbxml";
    TASHttpResult res = transport.Post(req);
    EXPECT_EQ(res.status, 200) << c.name << ": " << res.error;
    std::vector<std::string> followed = c.sameServer ? server.Requests() : second.Requests();
    ASSERT_EQ(followed.size(), c.sameServer ? 2u : 1u) << c.name;
    const std::string& last = followed.back();
    EXPECT_NE(last.find("MS-ASProtocolVersion: 12.0"), std::string::npos) << c.name;
    EXPECT_EQ(last.find("Authorization") != std::string::npos, c.sameServer) << c.name << ":\n" << last;
    EXPECT_NE(server.Requests()[0].find("Authorization: Basic ZGVtbzpkZW1v"), std::string::npos) << c.name;
  }
}

TEST(HttpTransportTest, OversizedAnswersFailBeforeTheirBodyIsKept) {
  TTestDir dir;
  // Announced: a Content-Length past the limit fails at once.
  std::string announced = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms-sync.wbxml\r\nContent-Length: " +
                          std::to_string(kActiveSyncMaxAnswerBytes + 1) + "\r\nConnection: close\r\n\r\nabc";
  TLoopbackServer server({announced});
  THttpTransport transport;
  TASHttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/Microsoft-Server-ActiveSync?Cmd=Sync";
  TASHttpResult res = transport.Post(req);
  EXPECT_EQ(res.status, -1);
  EXPECT_TRUE(res.body.empty());
  EXPECT_NE(res.error.find("limit"), std::string::npos) << res.error;
}

}  // namespace
