// The recall and report requests against a loopback TLS server that keeps
// the exact bytes it received and answers as told.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "Base64.h"
#include "MailCommand.h"
#include "MailRecall.h"
#include "MailReport.h"
#include "SimCertificates.h"
#include "TlsSession.h"
#include "support/TestSupport.h"

namespace {

// One connection at a time; records each request's bytes.
class TRecordingTlsServer {
 public:
  // Loads the server chain and key, then binds loopback with sin_port left at zero so the system
  // picks the port. getsockname reads the chosen port back, and Run starts on a thread before the
  // constructor returns, so Port is valid at once.
  TRecordingTlsServer(const sim::TCertificatePaths& certs, std::string answer) : answer_(std::move(answer)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, certs.serverCert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, certs.serverKey.c_str(), SSL_FILETYPE_PEM);
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_, 4);
    socklen_t size = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // Setting stop_ ends Run within one 50 ms poll. The thread is joined before the socket and
  // context are released, because Run still uses both.
  ~TRecordingTlsServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
    SSL_CTX_free(ctx_);
  }
  uint16_t Port() const { return port_; }
  // Returns a copy under the lock, because the server thread appends to requests_ concurrently.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }
  int Handshakes() const { return handshakes_.load(); }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      // The short poll timeout lets the loop notice stop_ even when no connection arrives.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      // A five-second receive timeout stops a silent client from blocking this thread, and with it
      // the destructor's join.
      timeval timeout{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      // Only completed TLS handshakes are counted, and only they record a request and get the
      // canned answer.
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        std::string request = ReadRequest(ssl);
        {
          std::lock_guard<std::mutex> guard(lock_);
          requests_.push_back(request);
        }
        SSL_write(ssl, answer_.data(), static_cast<int>(answer_.size()));
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    }
  }
  // Reads until the blank line ending the headers has arrived, then Content-Length more bytes; 16
  // is the length of "Content-Length: ". With the blank line at offset 200 and a length of 30, it
  // stops at 234 bytes. A missing header means no body, and a read error or a close returns
  // whatever has arrived.
  static std::string ReadRequest(SSL* ssl) {
    std::string data;
    char chunk[4096];
    for (;;) {
      size_t head = data.find("\r\n\r\n");
      if (head != std::string::npos) {
        size_t at = data.find("Content-Length: ");
        size_t length = at == std::string::npos ? 0 : std::stoul(data.substr(at + 16));
        if (data.size() >= head + 4 + length) return data;
      }
      int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n <= 0) return data;
      data.append(chunk, static_cast<size_t>(n));
    }
  }

  std::string answer_;
  SSL_CTX* ctx_ = nullptr;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> requests_;
};

class MailCommandTest : public ::testing::Test {
 protected:
  // Certificates are made once per suite in a fresh mkdtemp folder and removed with it afterwards.
  static void SetUpTestSuite() {
    std::string folder = std::filesystem::temp_directory_path().string() + "/tavrin-mailcmd-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    stateDir_ = folder;
    ASSERT_TRUE(sim::EnsureCertificates(stateDir_));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(stateDir_, ec);
  }
  void SetUp() override {
    // The test CA is trusted in SetUp and cleared in TearDown, so no test's trust reaches another.
    InitSSLLibrary();
    SetTlsExtraCaFile(Certs().caCert);
  }
  void TearDown() override { SetTlsExtraCaFile(""); }
  static sim::TCertificatePaths Certs() { return sim::CertificatePathsIn(stateDir_); }
  static TMailEndpoint Endpoint(uint16_t port) { return {"127.0.0.1", port}; }

  static std::string stateDir_;
};
std::string MailCommandTest::stateDir_;

const char kOkEmpty[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// One report whose id, type and receive time reappear verbatim in the expected body.
std::unique_ptr<TMailReportInfoList> OneReport() {
  auto list = std::make_unique<TMailReportInfoList>();
  auto info = std::make_unique<TMailReportInfo>();
  info->SetMailId("ab12");
  info->SetReportType(5);
  info->SetReceiveTime(1700000000);
  list->Add(std::move(info));
  return list;
}

TEST_F(MailCommandTest, ReportGoesOutByteForByteInTheHeaderOrder) {
  TRecordingTlsServer server(Certs(), kOkEmpty);
  auto list = OneReport();
  std::string error;
  ASSERT_TRUE(SendMailReport(Endpoint(server.Port()), "demo@zentra.example", "demo", nullptr, list.get(), &error))
      << error;
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string body =
      "<MailReport><Mails><Mail><MessageId>ab12</MessageId><Type>5</Type><ReceiveTime>1700000000</ReceiveTime>"
      "</Mail></Mails></MailReport>";
  // The whole request is compared, so the HTTP/1.0 request line, header order, Host with port and
  // a Content-Length equal to the body size all matter. The credentials are Base64 of
  // account:password.
  EXPECT_EQ(server.Requests()[0],
            "POST /Microsoft-Server-ActiveSync?DeviceType=Tavrin&Cmd=MailReport HTTP/1.0\r\n"
            "Accept: text/html, */*\r\n"
            "User-Agent: Tavrin/1.0\r\n"
            "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Connection: keep-alive\r\n"
                "Content-Type: application/vnd.ms-sync.wbxml\r\n"
                "Host: 127.0.0.1:" +
                std::to_string(server.Port()) +
                "\r\n"
                "MS-ASProtocolVersion: 12.0\r\n"
                "Authorization: Basic " +
                Base64Encode("demo@zentra.example:demo", true) + "\r\n\r\n" + body);
}

TEST_F(MailCommandTest, StatusAndBodyDecideTheResult) {
  struct TCase {
    const char* name;
    std::string answer;
    bool ok;
    std::string body;
  };
  // Only status 200 succeeds, so 201 fails too. The returned answer is the body after the headers,
  // and it is empty on failure.
  const TCase cases[] = {
      {"200 without body", kOkEmpty, true, ""},
      {"200 with body", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello"},
      {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, ""},
      {"201 is not 200", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, ""},
      {"401", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, ""},
  };
  for (const TCase& c : cases) {
    TRecordingTlsServer server(Certs(), c.answer);
    std::string answer, error;
    EXPECT_EQ(PostMailCommand(Endpoint(server.Port()), "MailRecall", "a@x.example", "pw", nullptr, "<MailRecall/>",
                              answer, &error),
              c.ok)
        << c.name << ": " << error;
    EXPECT_EQ(answer, c.body) << c.name;
    EXPECT_EQ(server.Requests().size(), 1u) << c.name;
  }
}

TEST_F(MailCommandTest, CredentialsAreOneLineOfBase64AlsoWhenLongOrEmpty) {
  TRecordingTlsServer server(Certs(), kOkEmpty);
  // This 60-character address plus ':' and the 20-character password make 81 bytes, or 108 Base64
  // characters. The value must still be one line with no space or line break, and an empty
  // password still decodes with its trailing colon.
  const std::string longAddress = std::string(48, 'u') + "@zentra.exam";  // 60 characters
  ASSERT_EQ(longAddress.size(), 60u);
  struct TCase {
    std::string account, password;
  };
  const TCase cases[] = {{longAddress, "p4ssw0rd-p4ssw0rd-20"}, {"demo@zentra.example", ""}};
  for (const TCase& c : cases) {
    std::string answer;
    ASSERT_TRUE(PostMailCommand(Endpoint(server.Port()), "MailReport", c.account, c.password, nullptr, "<x/>", answer));
    std::string request = server.Requests().back();
    size_t at = request.find("Authorization: Basic ");
    ASSERT_NE(at, std::string::npos);
    size_t end = request.find("\r\n", at);
    std::string value = request.substr(at + 21, end - at - 21);
    EXPECT_EQ(value.find_first_of("\r\n "), std::string::npos);
    std::string decoded;
    ASSERT_TRUE(Base64Decode(value, decoded));
    EXPECT_EQ(decoded, c.account + ":" + c.password);
  }
}

TEST_F(MailCommandTest, NothingIsSentToAHostThatCannotProveItsName) {
  TRecordingTlsServer server(Certs(), kOkEmpty);
  // Without the test CA the server's certificate cannot be verified, so the call fails with an
  // error text and the server records no request.
  SetTlsExtraCaFile("");  // our test CA is no longer trusted
  auto list = OneReport();
  std::string error;
  EXPECT_FALSE(SendMailReport(Endpoint(server.Port()), "demo@zentra.example", "demo", nullptr, list.get(), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(MailCommandTest, AnEmptyBodyIsNotSent) {
  TRecordingTlsServer server(Certs(), kOkEmpty);
  std::string answer;
  // A body of only a space, CR LF and a control byte counts as empty. Zero handshakes show the
  // call stops before reaching TLS.
  EXPECT_FALSE(PostMailCommand(Endpoint(server.Port()), "MailRecall", "a", "b", nullptr, " \r\n\x01", answer));
  EXPECT_EQ(server.Handshakes(), 0);
}

}  // namespace
