// TLS client sessions on OpenSSL 3.
#include "TlsSession.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "CancelSignal.h"
#include "KeyValueList.h"
#include "LogFile.h"
#include "SocketErrors.h"
#include "StringUtils.h"

namespace {

// Forward-secret suites with strong ciphers only (TLS 1.3 suites are all
// strong and keep OpenSSL's defaults).
const char* const kCipherList = "HIGH:!aNULL:!eNULL:!EXPORT:!RC4:!MD5:!3DES:!DES:!PSK:!SRP:!kRSA:!CAMELLIA:!ARIA";

std::once_flag g_initOnce;
bool g_initialised = false;

// The client context is shared by every session: building one reads the
// system's roots, which is too slow to repeat per connection. It is rebuilt
// when the extra CA file changes.
std::mutex g_contextLock;
SSL_CTX* g_context = nullptr;
std::string g_extraCaFile;
std::string g_extraCaDigest;  // SHA-256 of the file's contents when it was set

// Sessions of finished connections by server name and port, so that the
// next connection to the same server resumes instead of doing a full
// handshake (a first contact sync makes a thousand requests, each on a
// connection of its own). A session is offered only under the name it was
// verified for; a server that cannot take it answers with a full, verified
// handshake. Guarded by g_contextLock and dropped with the context.
constexpr size_t kMaxStoredSessions = 64;
std::map<std::string, SSL_SESSION*> g_sessions;
std::atomic<int> g_resumedHandshakes{0};

void ClearStoredSessionsLocked() {
  for (auto& [key, session] : g_sessions) SSL_SESSION_free(session);
  g_sessions.clear();
}

// "name:port" of the server: the target's port as the caller names it (a
// tunnel's socket is connected to the proxy, whose port says nothing about
// the server), else the port the socket is connected to.
std::string SessionKey(int socket, const std::string& hostName, uint16_t targetPort) {
  if (targetPort != 0) return AsciiLower(hostName) + ":" + std::to_string(targetPort);
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  int port = 0;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    if (peer.ss_family == AF_INET) port = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    else if (peer.ss_family == AF_INET6) port = ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
  }
  return AsciiLower(hostName) + ":" + std::to_string(port);
}

std::string LastOpenSslText() {
  unsigned long err = ERR_peek_last_error();
  if (err == 0) return "";
  char text[256] = {};
  ERR_error_string_n(err, text, sizeof text);
  return text;
}

SSL_CTX* BuildClientContext(const std::string& caFile, std::string& detail) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) {
    detail = "SSL_CTX_new failed: " + LastOpenSslText();
    return nullptr;
  }
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(ctx, kCipherList) == 1;
  if (!ok) detail = "TLS context settings refused: " + LastOpenSslText();
  if (ok && SSL_CTX_set_default_verify_paths(ctx) != 1) {
    ok = false;
    detail = "cannot use the system's trusted roots: " + LastOpenSslText();
  }
  if (ok && !caFile.empty() && SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
    ok = false;
    detail = "cannot load the trusted CA file " + caFile + ": " + LastOpenSslText();
  }
  if (!ok) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Idle connections (a waiting mail session holds one) give their 16 KiB
  // record buffers back until the next record.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  return ctx;
}

// The shared context with a reference for the caller; null (and `detail`
// set) when it cannot be built.
SSL_CTX* AcquireClientContext(std::string& detail) {
  std::lock_guard<std::mutex> lock(g_contextLock);
  if (!g_context) g_context = BuildClientContext(g_extraCaFile, detail);
  if (!g_context) return nullptr;
  SSL_CTX_up_ref(g_context);
  return g_context;
}

bool IsNumericAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

bool InitSSLLibrary() {
  std::call_once(g_initOnce, [] {
    g_initialised = OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
    // Stored sessions go back before OpenSSL's own clean-up, which was
    // registered just now and so runs after this (also when a library
    // holding this code is unloaded).
    if (g_initialised) std::atexit([] {
      std::lock_guard<std::mutex> lock(g_contextLock);
      ClearStoredSessionsLocked();
    });
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  });
  return g_initialised;
}

int TlsResumedHandshakeCount() { return g_resumedHandshakes.load(); }

void DoneSSLLibrary() {
  std::lock_guard<std::mutex> lock(g_contextLock);
  ClearStoredSessionsLocked();
  SSL_CTX_free(g_context);
  g_context = nullptr;
}

namespace {

// The contents' digest, so that a file rewritten in place counts as new roots.
std::string FileDigest(const std::string& path) {
  if (path.empty()) return "";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return "unreadable";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  char buffer[4096];
  size_t n;
  while (ok && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0) ok = EVP_DigestUpdate(ctx, buffer, n) == 1;
  std::fclose(f);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  EVP_MD_CTX_free(ctx);
  return ok ? std::string(reinterpret_cast<char*>(digest), length) : "unreadable";
}

}  // namespace

void SetTlsExtraCaFile(const std::string& path) {
  std::string digest = FileDigest(path);
  std::lock_guard<std::mutex> lock(g_contextLock);
  if (path == g_extraCaFile && digest == g_extraCaDigest && g_context) return;
  g_extraCaFile = path;
  g_extraCaDigest = digest;
  // Sessions verified against the old roots are not offered again.
  ClearStoredSessionsLocked();
  SSL_CTX_free(g_context);
  g_context = nullptr;
}

std::string GetTlsExtraCaFile() {
  std::lock_guard<std::mutex> lock(g_contextLock);
  return g_extraCaFile;
}

std::string TLSErrorText(int code) {
  const char* text = nullptr;
  switch (code) {
    case 0: return "";
    case kTlsErrorSsl: text = "ssl not supported, please check your server's configuration"; break;
    case kTlsErrorSyscall: text = "ssl connect error"; break;
    case kTlsErrorZeroReturn: text = "connection closed by server"; break;
    default: {
      char buf[256] = {};
      ERR_error_string_n(static_cast<unsigned long>(code), buf, sizeof buf);
      return buf;
    }
  }
  return Format(":%s, errorCode: %x", text, code);
}

TSSL::TSSL(uint8_t method) : method_(method) {}

TSSL::~TSSL() { Free(); }

void TSSL::Free() {
  if (ssl_ && handshakeDone_ && !sessionKey_.empty()) {
    // OpenSSL marks a session not resumable after a fatal alert; such a one
    // is not kept. Nor is one verified under roots that have changed since:
    // resuming it would skip verification under the new ones. (The session
    // holds its context, so that context cannot have been freed and its
    // address reused by the current one.)
    SSL_SESSION* session = SSL_get1_session(ssl_);
    std::unique_lock<std::mutex> lock(g_contextLock);
    if (session && SSL_SESSION_is_resumable(session) && SSL_get_SSL_CTX(ssl_) == g_context) {
      auto it = g_sessions.find(sessionKey_);
      if (it != g_sessions.end()) {
        SSL_SESSION_free(it->second);
        it->second = session;
      } else {
        if (g_sessions.size() >= kMaxStoredSessions) ClearStoredSessionsLocked();
        g_sessions.emplace(sessionKey_, session);
      }
      session = nullptr;
    }
    lock.unlock();
    if (session) SSL_SESSION_free(session);
  }
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  connected_ = false;
  handshakeDone_ = false;
}

bool TSSL::Connect(int socket, const std::string& hostName, uint16_t port) {
  if (IsConnected()) return true;
  Free();
  error_ = 0;
  waitError_ = 0;
  detail_.clear();
  // Every method value negotiates the highest version both sides speak,
  // never below TLS 1.2.
  if (!InitSSLLibrary()) {
    error_ = kTlsErrorSsl;
    detail_ = "Load SSL Library Failed";
    return false;
  }
  if (hostName.empty()) {
    error_ = kTlsErrorSsl;
    detail_ = "no host name to verify the server's certificate against";
    return false;
  }
  SSL_CTX* ctx = AcquireClientContext(detail_);
  if (!ctx) {
    error_ = kTlsErrorSsl;
    return false;
  }
  ssl_ = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the session holds its own reference
  if (!ssl_) {
    error_ = kTlsErrorSsl;
    detail_ = "SSLNew failed";
    return false;
  }
  bool ok = SSL_set_fd(ssl_, socket) == 1 && SSL_set1_host(ssl_, hostName.c_str()) == 1;
  SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (ok && !IsNumericAddress(hostName)) ok = SSL_set_tlsext_host_name(ssl_, hostName.c_str()) == 1;
  if (!ok) {
    error_ = kTlsErrorSsl;
    detail_ = "TLS session set-up failed: " + LastOpenSslText();
    Free();
    return false;
  }
  sessionKey_ = SessionKey(socket, hostName, port);
  {
    std::lock_guard<std::mutex> lock(g_contextLock);
    auto it = g_sessions.find(sessionKey_);
    // Only a session made under this very context (the same trusted roots).
    if (it != g_sessions.end() && SSL_get_SSL_CTX(ssl_) == g_context) SSL_set_session(ssl_, it->second);
  }
  SSL_set_connect_state(ssl_);
  socket_ = socket;
  int flags = fcntl(socket, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  int result = Drive([this] { return SSL_connect(ssl_); });
  if (result == 1) {
    connected_ = true;
    handshakeDone_ = true;
    if (SSL_session_reused(ssl_)) ++g_resumedHandshakes;
    return true;
  }
  long verify = SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK) detail_ = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  return false;
}

template <class TCall>
int TSSL::Drive(TCall call) {
  waitError_ = 0;
  for (;;) {
    ERR_clear_error();
    errno = 0;
    int result = call();
    if (result > 0) return result;
    int code = SSL_get_error(ssl_, result);
    if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) {
      RecordFailure(result);
      return result;
    }
    int rc = WaitForSocket(socket_, code == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeoutMs_);
    if (rc == 0) continue;
    // Timed out or stopped in the middle of a record: the session cannot
    // go on.
    waitError_ = rc;
    error_ = code;
    detail_.clear();
    connected_ = false;
    ERR_clear_error();
    return -1;
  }
}

void TSSL::RecordFailure(int result) {
  int sysError = errno;
  int code = SSL_get_error(ssl_, result);
  unsigned long err = ERR_peek_last_error();
  bool unexpectedEof = (code == SSL_ERROR_SSL && ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING) ||
                       (code == SSL_ERROR_SYSCALL && err == 0 && sysError == 0);
  detail_ = LastOpenSslText();
  if (unexpectedEof) code = SSL_ERROR_ZERO_RETURN;
  error_ = code;
  connected_ = false;  // a failed session cannot be used or shut down any more
  ERR_clear_error();
}

void TSSL::Shutdown() {
  if (ssl_ && connected_) SSL_shutdown(ssl_);
  Free();
}

int TSSL::Read(void* buffer, int size) {
  if (!ssl_) return -1;
  return Drive([&] { return SSL_read(ssl_, buffer, size); });
}

int TSSL::Write(const void* data, int length) {
  if (!ssl_) return -1;
  return Drive([&] { return SSL_write(ssl_, data, length); });
}

int TSSL::Pending() const { return ssl_ ? SSL_pending(ssl_) : 0; }
