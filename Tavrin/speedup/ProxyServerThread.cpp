// One local speed-up server.
#include "ProxyServerThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Define.h"
#include "EsmtpBridgeThread.h"
#include "LogFile.h"
#include "Pop3BridgeThread.h"
#include "SocketErrors.h"
#include "StorageManager.h"
#include "StringUtils.h"
#include "TCPStream.h"

namespace {
std::string ErrorSuffix() { return "  " + std::to_string(SocketErrorFromErrno(errno)); }
}  // namespace

// Starts the accept thread first and only then marks the server half started; if creating the
// thread throws, the state stays stopped and the error is only logged.
TProxyServerThread::TProxyServerThread(int kind, TStorageManager* store)
    : kind_(kind), setting_(DefaultServerSetting(kind)), store_(store) {
  try {
    thread_ = std::thread([this] { AcceptLoop(); });
    state_ = kServerHalfStarted;
    // The thread's id names the server in log lines from now on.
    while (threadId_.load() == 0) std::this_thread::yield();
  } catch (const std::exception&) {
    LogError("CreateThread");
  }
}

TProxyServerThread::~TProxyServerThread() {
  LogInfo("Destory ProxyServerThread: " + GetServerName());
  // A server that was never closed is closed here, because destroying a joinable std::thread would
  // terminate the program.
  if (state_ != kServerStopped) {
    LogWarn("server thread is not closed");
    AskClose();
    WaitCloseFinish();
  }
}

std::string TProxyServerThread::GetServerName() const {
  if (kind_ == kProtocolEsmtp) return "ESMTP " + std::to_string(threadId_.load());
  if (kind_ == kProtocolPop3) return "POP3  " + std::to_string(threadId_.load());
  return "UNKNOWN";
}

void TProxyServerThread::SetStatusHandler(TServerStatusHandler handler) {
  std::lock_guard<std::mutex> lock(handlerLock_);
  statusHandler_ = std::move(handler);
}

TProxyServerSetting TProxyServerThread::GetSetting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return setting_;
}

int TProxyServerThread::GetListeningPort() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (listenFd_ < 0) return 0;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  // With a setting port of 0 the system picks the port, and this reads back the one actually
  // bound.
  if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

void TProxyServerThread::SetListening(bool listening) {
  std::lock_guard<std::mutex> lock(eventLock_);
  listeningEvent_ = listening;
  eventChanged_.notify_all();
}

bool TProxyServerThread::WaitListening(int timeoutMs) {
  std::unique_lock<std::mutex> lock(eventLock_);
  // Returns false when the timeout runs out and nothing is listening; the accept loop then goes
  // round again and rechecks closeRequested_.
  return eventChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return listeningEvent_; });
}

void TProxyServerThread::RestartServer(const TProxyServerSetting& setting) {
  // Ignored unless half started, so a running listener is never replaced; call ToHalfStarted first
  // to change the port.
  if (state_ != kServerHalfStarted) return;
  LogInfo("RestartServer:" + GetServerName());
  std::lock_guard<std::mutex> lock(mutex_);
  setting_ = setting;
  CloseSocket(listenFd_);
  // The old socket is closed before the new one binds, so the same port can be bound again.
  listenFd_ = OpenListeningSocket();
  if (listenFd_ < 0) {
    SetListening(false);
    return;
  }
  SetListening(true);
  state_ = kServerStarted;
}

bool TProxyServerThread::AskClose() {
  // Only raises the flag; the accept loop sees it within one timeout. WaitCloseFinish must come
  // after this, or its join waits for a loop that never ends.
  if (state_ == kServerStopped) return false;
  LogInfo("AskClose: " + GetServerName());
  closeRequested_ = true;
  return true;
}

bool TProxyServerThread::WaitCloseFinish() {
  if (state_ == kServerStopped) return false;
  LogInfo("WaitCloseFinish: " + GetServerName());
  // Joining first means the accept thread has stopped and waited for every bridge before the
  // socket and state are reset.
  if (thread_.joinable()) thread_.join();
  closeRequested_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  CloseSocket(listenFd_);
  SetListening(false);
  state_ = kServerStopped;
  return true;
}

bool TProxyServerThread::ToHalfStarted() {
  if (state_ != kServerStarted) return false;
  LogInfo("ToHalfStarted: " + GetServerName());
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the listening socket goes; the accept thread keeps running and WaitListening now returns
  // false.
  CloseSocket(listenFd_);
  SetListening(false);
  state_ = kServerHalfStarted;
  return true;
}

int TProxyServerThread::OpenListeningSocket() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    LogError("socket" + ErrorSuffix());
    return -1;
  }
  int on = 1;
  // A restarted program may bind again while old connections linger.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // only programs on this machine
  address.sin_port = htons(static_cast<uint16_t>(setting_.ProxyServerPort));
  // Called with mutex_ held from RestartServer, so setting_ is stable here.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = SocketErrorFromErrno(errno);
    LogError("bind  " + std::to_string(error));
    TServerStatusHandler handler;
    {
      std::lock_guard<std::mutex> lock(handlerLock_);
      // The handler is copied under its own lock and called outside it, so it may call
      // SetStatusHandler without deadlocking.
      handler = statusHandler_;
    }
    if (handler) handler(kind_, setting_.ProxyServerPort, error);
    CloseSocket(fd);
    return -1;
  }
  if (::listen(fd, setting_.ListenBacklog) != 0) {
    LogError("listen" + ErrorSuffix());
    CloseSocket(fd);
    return -1;
  }
  return fd;
}

void TProxyServerThread::CloseSocket(int& fd) {
  if (fd < 0) return;
  if (::close(fd) != 0) LogError("closesocket" + ErrorSuffix());
  // Resetting to -1 makes a second close of the same variable do nothing.
  fd = -1;
}

void TProxyServerThread::AcceptLoop() {
  threadId_ = CurrentThreadId();
  LogThreadName(kind_ == kProtocolEsmtp ? "ProxyServerEmsmtp" : "ProxyServerPop3");
  LogInfo("Start");
  int timeout = 100;
  // Each turn reaps at most one finished bridge, so bridges that end are released even when
  // nothing listens.
  while (!closeRequested_) {
    Reap();
    if (!WaitListening(timeout)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // The setting changes under the lock (RestartServer on the main thread).
    timeout = setting_.AcceptTimeout > 0 ? setting_.AcceptTimeout : 100;
    if (listenFd_ < 0) continue;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listenFd_, &readable);
    // Milliseconds split into seconds and microseconds: a timeout of 1500 gives {1, 500000}.
    timeval wait{timeout / 1000, (timeout % 1000) * 1000};
    int ready = ::select(listenFd_ + 1, &readable, nullptr, nullptr, &wait);
    if (ready < 0) {
      if (errno != EINTR) LogError("select" + ErrorSuffix());
      continue;
    }
    // Zero means the wait ran out with no connection; the loop goes round to check for a close
    // request.
    if (ready == 0) continue;
    int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      LogError("accept" + ErrorSuffix());
      continue;
    }
    // Replies go out as a status line and then the data: without this, the
    // second small write waits for the client's delayed acknowledgement.
    int on = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    StartBridge(client);
  }
  // Stop every session first so that they all end together, then wait.
  bridgesStop_->Cancel();
  for (auto& bridge : bridges_) bridge->StopBridge();
  // The totals go to the settings file once for all of them: a write per
  // session made closing with a thousand sessions take many seconds.
  TTrafficCounters ended;
  for (auto& bridge : bridges_) {
    bridge->Wait();
    TTrafficCounters c = bridge->GetCounters();
    ended.ToClient += c.ToClient;
    ended.FromClient += c.FromClient;
    ended.ToServer += c.ToServer;
    ended.FromServer += c.FromServer;
    LogInfo(Format("Client Leave, Clients Count: %d", static_cast<int>(bridges_.size())));
  }
  // Nothing is written when no sessions were left.
  if (store_ && !bridges_.empty()) store_->AddStatistics(kind_, ended);
  bridges_.clear();
  hasClients_ = false;
  LogInfo("End");
}

void TProxyServerThread::Reap() {
  for (auto it = bridges_.begin(); it != bridges_.end(); ++it) {
    if (!(*it)->IsFinished()) continue;
    std::unique_ptr<TBridgeThread> bridge = std::move(*it);
    // Erasing invalidates the iterator, which is why the loop returns right after handling one
    // bridge.
    bridges_.erase(it);
    bridge->Wait();
    RecordEnd(*bridge);
    return;  // one per turn
  }
}

void TProxyServerThread::RecordEnd(TBridgeThread& bridge) {
  // The bridge is already out of the list, so the count logged is of those still running.
  LogInfo(Format("Client Leave, Clients Count: %d", static_cast<int>(bridges_.size())));
  // Totals first, so that whoever sees no clients also sees their traffic.
  if (store_) store_->AddStatistics(kind_, bridge.GetCounters());
  hasClients_ = !bridges_.empty();
}

void TProxyServerThread::StartBridge(int clientFd) {
  // Runs with mutex_ held, so the upstream host, port and TLS flag come from one consistent
  // setting.
  TRefPtr<ISocketHandler> upstream = CreateSocketHandler();
  upstream->SetHost(setting_.ServerHost);
  upstream->SetPort(static_cast<uint16_t>(setting_.ServerPort));
  upstream->SetUseSSL(setting_.ServerUseSSL);
  TRefPtr<ITCPStream> server = CreateTCPStream(upstream);
  TRefPtr<ITCPStream> client = CreateTCPStream(CreateSocketHandler(clientFd));
  std::unique_ptr<TBridgeThread> bridge;
  // A kind other than POP3 or ESMTP leaves the bridge null, and the accepted connection is closed
  // below.
  if (kind_ == kProtocolPop3)
    bridge = std::make_unique<TPop3BridgeThread>(client, server, store_);
  else if (kind_ == kProtocolEsmtp)
    bridge = std::make_unique<TEsmtpBridgeThread>(client, server, store_);
  if (bridge) bridge->SetStopSignal(bridgesStop_);
  if (bridge) bridge->SetTimeouts(setting_.Timeouts);
  // Counted before the session can run: a short session may otherwise end,
  // and its client look at the totals, before it was ever counted.
  hasClients_ = true;
  // When the bridge is missing or its thread does not start, hasClients_ goes back to whether any
  // other bridge is still running.
  if (!bridge || !bridge->Start()) {
    hasClients_ = !bridges_.empty();
    // The handler owns the descriptor and closes it when it goes.
    client->GetSocket()->Close();
    return;
  }
  bridges_.push_back(std::move(bridge));
  LogInfo(Format("Accept Client, Clients Count: %d", static_cast<int>(bridges_.size())));
}
