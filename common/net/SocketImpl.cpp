// TSocketHandler over POSIX sockets. The proxy tunnel part is in
// ProxyTunnel.cpp.
#include "SocketImpl.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CancelSignal.h"
#include "LogFile.h"

// `handle` is -1 for a fresh handler or an accepted descriptor, which the handler then owns and
// closes.
TRefPtr<ISocketHandler> CreateSocketHandler(int handle) { return TRefPtr<ISocketHandler>(new TSocketHandler(handle)); }

TSocketHandler::TSocketHandler(int handle) : socket_(handle) {
  if (socket_ == -1) return;
  pollfd p{socket_, POLLOUT, 0};
  // A zero-timeout poll for writability, so it never waits; an adopted socket that can already be
  // written to starts out as connected.
  connected_ = poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) != 0;
  int type = SOCK_STREAM;
  socklen_t len = sizeof type;
  // If getsockopt fails, socketType_ keeps its SOCK_STREAM default.
  if (getsockopt(socket_, SOL_SOCKET, SO_TYPE, &type, &len) == 0) socketType_ = type;
  // wantedTimeout_ is still -1 at this point, so an adopted socket gets kDefaultSocketTimeoutMs.
  ApplyTimeout();
  TSocketAddress peer;
  peer.Length = sizeof peer.Storage;
  // getpeername fails on an unconnected socket; host_ and port_ then stay empty and 0.
  if (getpeername(socket_, peer.Raw(), &peer.Length) == 0) {
    currentAddress_ = peer;
    host_ = peer.AddressText();
    port_ = peer.Port();
  }
}

TSocketHandler::~TSocketHandler() {
  // Close() is the owner's job; a handler dropped while open still must not
  // leak its descriptor.
  ssl_.reset();
  if (socket_ != -1) ::close(socket_);
}

// ---------------------------------------------------------------- properties

std::string TSocketHandler::GetIPAddress() {
  // Prefers the address actually used. Otherwise it resolves the host name text and takes the
  // first result. It returns an empty string when nothing is known or the lookup fails.
  if (!currentAddress_.IsEmpty()) return currentAddress_.AddressText();
  if (currentHostName_.empty()) return "";
  std::vector<TSocketAddress> found;
  if (ResolveHostLine(currentHostName_, port_, found) != 0 || found.empty()) return "";
  return found.front().AddressText();
}

std::string TSocketHandler::GetHostName() {
  // Falls back to a reverse lookup of the current address, and then to the numeric address text.
  if (!currentHostName_.empty()) return currentHostName_;
  std::string name = ReverseLookup(currentAddress_);
  return name.empty() ? GetIPAddress() : name;
}

bool TSocketHandler::HasData() {
  // Pushed-back bytes count even before the descriptor is checked, because Receive serves them
  // without the socket.
  if (PendingPushBack() > 0) return true;
  if (socket_ == -1) return false;
  // TLS can hold already-decrypted bytes that the descriptor no longer signals, so poll alone
  // would miss them.
  if (ssl_ && ssl_->IsConnected() && ssl_->Pending() > 0) return true;
  pollfd p{socket_, POLLIN, 0};
  // POLLHUP and POLLERR also count, so the caller reads and learns of the close or error through
  // Receive.
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

std::string TSocketHandler::GetLastErrorText() {
  if (lastError_ == 0) return "";
  // Proxy handshakes store their own message; the generic "Unknown Error." appears only when they
  // left none.
  if (lastError_ == kErrorDescribedByText) return lastErrorText_.empty() ? SocketErrorText(lastError_) : lastErrorText_;
  // Socket codes keep their own texts even on a TLS connection (a time-out
  // under TLS is still a time-out).
  if (useSSL_ && lastError_ < 10000) {
    // Under TLS, codes below 10000 are treated as TLS codes, and the session's detail text is
    // appended in parentheses.
    std::string text = TLSErrorText(lastError_);
    if (ssl_ && !ssl_->GetErrorDetail().empty()) text += " (" + ssl_->GetErrorDetail() + ")";
    return text;
  }
  return SocketErrorText(lastError_);
}

int TSocketHandler::GetTimeout() {
  // With a socket, this returns the time-out in force. Without one, it returns the requested
  // value, or 0 while the default (-1) is pending.
  if (socket_ != -1) return timeout_;
  return std::max(wantedTimeout_, 0);
}

void TSocketHandler::SetUseSSL(bool useSSL) {
  // Turning TLS off shuts the session down but keeps the TSSL object, so a later handshake reuses
  // it.
  if (!useSSL && ssl_) ssl_->Shutdown();
  useSSL_ = useSSL;
}

void TSocketHandler::SetSSLMethod(uint8_t method) {
  sslMethod_ = method;
  if (ssl_) ssl_->SetMethod(method);
}

void TSocketHandler::SetTimeout(int milliseconds) {
  // Negative values become 0, which setsockopt treats as no time-out for the blocking calls.
  if (milliseconds < 0) milliseconds = 0;
  wantedTimeout_ = milliseconds;
  if (socket_ == -1) return;
  // Compared against the applied value, so an unchanged time-out skips both setsockopt calls.
  if (milliseconds == timeout_) return;
  ApplyTimeout();
}

void TSocketHandler::ApplyTimeout() {
  if (socket_ == -1) return;
  // Example: 2500 ms gives a timeval of 2 seconds and 500000 microseconds.
  int ms = wantedTimeout_ >= 0 ? wantedTimeout_ : kDefaultSocketTimeoutMs;
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    // On failure timeout_ keeps its old value, so GetTimeout still reports what the socket
    // actually uses.
    SetErrorFromErrno(errno);
    return;
  }
  timeout_ = ms;
}

// ---------------------------------------------------------------- sockets

bool TSocketHandler::EnsureSocket(int family, int type, int protocol) {
  if (socket_ != -1) {
    sockaddr_storage own{};
    socklen_t len = sizeof own;
    bool sameFamily = getsockname(socket_, reinterpret_cast<sockaddr*>(&own), &len) == 0 && own.ss_family == family;
    // A connected socket is kept even if its family differs; only an unconnected socket of another
    // family is replaced.
    if (sameFamily || connected_) return true;
    CloseDescriptor();
  }
  // SOCK_CLOEXEC stops the descriptor from leaking into processes started with exec.
  socket_ = ::socket(family, type | SOCK_CLOEXEC, protocol);
  if (socket_ == -1) {
    SetErrorFromErrno(errno);
    return false;
  }
  socketType_ = type;
  if (type == SOCK_STREAM) {
    int one = 1;
    // Disables Nagle's algorithm so small writes go out at once; a failure here is ignored.
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // A new descriptor has none of the options, so the wanted time-out must be applied again.
  ApplyTimeout();
  return true;
}

bool TSocketHandler::CreateSocket(int type, int protocol) {
  // An existing socket is kept whatever its family; only a new one is IPv4.
  if (socket_ != -1) return true;
  return EnsureSocket(AF_INET, type, protocol);
}

void TSocketHandler::CloseDescriptor() {
  if (socket_ == -1) return;
  ::close(socket_);
  socket_ = -1;
  connected_ = false;
}

int TSocketHandler::ConnectAddress(const TSocketAddress& address) {
  if (int stop = CancelledError()) return stop;
  // Non-blocking connect so that the time-out and a stop request bound it
  // like every read.
  int flags = fcntl(socket_, F_GETFL);
  fcntl(socket_, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(socket_, address.Raw(), address.Length);
  int err = rc == 0 ? 0 : errno;
  int code = SocketErrorFromErrno(err);
  if (rc != 0 && err == EINPROGRESS) {
    // A 0 from WaitForSocket only means writable; SO_ERROR then holds the real outcome, such as
    // ECONNREFUSED, which becomes WSAECONNREFUSED.
    code = WaitForSocket(socket_, POLLOUT, timeout_);
    if (code == 0) {
      socklen_t len = sizeof err;
      if (getsockopt(socket_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      code = SocketErrorFromErrno(err);
    }
  }
  // Restores the original flags on every path, so later calls see the socket's previous blocking
  // mode.
  fcntl(socket_, F_SETFL, flags);
  return code;
}

int TSocketHandler::CancelledError() {
  const std::shared_ptr<TCancelSignal>& signal = CurrentCancelSignal();
  return signal && signal->IsCancelled() ? WSAEINTR : 0;
}

bool TSocketHandler::ConnectDirect() {
  // -1 marks that no proxy answered, because this connection is direct.
  proxyAnswer_ = -1;
  std::vector<TResolvedAddress> addresses;
  int rc = ResolveHostText(host_, port_, addresses);
  if (rc != 0) {
    SetError(rc);
    return false;
  }
  // Addresses are tried in resolver order and the first success wins. If all fail, lastError_
  // holds the last attempt's error.
  for (const TResolvedAddress& target : addresses) {
    currentAddress_ = target.Address;
    currentHostName_ = target.HostLine;
    // EnsureSocket has already recorded its error; the next address may still succeed.
    if (!EnsureSocket(target.Address.Family(), SOCK_STREAM, 0)) continue;
    rc = ConnectAddress(target.Address);
    // WSAEISCONN counts as success because the socket is already connected to its peer.
    if (rc == 0 || rc == WSAEISCONN) {
      SetError(0);
      return true;
    }
    SetError(rc);
    // A socket whose connect failed is not reliably reusable; the next
    // address gets a fresh one.
    CloseDescriptor();
    // A stop request ends the loop instead of trying the remaining addresses.
    if (rc == WSAEINTR) break;
  }
  return false;
}

bool TSocketHandler::StartTls() {
  // The session object is created on the first handshake and kept; SetSSLMethod forwards later
  // method changes to it.
  if (!ssl_) ssl_ = std::make_unique<TSSL>(sslMethod_);
  // The certificate name is the host line the connection actually used, and otherwise the first
  // line of host_.
  std::string verifyName = currentHostName_;
  if (verifyName.empty()) {
    std::vector<std::string> lines = SplitHostLines(host_);
    if (!lines.empty()) verifyName = lines.front();
  }
  ssl_->SetTimeout(timeout_);
  if (ssl_->Connect(socket_, verifyName, port_)) return true;
  SetError(ssl_->WaitError() != 0 ? ssl_->WaitError() : ssl_->GetError());
  LogWarn("TLS handshake with " + verifyName + ":" + std::to_string(port_) + " failed: " + GetLastErrorText());
  return false;
}

bool TSocketHandler::Connect() {
  // When already connected, the TCP step is skipped and only the TLS step runs, if enabled.
  if (!IsConnected()) {
    // A proxy is used only when one is set and it has a host.
    bool viaProxy = proxy_ && !proxy_->GetHost().empty();
    bool ok = viaProxy ? ConnectViaProxy() : ConnectDirect();
    if (!ok) {
      // Listeners are told about failures too, not only about successful connects.
      NotifyListeners(false);
      return false;
    }
    connected_ = true;
  }
  if (useSSL_) {
    connected_ = StartTls();
    if (!connected_) {
      // The TCP connection under a failed handshake is useless; close it so
      // that a new Connect starts from scratch (the error stays).
      int error = lastError_;
      Close();
      // Close can overwrite lastError_ if close() fails; restoring it keeps the handshake's cause.
      lastError_ = error;
    }
  }
  NotifyListeners(connected_);
  return connected_;
}

bool TSocketHandler::Bind() {
  std::vector<TResolvedAddress> addresses;
  // With no host lines, binds the IPv4 wildcard address on port_; a port of 0 lets the system
  // choose one.
  if (SplitHostLines(host_).empty()) {
    addresses.push_back({TSocketAddress::FromIPv4(htonl(INADDR_ANY), port_), ""});
  } else {
    int rc = ResolveHostText(host_, port_, addresses);
    if (rc != 0) {
      SetError(rc);
      return false;
    }
  }
  for (const TResolvedAddress& a : addresses) {
    if (!EnsureSocket(a.Address.Family(), socketType_, 0)) return false;
    int one = 1;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // restart without waiting out TIME_WAIT
    if (::bind(socket_, a.Address.Raw(), a.Address.Length) == 0) {
      TSocketAddress own;
      own.Length = sizeof own.Storage;
      // The port is read back, so after binding port 0 GetPort returns the port the system picked.
      if (getsockname(socket_, own.Raw(), &own.Length) == 0) port_ = own.Port();
      currentAddress_ = own;
      SetError(0);
      return true;
    }
    // The next address is tried. EnsureSocket keeps the socket when the family matches and
    // replaces it when it differs.
    SetErrorFromErrno(errno);
  }
  return false;
}

bool TSocketHandler::Listen(int backlog) {
  // Without a prior Bind, an IPv4 stream socket is created; the system then assigns a port, which
  // is read back below.
  if (socket_ == -1 && !EnsureSocket(AF_INET, SOCK_STREAM, 0)) return false;
  if (::listen(socket_, backlog) != 0) {
    SetErrorFromErrno(errno);
    return false;
  }
  TSocketAddress own;
  own.Length = sizeof own.Storage;
  if (getsockname(socket_, own.Raw(), &own.Length) == 0) port_ = own.Port();
  return true;
}

TRefPtr<ISocketHandler> TSocketHandler::Accept() {
  if (socket_ == -1) {
    SetError(WSAENOTSOCK);
    return nullptr;
  }
  int fd;
  // Waiting first bounds the accept by the time-out, because accept4 alone would block until a
  // client arrives.
  if (int rc = WaitForSocket(socket_, POLLIN, timeout_)) {
    SetError(rc);
    return nullptr;
  }
  do fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
  while (fd == -1 && errno == EINTR);
  if (fd == -1) {
    SetErrorFromErrno(errno);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The new handler owns `fd`. Its constructor reads the peer address and applies the default
  // time-out, not this listener's.
  return CreateSocketHandler(fd);
}

bool TSocketHandler::Close() {
  // Address state is cleared even when there is no socket; the false return then only means
  // nothing was open.
  connected_ = false;
  currentAddress_ = TSocketAddress();
  currentHostName_.clear();
  if (socket_ == -1) return false;
  // The TLS session is shut down while the descriptor it runs over is still open.
  if (ssl_) ssl_->Shutdown();
  bool ok = ::close(socket_) == 0;
  if (!ok) SetErrorFromErrno(errno);
  socket_ = -1;
  // Pushed-back bytes belonged to the closed connection and must not reach a later one.
  ClearPushBack();
  return ok;
}

int TSocketHandler::DetachSocket(std::string& pushBack) {
  // Only the unread part of the push-back buffer is handed over.
  pushBack = pushBack_.substr(pushBackPos_);
  ClearPushBack();
  int fd = socket_;
  // With socket_ at -1, neither Close nor the destructor will close the descriptor that was handed
  // over.
  socket_ = -1;
  connected_ = false;
  return fd;
}

void TSocketHandler::CheckConnectionLoss() {
  // A cancelled call leaves the stream at an unknown point: close as well.
  if (!IsConnectionLossError(lastError_) && lastError_ != WSAEINTR) return;
  // Close can overwrite lastError_ if close() fails; the saved code keeps the original cause
  // visible.
  int error = lastError_;
  Close();
  lastError_ = error;
}

// ---------------------------------------------------------------- data

void TSocketHandler::ClearPushBack() {
  pushBack_.clear();
  pushBackPos_ = 0;
}

int TSocketHandler::PushBack(const void* data, int length) {
  if (length <= 0) return 0;
  // Once everything pushed back has been read, the buffer is reset before appending, so the
  // consumed prefix does not accumulate.
  if (pushBackPos_ > 0 && pushBackPos_ == pushBack_.size()) ClearPushBack();
  pushBack_.append(static_cast<const char*>(data), static_cast<size_t>(length));
  return length;
}

int TSocketHandler::Send(const void* data, int length) {
  // No socket or an empty buffer returns -1 without touching lastError_.
  if (socket_ == -1 || length <= 0) return -1;
  const char* p = static_cast<const char*>(data);
  if (int stop = CancelledError()) {
    SetError(stop);
    CheckConnectionLoss();
    return -1;
  }
  // The TLS path runs only with a live session; otherwise plain bytes are sent even if useSSL_ is
  // set.
  if (useSSL_ && ssl_ && ssl_->IsConnected()) return SendTls(p, length);
  int sent = 0;
  while (sent < length) {
    // Without blocking, so that the wait below (time-out, stop request)
    // is the only place this thread sleeps.
    ssize_t n = ::send(socket_, p + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // send returning 0 is treated as the peer having reset the connection.
    int code = n < 0 ? SocketErrorFromErrno(errno) : WSAECONNRESET;
    // A full send buffer means waiting for writability within the time-out and then sending the
    // rest.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      code = WaitForSocket(socket_, POLLOUT, timeout_);
      if (code == 0) continue;
    }
    SetError(code);
    CheckConnectionLoss();
    break;
  }
  // A partial send returns the count sent; -1 means nothing went out. Example: 1000 of 4000 bytes,
  // then a time-out, returns 1000, with lastError_ set to WSAETIMEDOUT and the handler closed.
  return sent > 0 ? sent : -1;
}

int TSocketHandler::SendTls(const char* data, int length) {
  ssl_->SetTimeout(timeout_);
  int sent = 0;
  while (sent < length) {
    int n = ssl_->Write(data + sent, length - sent);
    if (n <= 0) {
      SetError(ssl_->WaitError() != 0 ? ssl_->WaitError() : ssl_->GetError());
      // Other write errors leave the handler open; it is closed only on a wait error or a lost
      // session.
      if (ssl_->WaitError() != 0 || !ssl_->IsConnected()) {
        int error = lastError_;
        Close();
        lastError_ = error;
      }
      break;
    }
    sent += n;
  }
  return sent > 0 ? sent : -1;
}

int TSocketHandler::Receive(void* buffer, int size) {
  if (socket_ == -1 || size <= 0) return 0;
  // Push-back is served first, without touching the socket; with 10 bytes pending and a size of 4,
  // 4 are returned and 6 remain.
  if (PendingPushBack() > 0) {
    int n = std::min(size, PendingPushBack());
    memcpy(buffer, pushBack_.data() + pushBackPos_, static_cast<size_t>(n));
    pushBackPos_ += static_cast<size_t>(n);
    if (pushBackPos_ == pushBack_.size()) ClearPushBack();
    return n;
  }
  if (int stop = CancelledError()) {
    SetError(stop);
    CheckConnectionLoss();
    return -1;
  }
  if (useSSL_ && ssl_ && ssl_->IsConnected()) return ReceiveTls(buffer, size);
  for (;;) {
    // Data already there costs one call; otherwise wait (time-out, stop
    // request) and read again.
    ssize_t n = ::recv(socket_, buffer, static_cast<size_t>(size), MSG_DONTWAIT);
    if (n > 0) return static_cast<int>(n);
    // Returns 0 for a peer close, and also when there is no socket; -1 means an error.
    if (n == 0) {
      SetError(WSAECONNRESET);  // the peer closed
      CheckConnectionLoss();
      return 0;
    }
    if (errno == EINTR) continue;
    int code = SocketErrorFromErrno(errno);
    // Nothing to read yet: wait for readability within the time-out, then read again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      code = WaitForSocket(socket_, POLLIN, timeout_);
      if (code == 0) continue;
    }
    SetError(code);
    CheckConnectionLoss();
    return -1;
  }
}

int TSocketHandler::ReceiveTls(void* buffer, int size) {
  ssl_->SetTimeout(timeout_);
  int n = ssl_->Read(buffer, size);
  if (n > 0) return n;
  SetError(ssl_->WaitError() != 0 ? ssl_->WaitError() : ssl_->GetError());
  // kTlsErrorZeroReturn is an orderly TLS close and returns 0, like a plain read of 0 bytes.
  bool peerClosed = lastError_ == kTlsErrorZeroReturn;
  // Any failure leaves the session unusable; a time-out closes like on a
  // plain socket.
  int error = lastError_;
  Close();
  lastError_ = error;
  return peerClosed ? 0 : -1;
}

// ---------------------------------------------------------------- datagrams

int TSocketHandler::SendToAddress(const void* data, int length, const TSocketAddress& address) {
  if (length < 0) return -1;
  // A datagram socket of the target's family is created on demand.
  if (socket_ == -1 && !EnsureSocket(address.Family(), SOCK_DGRAM, 0)) return -1;
  ssize_t n;
  do n = ::sendto(socket_, data, static_cast<size_t>(length), MSG_NOSIGNAL, address.Raw(), address.Length);
  while (n < 0 && errno == EINTR);
  if (n < 0) SetErrorFromErrno(errno);
  return static_cast<int>(n);
}

int TSocketHandler::SendTo(const void* data, int length, const std::string& hostText) {
  std::vector<TResolvedAddress> addresses;
  // The destination port is the handler's own port_.
  int rc = ResolveHostText(hostText, port_, addresses);
  if (rc != 0) {
    SetError(rc);
    return -1;
  }
  for (const TResolvedAddress& a : addresses) {
    // Only a complete datagram counts; a partial or failed send moves on to the next address, and
    // lastError_ keeps the last failure.
    if (SendToAddress(data, length, a.Address) == length) {
      SetError(0);
      return length;
    }
  }
  return -1;
}

int TSocketHandler::ReceiveFromAddress(void* buffer, int size, TSocketAddress& address) {
  if (socket_ == -1 || size <= 0) return 0;
  // Cleared first so that a failed read never leaves a stale sender address behind.
  address = TSocketAddress();
  address.Length = sizeof address.Storage;
  ssize_t n;
  do n = ::recvfrom(socket_, buffer, static_cast<size_t>(size), 0, address.Raw(), &address.Length);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    address = TSocketAddress();
    SetErrorFromErrno(errno);
  }
  // A zero-length datagram marks the handler as not connected.
  if (n == 0) connected_ = false;
  return static_cast<int>(n);
}

int TSocketHandler::ReceiveFrom(void* buffer, int size, const std::string& hostText) {
  std::vector<TResolvedAddress> addresses;
  int rc = ResolveHostText(hostText, port_, addresses);
  if (rc != 0) {
    SetError(rc);
    return -1;
  }
  // Performs at most one read per resolved address (two addresses, two reads) and drops datagrams
  // from other senders; the buffer holds the last datagram read. Returns 0 if no sender matched.
  for (size_t attempt = 0; attempt < addresses.size(); ++attempt) {
    TSocketAddress from;
    int n = ReceiveFromAddress(buffer, size, from);
    if (n < 0) return n;
    for (const TResolvedAddress& a : addresses)
      if (a.Address.AddressText() == from.AddressText()) return n;
  }
  return 0;
}

// ---------------------------------------------------------------- listeners

bool TSocketHandler::AddListener(IConnectionListener* listener) {
  // Null and duplicate listeners are rejected; accepted listeners are held by reference.
  if (!listener) return false;
  std::lock_guard<std::mutex> lock(listenersLock_);
  for (const auto& l : listeners_)
    if (l.get() == listener) return false;
  listeners_.emplace_back(listener);
  return true;
}

bool TSocketHandler::RemoveListener(IConnectionListener* listener) {
  std::lock_guard<std::mutex> lock(listenersLock_);
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l.get() == listener; });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void TSocketHandler::NotifyListeners(bool connected) {
  std::lock_guard<std::mutex> lock(listenersLock_);
  // Callbacks run while listenersLock_ is held, and std::mutex is not recursive, so
  // ConnectionChanged must not call AddListener or RemoveListener on this handler.
  for (const auto& l : listeners_) l->ConnectionChanged(this, connected);
}
