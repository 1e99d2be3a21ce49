/*
 * Runs a libmicrohttpd daemon on loopback and turns its callbacks into calls on TDavServer.
 * OnRequest is called once with only the headers, once per piece of upload, and a last time with
 * no data; the state it creates on the first call collects the body and is deleted in OnCompleted.
 * The last call checks the log-in, the path and the Depth header, hands the request to the
 * IDavHandler, and Answer queues either a copied buffer or a callback that pulls IDavBody pieces
 * through ReadStream.
 */
#include "DavServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <cstdarg>
#include <cstring>
#include <exception>

#include "LogFile.h"
#include "StringUtils.h"

// The body gathered so far; once it would pass maxBodyBytes, `tooLarge` is set and later bytes are
// only counted in `discarded`.
struct TDavServer::TConnectionState {
  std::string body;
  bool tooLarge = false;
  size_t discarded = 0;
};

namespace {

// Bodies beyond the limit are read and dropped up to this much, so that the
// client can be told 413; past it the connection is simply closed.
constexpr size_t kDiscardLimit = 4 * 1024 * 1024;
// The buffer size given to libmicrohttpd for a streamed answer.
constexpr size_t kStreamBlock = 64 * 1024;

// -1 for anything but a hex digit; DecodeRequestPath treats a negative value as a bad escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A header that was not sent becomes the empty string, which callers read as absent (KnownDepth
// accepts an empty Depth).
std::string Header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

// The path is kept as sent; it is decoded and checked by DecodeRequestPath,
// which must see an encoded "/" as such.
size_t KeepRawPath(void*, MHD_Connection*, char* s) { return std::strlen(s); }

MHD_Result AcceptLoopbackOnly(void*, const sockaddr* address, socklen_t) {
  if (address->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127 ? MHD_YES : MHD_NO;
  }
  return MHD_NO;
}

// Trailing CR and LF of the library's message are dropped before it is prefixed and logged.
void LogFromLibrary(void*, const char* fmt, va_list args) {
  std::string text = FormatV(fmt, args);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  LogWarn("CardDAV server: " + text);
}

// `cls` is the TDavServer passed to MHD_start_daemon; the protocol version argument is not used.
MHD_Result OnRequestThunk(void* cls, MHD_Connection* connection, const char* url, const char* method,
                          const char*, const char* uploadData, size_t* uploadSize, void** state) {
  return static_cast<MHD_Result>(
      static_cast<TDavServer*>(cls)->OnRequest(connection, url, method, uploadData, uploadSize, state));
}

// Answers go out as a header and then body pieces; without this each piece
// after the first waits for the client's delayed acknowledgement (40 ms).
void OnConnection(void*, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
  // Only connection start is handled; if the socket cannot be looked up, the option is simply not
  // set.
  if (code != MHD_CONNECTION_NOTIFY_STARTED) return;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  int on = 1;
  if (info) ::setsockopt(info->connect_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Frees the state OnRequest created for the request; the pointer is cleared so it is not freed
// twice.
void OnCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  delete static_cast<TDavServer::TConnectionState*>(*state);
  *state = nullptr;
}

// Owns the body being sent; `chunk` is the current piece and `offset` how much of it has already
// been handed out.
struct TStreamState {
  std::unique_ptr<IDavBody> body;
  std::string chunk;
  size_t offset = 0;
};

// Fetches a new piece only when the current one is used up, and loops past empty pieces so a
// length of zero is never returned. A piece larger than `max` is spread over calls: a 100 KB piece
// with a 64 KB `max` goes out as 64 KB, then 36 KB, before Next is called again.
ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max) {
  auto* s = static_cast<TStreamState*>(cls);
  try {
    while (s->offset >= s->chunk.size()) {
      s->offset = 0;
      if (!s->body->Next(s->chunk)) return MHD_CONTENT_READER_END_OF_STREAM;
    }
  } catch (const std::exception& e) {
    // The status and headers are already on their way, so a failing body can only end the stream
    // with an error.
    LogError(std::string("CardDAV server: writing an answer failed: ") + e.what());
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
  size_t n = std::min(max, s->chunk.size() - s->offset);
  std::memcpy(buffer, s->chunk.data() + s->offset, n);
  s->offset += n;
  return static_cast<ssize_t>(n);
}

// Called by libmicrohttpd when the response is released; deleting the state also destroys the
// body.
void FreeStream(void* cls) { delete static_cast<TStreamState*>(cls); }

// A name from the wire, safe for a log line.
std::string Printable(const std::string& text) {
  // At most the first 200 bytes, with control characters and DEL turned into '?'.
  std::string out;
  for (char c : text.substr(0, 200)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  return out;
}

// Empty means no Depth header; only these two spellings of infinity are accepted.
bool KnownDepth(const std::string& depth) {
  return depth.empty() || depth == "0" || depth == "1" || depth == "infinity" || depth == "Infinity";
}

}  // namespace

// Decodes escapes byte by byte into `path`, refusing an escaped "/", "\" or NUL and a raw "\" or
// NUL, then refuses any "." or ".." segment.
bool DecodeRequestPath(const std::string& raw, std::string& path) {
  path.clear();
  if (raw.empty() || raw[0] != '/') return false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      // An escape needs two more characters: "/a%2" fails because i + 2 equals the length.
      int hi = i + 2 < raw.size() ? HexValue(raw[i + 1]) : -1;
      int lo = hi >= 0 ? HexValue(raw[i + 2]) : -1;
      if (lo < 0) return false;
      // For example "%41" gives 4 * 16 + 1 = 65, the letter 'A'.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
      // An encoded separator would let a name reach outside its folder.
      if (c == '/' || c == '\\' || c == '\0') return false;
    } else if (c == '\\' || c == '\0') {
      return false;
    }
    // Decoded dots are appended like raw ones, so "%2e%2e" is caught by the segment check below
    // just as ".." is.
    path += c;
  }
  // No "." or ".." segment, raw or encoded.
  size_t start = 0;
  // Each segment runs from one "/" to the next: "/a/../b" yields "a", then "..", and is refused.
  // Empty segments, as from "//" or a trailing "/", are allowed.
  while (start < path.size()) {
    size_t end = path.find('/', start + 1);
    if (end == std::string::npos) end = path.size();
    std::string segment = path.substr(start + 1, end - start - 1);
    if (segment == "." || segment == "..") return false;
    start = end;
  }
  return true;
}

TDavServer::TDavServer(IDavHandler& handler, TDavAuthenticator authenticator)
    : handler_(handler), authenticator_(std::move(authenticator)) {}

TDavServer::~TDavServer() { Stop(); }

bool TDavServer::Start(const TDavServerOptions& options, std::string& error) {
  // Starting again first stops a running daemon, so only one is ever held.
  Stop();
  options_ = options;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // One thread per connection with a 1 MiB stack; AcceptLoopbackOnly filters peers, KeepRawPath
  // leaves escapes for DecodeRequestPath, and the completion and connection callbacks free request
  // state and set TCP_NODELAY.
  daemon_ = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ERROR_LOG, 0,
      AcceptLoopbackOnly, nullptr, OnRequestThunk, this, MHD_OPTION_SOCK_ADDR, &address,
      MHD_OPTION_CONNECTION_TIMEOUT, options.idleTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT,
      options.maxConnections, MHD_OPTION_NOTIFY_COMPLETED, OnCompleted, nullptr, MHD_OPTION_NOTIFY_CONNECTION, OnConnection, nullptr,
      MHD_OPTION_UNESCAPE_CALLBACK,
      KeepRawPath, nullptr, MHD_OPTION_EXTERNAL_LOGGER, LogFromLibrary, nullptr, MHD_OPTION_THREAD_STACK_SIZE,
      static_cast<size_t>(1024 * 1024), MHD_OPTION_END);
  if (!daemon_) {
    error = "cannot listen on 127.0.0.1:" + std::to_string(options.port) + " (" + std::strerror(errno) + ")";
    return false;
  }
  // With port 0 the port actually bound is read back; if that query fails, the requested port is
  // kept.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info ? info->port : options.port;
  return true;
}

// Does nothing when not running; clears the port so Port() reads 0 once stopped.
void TDavServer::Stop() {
  if (!daemon_) return;
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  port_ = 0;
}

// A stream is sent with unknown size through ReadStream; a plain body is copied, so `response` may
// go away once this returns.
int TDavServer::Answer(void* connection, TDavResponse response) {
  auto* c = static_cast<MHD_Connection*>(connection);
  MHD_Response* r = nullptr;
  if (response.stream) {
    auto* state = new TStreamState{std::move(response.stream), {}, 0};
    r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlock, ReadStream, state, FreeStream);
    // FreeStream never runs for a response that was not created, so the state is deleted here.
    if (!r) delete state;
  } else {
    r = MHD_create_response_from_buffer(response.body.size(), response.body.data(), MHD_RESPMEM_MUST_COPY);
  }
  if (!r) return MHD_NO;
  for (const auto& [name, value] : response.headers) MHD_add_response_header(r, name.c_str(), value.c_str());
  MHD_Result queued = MHD_queue_response(c, static_cast<unsigned>(response.status), r);
  // Only this function's reference is dropped; a queued response lives on in libmicrohttpd until
  // it is sent.
  MHD_destroy_response(r);
  return queued;
}

// Queues a 401 asking for Basic log-in in the configured realm; the fixed text is static, so it is
// passed without copying.
int TDavServer::RefuseLogIn(void* connection) {
  auto* c = static_cast<MHD_Connection*>(connection);
  static const char kText[] = "Log in with the account's mail address and password.\n";
  MHD_Response* r = MHD_create_response_from_buffer(sizeof kText - 1, const_cast<char*>(kText), MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  MHD_Result queued = MHD_queue_basic_auth_fail_response(c, options_.realm.c_str(), r);
  MHD_destroy_response(r);
  return queued;
}

int TDavServer::OnRequest(void* connection, const char* url, const char* method, const char* uploadData,
                          size_t* uploadSize, void** statePtr) {
  auto* c = static_cast<MHD_Connection*>(connection);
  auto* state = static_cast<TConnectionState*>(*statePtr);
  if (!state) {
    // First call: only the headers are in. Refuse what can be refused
    // before the body is read.
    state = new TConnectionState();
    *statePtr = state;
    std::string length = Header(c, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // More than 12 digits is refused before strtoull can overflow; otherwise the declared length
    // is compared with maxBodyBytes.
    if (!length.empty() && (length.size() > 12 || std::strtoull(length.c_str(), nullptr, 10) > options_.maxBodyBytes)) {
      LogWarn(std::string("CardDAV server: ") + method + " with a body of " + length + " bytes refused");
      return Answer(connection, {413, {{"Content-Type", "text/plain; charset=utf-8"}}, "Request body too large.\n", {}});
    }
    return MHD_YES;
  }
  // A piece of the body. Once the total would pass maxBodyBytes the gathered text is freed and the
  // rest only counted, so the client can still get a 413; past kDiscardLimit discarded bytes,
  // MHD_NO closes the connection. Setting `*uploadSize` to zero tells libmicrohttpd the whole
  // piece was taken.
  if (*uploadSize > 0) {
    if (!state->tooLarge && state->body.size() + *uploadSize > options_.maxBodyBytes) {
      state->tooLarge = true;
      state->body.clear();
      state->body.shrink_to_fit();
    }
    if (state->tooLarge) {
      state->discarded += *uploadSize;
      if (state->discarded > kDiscardLimit) return MHD_NO;
    } else {
      state->body.append(uploadData, *uploadSize);
    }
    *uploadSize = 0;
    return MHD_YES;
  }
  // The last call, with no upload data: the body is complete.
  if (state->tooLarge)
    return Answer(connection, {413, {{"Content-Type", "text/plain; charset=utf-8"}}, "Request body too large.\n", {}});

  TDavRequest request;
  request.method = method;
  request.rawPath = url;
  request.depth = Header(c, "Depth");
  request.ifNoneMatch = Header(c, MHD_HTTP_HEADER_IF_NONE_MATCH);
  request.accept = Header(c, MHD_HTTP_HEADER_ACCEPT);
  request.host = Header(c, MHD_HTTP_HEADER_HOST);
  // The body is moved out; the emptied state is freed later by OnCompleted.
  request.body = std::move(state->body);

  // Capabilities are no secret; every other request needs a log-in.
  if (request.method != "OPTIONS") {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(c, &password);
    bool ok = false;
    if (user && password) {
      try {
        // The authenticator fills request.account; an exception counts as a refused log-in.
        ok = authenticator_(user, password, request.account);
      } catch (const std::exception& e) {
        LogError(std::string("CardDAV server: log-in check failed: ") + e.what());
      }
      if (!ok) LogWarn("CardDAV server: log-in refused for \"" + Printable(user) + "\"");
    }
    // The password is zeroed before its buffer is freed.
    if (password) {
      std::memset(password, 0, std::strlen(password));
      MHD_free(password);
    }
    if (user) MHD_free(user);
    // A request sent without any credentials is refused too, but without a log line.
    if (!ok) return RefuseLogIn(connection);
  }

  // The path is checked only after the log-in, so a client that has not logged in gets 401
  // whatever the path.
  if (!DecodeRequestPath(request.rawPath, request.path)) {
    LogWarn("CardDAV server: " + request.method + " of a path outside the books refused");
    return Answer(connection, {400, {{"Content-Type", "text/plain; charset=utf-8"}}, "Bad request path.\n", {}});
  }
  if (!KnownDepth(request.depth))
    return Answer(connection, {400, {{"Content-Type", "text/plain; charset=utf-8"}}, "Bad Depth header.\n", {}});

  TDavResponse response;
  try {
    response = handler_.Handle(request);
  } catch (const std::exception& e) {
    LogError("CardDAV server: " + request.method + " " + Printable(request.path) + " failed: " + e.what());
    response = {500, {{"Content-Type", "text/plain; charset=utf-8"}}, "Internal error.\n", {}};
  }
  // Every failure status but 404 is logged.
  if (response.status >= 400 && response.status != 404)
    LogWarn("CardDAV server: " + request.method + " " + Printable(request.path) + " answered " +
            std::to_string(response.status));
  return Answer(connection, std::move(response));
}
