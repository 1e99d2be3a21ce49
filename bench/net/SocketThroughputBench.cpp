// Bulk transfer over loopback through TSocketHandler against raw sockets in
// the same run, plain and TLS. Usage: net_bench [MiB] (default 1024).
// The receiver is always the same raw code, so the figures compare the
// sending paths; a second pair of runs receives through the handler too.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NetTestPeers.h"
#include "Socket.h"
#include "TlsSession.h"

namespace {

// Size of every send and receive buffer, 64 KiB: a 1024 MiB run is 16384 full chunks on each side.
constexpr size_t kChunk = 64 * 1024;
// Name of the run in progress, set by Run before its threads start and printed by the receivers
// when a transfer comes up short.
const char* g_variant = "";

struct TTlsServer {
  SSL_CTX* Ctx = nullptr;
};

// Server side of the TLS runs: the test PKI's good certificate and key, in PEM.
SSL_CTX* ServerContext(const nettest::TTestPki& pki) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate_file(ctx, pki.GoodCert.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_use_PrivateKey_file(ctx, pki.GoodKey.c_str(), SSL_FILETYPE_PEM);
  // Session tickets the sender never reads would make its close a reset
  // that cuts off the tail of the transfer.
  SSL_CTX_set_num_tickets(ctx, 0);
  return ctx;
}

// Client context for the raw TLS runs: TLS 1.2 or later, and the peer verified against the test
// CA.
SSL_CTX* RawClientContext(const nettest::TTestPki& pki) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_load_verify_locations(ctx, pki.CaCert.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

int RawConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    perror("connect");
    exit(1);
  }
  return fd;
}

// Reads `total` bytes from one accepted connection (raw or TLS) and returns
// the seconds from the first byte wanted to the last byte in.
double ReceiveRaw(int listenFd, size_t total, SSL_CTX* tls) {
  // Accepts one connection per run on the listening socket every run shares, so it takes the
  // connection of that run's sender.
  int fd = accept(listenFd, nullptr, nullptr);
  SSL* ssl = nullptr;
  if (tls) {
    ssl = SSL_new(tls);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ERR_print_errors_fp(stderr);
      exit(1);
    }
  }
  std::vector<char> buf(kChunk);
  size_t got = 0;
  // The clock starts after any TLS handshake, so the handshake is not in the figure.
  auto start = std::chrono::steady_clock::now();
  while (got < total) {
    long n = ssl ? SSL_read(ssl, buf.data(), static_cast<int>(buf.size())) : recv(fd, buf.data(), buf.size(), 0);
    // Ends on an error or on the sender's close; a short count is reported below, not treated as
    // fatal.
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  close(fd);
  if (got != total) fprintf(stderr, "%s: short transfer: %zu of %zu bytes\n", g_variant, got, total);
  return seconds;
}

// Receives through a handler wrapping the accepted socket (plain only: the
// handler has no server-side TLS).
double ReceiveHandler(int listenFd, size_t total) {
  // Wraps the accepted descriptor, so both ends of this run go through the handler.
  TRefPtr<ISocketHandler> h = CreateSocketHandler(accept(listenFd, nullptr, nullptr));
  std::vector<char> buf(kChunk);
  size_t got = 0;
  auto start = std::chrono::steady_clock::now();
  while (got < total) {
    int n = h->Receive(buf.data(), static_cast<int>(buf.size()));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  h->Close();
  if (got != total) fprintf(stderr, "%s: short transfer: %zu of %zu bytes\n", g_variant, got, total);
  return seconds;
}

// Sends `total` bytes of 'x' in chunks; for TLS it checks the server name "localhost" and sends it
// as SNI, the same name the handler run uses.
void SendRaw(uint16_t port, size_t total, SSL_CTX* tls) {
  int fd = RawConnect(port);
  SSL* ssl = nullptr;
  if (tls) {
    ssl = SSL_new(tls);
    SSL_set_fd(ssl, fd);
    SSL_set1_host(ssl, "localhost");
    SSL_set_tlsext_host_name(ssl, "localhost");
    if (SSL_connect(ssl) != 1) {
      ERR_print_errors_fp(stderr);
      exit(1);
    }
  }
  std::vector<char> buf(kChunk, 'x');
  size_t sent = 0;
  while (sent < total) {
    // The last chunk is shorter: total = 100 KiB sends 64 KiB, then 36 KiB.
    size_t n = std::min(buf.size(), total - sent);
    // MSG_NOSIGNAL turns a write to a closed receiver into an error return instead of SIGPIPE, and
    // the loop then stops.
    long w = ssl ? SSL_write(ssl, buf.data(), static_cast<int>(n)) : send(fd, buf.data(), n, MSG_NOSIGNAL);
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  close(fd);
}

void SendHandler(uint16_t port, size_t total, bool tls) {
  // Created with no socket; Connect opens one from the host and port set next.
  TRefPtr<ISocketHandler> h = CreateSocketHandler(-1);
  // TLS connects by the name "localhost" so that name can be checked against the certificate;
  // plain uses the numeric address.
  h->SetHost(tls ? "localhost" : "127.0.0.1");
  h->SetPort(port);
  h->SetUseSSL(tls);
  if (!h->Connect()) {
    fprintf(stderr, "handler connect failed: %s\n", h->GetLastErrorText().c_str());
    exit(1);
  }
  std::vector<char> buf(kChunk, 'x');
  size_t sent = 0;
  while (sent < total) {
    int n = static_cast<int>(std::min(buf.size(), total - sent));
    int w = h->Send(buf.data(), n);
    if (w <= 0) break;
    sent += static_cast<size_t>(w);
  }
  h->Close();
}

// The receiver runs on a new thread and the sender on the caller's; the reference capture of
// `seconds` holds because the thread is joined before returning.
double Run(const char* variant, const std::function<double()>& receive, const std::function<void()>& send) {
  g_variant = variant;
  double seconds = 0;
  // The figure is the receiver's time from its first read to the last byte in.
  std::thread receiver([&] { seconds = receive(); });
  send();
  receiver.join();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? strtoul(argv[1], nullptr, 10) : 1024;
  // The default 1024 MiB makes each run move 1 GiB.
  size_t total = mib * 1024 * 1024;
  std::string dir = std::filesystem::temp_directory_path().string() + "/tavrin-bench-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, writing through the string's own buffer.
  if (!mkdtemp(dir.data())) return 1;
  dir += "/";
  nettest::TTestPki pki;
  if (!nettest::MakeTestPki(dir, pki)) return 1;
  // The handler's TLS gets the test CA this way, while the raw client context loads the same CA
  // file itself.
  SetTlsExtraCaFile(pki.CaCert);
  InitSSLLibrary();
  SSL_CTX* serverCtx = ServerContext(pki);
  SSL_CTX* rawClientCtx = RawClientContext(pki);

  uint16_t port = 0;
  // `port` starts at 0 and is passed by reference; every sender connects to the value it holds
  // afterwards.
  int listenFd = nettest::ListenLoopback(AF_INET, port);
  auto mibps = [&](double s) { return static_cast<double>(mib) / s; };

  // Two rounds of the same five runs in fixed order, so the second round shows figures with state
  // already warm.
  for (int round = 0; round < 2; ++round) {
    double raw = Run("plain raw", [&] { return ReceiveRaw(listenFd, total, nullptr); }, [&] { SendRaw(port, total, nullptr); });
    double handler =
        Run("plain handler send", [&] { return ReceiveRaw(listenFd, total, nullptr); }, [&] { SendHandler(port, total, false); });
    double both =
        Run("plain handler both", [&] { return ReceiveHandler(listenFd, total); }, [&] { SendHandler(port, total, false); });
    double rawTls =
        Run("TLS raw", [&] { return ReceiveRaw(listenFd, total, serverCtx); }, [&] { SendRaw(port, total, rawClientCtx); });
    double handlerTls =
        Run("TLS handler send", [&] { return ReceiveRaw(listenFd, total, serverCtx); }, [&] { SendHandler(port, total, true); });
    printf("round %d, %zu MiB over loopback:\n", round + 1, mib);
    printf("  plain  raw socket          %8.1f MiB/s\n", mibps(raw));
    // raw / handler is a ratio of times, which equals handler throughput as a share of raw: raw
    // 0.5 s and handler 0.625 s print 80 %.
    printf("  plain  handler send        %8.1f MiB/s  (%.0f %% of raw)\n", mibps(handler), 100 * raw / handler);
    printf("  plain  handler both ends   %8.1f MiB/s  (%.0f %% of raw)\n", mibps(both), 100 * raw / both);
    printf("  TLS    raw OpenSSL         %8.1f MiB/s\n", mibps(rawTls));
    printf("  TLS    handler send        %8.1f MiB/s  (%.0f %% of raw)\n", mibps(handlerTls), 100 * rawTls / handlerTls);
  }
  close(listenFd);
  SSL_CTX_free(serverCtx);
  SSL_CTX_free(rawClientCtx);
  std::filesystem::remove_all(dir);
  return 0;
}
