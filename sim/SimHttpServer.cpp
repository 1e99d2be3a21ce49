/*
 * A small HTTP/1.1 server over plain TCP or TLS. AcceptLoop polls the listening socket and starts
 * one thread per connection. ServeConnection parses the request head with ParseHttpRequestHead,
 * reads the body by Content-Length, calls the handler and writes the answer in the mode the
 * handler chose, looping while the connection is kept alive. Finished threads are joined by
 * ReapFinished, from the accept loop when idle and for all of them in Stop. Every wait checks the
 * shared stopping_ flag in 100 ms steps, so Stop can join each thread.
 */
#include "SimHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "LogFile.h"

namespace sim {

namespace {

// A head larger than 64 KiB without a blank line, or a body over 32 MiB, is refused instead of
// being buffered.
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 32 * 1024 * 1024;
// Waits are cut into 100 ms polls so that a raised stopping_ flag is seen within one step.
constexpr int kPollStepMs = 100;
// A keep-alive connection with no request for this long is closed.
constexpr int kIdleLimitMs = 60 * 1000;

// Case-insensitive match for header names and tokens such as "close" or "100-continue".
bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Strips only spaces and tabs, for header values whose line ends were already split off.
std::string Trim(const std::string& s) {
  size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form-style query text: "a+b%2Cc" becomes "a b,c". A '%' without two hex digits after it
// is kept as it is.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if (s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// One accepted socket, with or without a TLS session over it.
class TConnectionIo {
 public:
  // Takes ownership of fd and ssl. The destructor sends a TLS close_notify, frees the session and
  // closes the socket.
  TConnectionIo(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~TConnectionIo() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }
  TConnectionIo(const TConnectionIo&) = delete;
  TConnectionIo& operator=(const TConnectionIo&) = delete;

  // Waits until bytes can be read, the stop flag rises or `limitMs` passes.
  bool WaitReadable(const std::atomic<bool>& stopping, int limitMs) {
    // TLS may already hold decrypted bytes that poll on the socket cannot see, so those count as
    // readable at once.
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    // Polls in 100 ms steps, up to 600 of them for the 60-second idle limit. EINTR keeps waiting.
    // Any other poll failure, running out of time or stopping_ gives false. A hang-up also wakes
    // poll, and the following Read then reports it.
    for (int waited = 0; waited < limitMs && !stopping; waited += kPollStepMs) {
      pollfd p{fd_, POLLIN, 0};
      int rc = ::poll(&p, 1, kPollStepMs);
      if (rc > 0) return true;
      if (rc < 0 && errno != EINTR) return false;
    }
    return false;
  }

  // Bytes read, 0 at the end of the stream, -1 on failure.
  int Read(char* buffer, int size) {
    if (!ssl_) {
      ssize_t n = ::recv(fd_, buffer, size, 0);
      return n < 0 ? -1 : static_cast<int>(n);
    }
    int n = SSL_read(ssl_, buffer, size);
    if (n > 0) return n;
    // A TLS close_notify maps to 0, like an orderly TCP close. Every other SSL failure, a receive
    // time-out included, becomes -1.
    return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }

  // Sends until every byte is out, at most 1 MiB per call so the int lengths stay in range.
  // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE. Any failed send returns
  // false with the rest unsent.
  bool WriteAll(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, 1 << 20));
      int n;
      if (ssl_) {
        n = SSL_write(ssl_, bytes.data() + sent, chunk);
      } else {
        ssize_t w = ::send(fd_, bytes.data() + sent, chunk, MSG_NOSIGNAL);
        n = w < 0 ? -1 : static_cast<int>(w);
      }
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Content-Length is added from the body after the handler's headers. A 5-byte 200 answer ends
// "Content-Length: 5", then the Connection line matching keepAlive, then a blank line and the
// body.
std::string SerializeResponse(const THttpResponse& response, bool keepAlive) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + HttpReasonPhrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  out += response.body;
  return out;
}

}  // namespace

// Returns the first header whose name matches, ignoring case. It returns "" both when the header
// is absent and when its value is empty; HasHeader tells these apart.
std::string THttpRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return "";
}

bool THttpRequest::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualsNoCase(h.first, name); });
}

// Walks the '&'-separated pairs, decoding both key and value. For query "a=1&b=x%20y" and name "b"
// the result is "x y". A matching key without '=' gives "". An empty query yields one empty pair.
std::string THttpRequest::QueryParam(const std::string& name) const {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    size_t eq = pair.find('=');
    std::string key = PercentDecode(pair.substr(0, eq));
    if (key == name) return eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1));
    start = end + 1;
  }
  return "";
}

THeadParse ParseHttpRequestHead(const std::string& buffer, THttpRequest& request, size_t& headLength) {
  // A request line holds no control bytes: anything else (a TLS hello sent to the
  // plain port, say) is refused at once instead of waiting for a blank line.
  size_t firstLineEnd = std::min(buffer.find("\r\n"), buffer.size());
  for (size_t i = 0; i < firstLineEnd; ++i) {
    unsigned char c = static_cast<unsigned char>(buffer[i]);
    if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f) return THeadParse::Bad;
  }
  size_t end = buffer.find("\r\n\r\n");
  // With no blank line yet, more than 64 KiB is Bad; otherwise the caller reads more and tries
  // again.
  if (end == std::string::npos) return buffer.size() > kMaxHeadBytes ? THeadParse::Bad : THeadParse::Incomplete;
  // headLength covers the head and its blank line, so the body starts at this offset.
  headLength = end + 4;
  request = THttpRequest{};
  size_t lineEnd = buffer.find("\r\n");
  std::string requestLine = buffer.substr(0, lineEnd);
  size_t sp1 = requestLine.find(' ');
  // The target is everything between the first and the last space, so "GET /a HTTP/1.1" gives GET
  // and /a. A line with only one space is Bad.
  size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return THeadParse::Bad;
  request.method = requestLine.substr(0, sp1);
  request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = requestLine.substr(sp2 + 1);
  if (request.method.empty() || request.target.empty() || request.version.rfind("HTTP/1.", 0) != 0)
    return THeadParse::Bad;
  size_t q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) request.query = request.target.substr(q + 1);

  // Each line before the blank line must be "Name: value"; a missing colon or an empty name makes
  // the whole head Bad. Repeated names are all kept, in order.
  size_t pos = lineEnd + 2;
  while (pos < end) {
    size_t next = buffer.find("\r\n", pos);
    std::string line = buffer.substr(pos, next - pos);
    pos = next + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return THeadParse::Bad;
    request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
  return THeadParse::Complete;
}

const char* HttpReasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 449: return "Retry With";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Unknown";
  }
}

THttpServer::THttpServer(THttpHandler handler) : handler_(std::move(handler)) {}

// Stop joins every thread first, so no connection is still using the TLS context when it is freed.
THttpServer::~THttpServer() {
  Stop();
  if (tlsContext_) SSL_CTX_free(tlsContext_);
}

bool THttpServer::Start(const std::string& address, int port, const std::string& certFile,
                        const std::string& keyFile) {
  // An empty certFile means plain HTTP: tlsContext_ stays null and ServeConnection skips the
  // handshake.
  if (!certFile.empty()) {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a peer that is gone
    // must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    tlsContext_ = SSL_CTX_new(TLS_server_method());
    if (!tlsContext_ || SSL_CTX_set_min_proto_version(tlsContext_, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(tlsContext_, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tlsContext_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tlsContext_) != 1) {
      char text[256];
      ERR_error_string_n(ERR_get_error(), text, sizeof text);
      LogWarn("HTTP server: TLS set-up with " + certFile + " failed: " + text);
      return false;
    }
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    LogError("HTTP server: socket");
    return false;
  }
  // SO_REUSEADDR lets a restart bind the port while earlier connections are still in TIME_WAIT.
  int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0) {
    LogError("HTTP server: cannot listen on " + address + ":" + std::to_string(port));
    ::close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  // Reads the bound address back, so a port of 0 reports in port_ the port the kernel picked.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  LogInfo("HTTP server: listening on " + address + ":" + std::to_string(port_) + (tlsContext_ ? " (TLS)" : ""));
  return true;
}

// Raises the flag, joins the accept thread so no new connection threads appear, then joins all
// connection threads as each leaves its waits. Only then is the listening socket closed.
void THttpServer::Stop() {
  stopping_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  ReapFinished(true);
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
  }
}

void THttpServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // Each idle 100 ms step also joins finished connection threads so they do not pile up.
    if (::poll(&p, 1, kPollStepMs) <= 0) {
      ReapFinished(false);
      continue;
    }
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // done is shared by the thread and its list entry. The thread sets it as its last step, so
    // ReapFinished joins only threads that are ending.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard<std::mutex> guard(connectionsLock_);
    connections_.push_back({std::thread([this, fd, done] {
                              ServeConnection(fd);
                              *done = true;
                            }),
                            done});
  }
}

// Partition keeps still-running entries in front, or none when all is true. The rest are moved out
// under the lock and joined after it is released, so a join never holds connectionsLock_.
void THttpServer::ReapFinished(bool all) {
  std::vector<TConnectionThread> finished;
  {
    std::lock_guard<std::mutex> guard(connectionsLock_);
    auto split = std::partition(connections_.begin(), connections_.end(),
                                [all](const TConnectionThread& c) { return !all && !*c.done; });
    std::move(split, connections_.end(), std::back_inserter(finished));
    connections_.erase(split, connections_.end());
  }
  for (auto& c : finished) c.thread.join();
}

void THttpServer::ServeConnection(int fd) {
  // Bounds every blocking step (TLS handshake, a record cut in half).
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // Small answers, and the one-byte writes of Drip, go out at once instead of being held back to
  // coalesce.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SSL* ssl = nullptr;
  if (tlsContext_) {
    ssl = SSL_new(tlsContext_);
    // On a failed handshake the session and socket are released here, because TConnectionIo has
    // not taken them over yet.
    if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
      LogWarn("HTTP server: TLS handshake failed");
      ERR_clear_error();
      if (ssl) SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  TConnectionIo io(fd, ssl);
  std::string buffer;
  char chunk[16384];
  // Appends up to 16 KiB. It is false after 60 s idle, on stop, at end of stream or on a read
  // failure, and the caller then drops the connection.
  auto readMore = [&]() {
    if (!io.WaitReadable(stopping_, kIdleLimitMs)) return false;
    int n = io.Read(chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, n);
    return true;
  };

  while (!stopping_) {
    THttpRequest request;
    size_t headLength = 0;
    THeadParse state;
    // Bytes left in buffer after the previous request are parsed before anything more is read.
    while ((state = ParseHttpRequestHead(buffer, request, headLength)) == THeadParse::Incomplete) {
      if (!readMore()) return;
    }
    THttpResponse response;
    bool keepAlive = true;
    if (state == THeadParse::Bad) {
      response.status = 400;
      io.WriteAll(SerializeResponse(response, false));
      return;
    }
    std::string connection = request.Header("Connection");
    // HTTP/1.1 stays open unless "Connection: close" is sent; HTTP/1.0 closes unless "Connection:
    // keep-alive" is sent.
    keepAlive = request.version == "HTTP/1.1" ? !EqualsNoCase(connection, "close") : EqualsNoCase(connection, "keep-alive");
    // Any Transfer-Encoding gets 411 and a close, since only Content-Length bodies are read.
    if (!request.Header("Transfer-Encoding").empty()) {
      response.status = 411;
      io.WriteAll(SerializeResponse(response, false));
      return;
    }
    std::string lengthText = request.Header("Content-Length");
    size_t bodyLength = 0;
    if (!lengthText.empty()) {
      char* endPtr = nullptr;
      // The length must parse to its end and be at most 32 MiB. "12abc" and "40000000" both get
      // 413 and a close.
      unsigned long long value = std::strtoull(lengthText.c_str(), &endPtr, 10);
      if (*endPtr != '\0' || value > kMaxBodyBytes) {
        response.status = 413;
        io.WriteAll(SerializeResponse(response, false));
        return;
      }
      bodyLength = value;
    }
    // 100 Continue is sent only while part of the body is still missing, so a client that already
    // sent it all receives no interim answer.
    if (EqualsNoCase(request.Header("Expect"), "100-continue") && buffer.size() < headLength + bodyLength)
      io.WriteAll("HTTP/1.1 100 Continue\r\n\r\n");
    while (buffer.size() < headLength + bodyLength) {
      if (!readMore()) return;
    }
    // Only this request's bytes are removed, leaving any pipelined request that follows for the
    // next pass.
    request.body = buffer.substr(headLength, bodyLength);
    buffer.erase(0, headLength + bodyLength);

    handler_(request, response);

    // Raw writes the body as it is, with no status line or headers, and then closes.
    if (response.mode == THttpResponse::TMode::Raw) {
      io.WriteAll(response.body);
      return;
    }
    if (response.mode == THttpResponse::TMode::Drip) {
      // A peer that never stalls long enough for a per-read time-out, yet
      // takes as long as it likes over the whole answer.
      std::string bytes = SerializeResponse(response, false);
      // One byte per write with dripIntervalMs between them, paused in 100 ms slices so Stop can
      // end it. A 300-byte answer at 1000 ms takes about five minutes.
      for (char c : bytes) {
        if (!io.WriteAll(std::string(1, c))) return;
        for (int waited = 0; waited < response.dripIntervalMs && !stopping_; waited += kPollStepMs)
          ::poll(nullptr, 0, std::min(kPollStepMs, response.dripIntervalMs - waited));
        if (stopping_) return;
      }
      return;
    }
    if (response.mode == THttpResponse::TMode::Hang) {
      // Hold the connection, swallowing whatever arrives, until the peer
      // closes it or the server stops.
      while (!stopping_) {
        // Whatever arrives is read and dropped. A read of 0 or -1 means the peer closed or failed,
        // and the connection ends.
        if (io.WaitReadable(stopping_, kPollStepMs) && io.Read(chunk, sizeof chunk) <= 0) return;
      }
      return;
    }
    // The normal answer. The connection closes when the write fails or keep-alive is off;
    // otherwise the loop waits for the next request.
    if (!io.WriteAll(SerializeResponse(response, keepAlive)) || !keepAlive) return;
  }
}

}  // namespace sim
