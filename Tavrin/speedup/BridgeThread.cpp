// The common base of the mail bridges.
#include "BridgeThread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "ConnectUtils.h"
#include "HostResolver.h"
#include "NetProxyInfo.h"
#include "LogFile.h"
#include "StringUtils.h"

namespace {
// Bytes read at a time while reading command lines and replies: they are
// short, and an idle session keeps a buffer of this size per side.
constexpr size_t kLinePiece = 1024;
// Bytes read at a time while carrying a body (a TLS read gives at most one
// 16 KiB record; a plain socket gives more).
constexpr size_t kBodyPiece = 65536;

// Gives back the pages of this thread's stack below the caller's frame.
// Only memory below the stack pointer, which holds nothing live, is
// released; a later call that reaches that deep gets fresh zeroed pages.
void ReleaseStackBelowCaller() {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* lowest = nullptr;
  size_t size = 0;
  int got = pthread_attr_getstack(&attributes, &lowest, &size);
  pthread_attr_destroy(&attributes);
  if (got != 0 || lowest == nullptr) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  volatile char marker = 0;
  uintptr_t here = reinterpret_cast<uintptr_t>(&marker);
  uintptr_t low = (reinterpret_cast<uintptr_t>(lowest) + page - 1) & ~(page - 1);
  // At least a page of margin for madvise's own call.
  if (here < low + 3 * page) return;
  uintptr_t high = (here - page) & ~(page - 1);
  madvise(reinterpret_cast<void*>(low), high - low, MADV_DONTNEED);
}
}  // namespace

TBridgeThread::TBridgeThread(TRefPtr<ITCPStream> client, TRefPtr<ITCPStream> server, TStorageManager* store)
    : store_(store), server_(std::move(server)), client_(std::move(client)) {}

TBridgeThread::~TBridgeThread() {
  Wait();
  if (server_ && server_->GetSocket()) server_->GetSocket()->Close();
  if (client_ && client_->GetSocket()) client_->GetSocket()->Close();
}

bool TBridgeThread::Start() {
  if (thread_.joinable()) return false;
  if (!stop_) stop_ = TCancelSignal::Create();
  finished_ = false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::exception& e) {
    finished_ = true;
    LogError(std::string("CreateThread ") + e.what());
    return false;
  }
  return true;
}

void TBridgeThread::Wait() {
  if (thread_.joinable()) thread_.join();
}

void TBridgeThread::Run() {
  // Every wait of this thread's sockets (and of the upstream connect with
  // its retries) watches the stop signal.
  TCancelScope scope(stop_);
  try {
    Execute();
  } catch (const std::exception& e) {
    LogError(std::string("bridge session failed: ") + e.what());
  }
  finished_ = true;
}

void TBridgeThread::StopBridge() {
  if (!stop_) stop_ = TCancelSignal::Create();  // not started: nothing waits yet
  stop_->Cancel();
}

TTrafficCounters TBridgeThread::GetCounters() const {
  std::lock_guard<std::mutex> lock(countersLock_);
  return counters_;
}

void TBridgeThread::AddCount(int64_t TTrafficCounters::*field, int64_t n) {
  if (n <= 0) return;
  std::lock_guard<std::mutex> lock(countersLock_);
  counters_.*field += n;
}

void TBridgeThread::ReleaseIdleStack() { ReleaseStackBelowCaller(); }

std::string SanitizeReplyText(const std::string& text) {
  std::string out;
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  // Reply lines stay well below the protocols' 512-octet limit.
  if (out.size() > 400) out = out.substr(0, 397) + "...";
  return out;
}

std::string MailProxyTarget(int kind, const std::string& host, int port, bool tls) {
  std::string scheme = kind == kProtocolPop3 ? "pop3" : "smtp";
  if (tls) scheme += "s";
  // IPv6 literals go in brackets, so that the port stays apart.
  bool bareIPv6 = !host.empty() && host.find(':') != std::string::npos && host.front() != '[';
  std::string shown = bareIPv6 ? "[" + host + "]" : host;
  return scheme + "://" + shown + ":" + std::to_string(port);
}

bool TBridgeThread::ConnectServer() {
  if (!server_ || !server_->GetSocket()) return false;
  TRefPtr<ISocketHandler> socket = server_->GetSocket();
  // The proxy is chosen for the first host line; the others are fallbacks
  // of the same service.
  std::vector<std::string> lines = SplitHostLines(socket->GetHost());
  std::string firstHost = lines.empty() ? std::string() : lines.front();
  socket->SetProxy(ProxyForServer(MailProxyTarget(GetKind(), firstHost, socket->GetPort(), socket->GetUseSSL())));
  socket->SetTimeout(timeouts_.Connect);
  bool connected = ConnectWithRetry(socket.get(), 3);
  ReleaseIdleStack();
  if (stop_->IsCancelled()) return false;
  if (connected) return true;
  // Without an answer the mail program shows only a dropped connection;
  // with the protocol's error reply it shows the user why.
  std::string reason = "Tavrin cannot reach the mail server " + firstHost + ":" +
                       std::to_string(socket->GetPort()) + ": " + socket->GetLastErrorText();
  WriteClientLine(UnreachableReply(SanitizeReplyText(reason)));
  return false;
}

bool TBridgeThread::Fill(TSide side, size_t piece) {
  ITCPStream* stream = side == kClient ? client_.get() : server_.get();
  TLineAssembler& lines = side == kClient ? clientLines_ : serverLines_;
  // Straight into the line buffer: no copy, and no large buffer on the stack.
  int n = stream->Read(lines.Reserve(piece), static_cast<int>(piece));
  if (n <= 0) return false;
  lines.Commit(static_cast<size_t>(n));
  AddCount(side == kClient ? &TTrafficCounters::FromClient : &TTrafficCounters::FromServer, n);
  return true;
}

std::string TBridgeThread::Context() const {
  return std::string(" while ") + action_ + (login_.empty() ? std::string() : ", login: " + login_);
}

void TBridgeThread::SetClientTimeout(int milliseconds) {
  if (client_ && client_->GetSocket()) client_->GetSocket()->SetTimeout(milliseconds);
}

void TBridgeThread::SetServerTimeout(int milliseconds) {
  if (server_ && server_->GetSocket()) server_->GetSocket()->SetTimeout(milliseconds);
}

void TBridgeThread::LogFailure(TSide side, const std::string& what) {
  ITCPStream* stream = side == kClient ? client_.get() : server_.get();
  std::string text = stream && stream->GetSocket() ? stream->GetSocket()->GetLastErrorText() : std::string();
  if (text.empty()) text = "connection closed";
  LogError(what + (side == kClient ? " client: " : " server: ") + text + Context());
}

bool TBridgeThread::ReadLineFrom(TSide side, std::string& line) {
  TLineAssembler& lines = side == kClient ? clientLines_ : serverLines_;
  for (;;) {
    switch (lines.Next(line)) {
      case TLineAssembler::kLine:
        lines.Trim();
        return true;
      case TLineAssembler::kTooLong:
        LogError(Format("ReadLine %s: line longer than %zu bytes, session ended",
                        side == kClient ? "client" : "server", kMaxBridgeLineLength) +
                 Context());
        return false;
      case TLineAssembler::kNeedMore:
        if (!Fill(side, kLinePiece)) {
          LogFailure(side, "ReadLine");
          return false;
        }
        break;
    }
  }
}

bool TBridgeThread::ReadBody(TSide side, bool unstuff, std::string& block, bool& complete) {
  TLineAssembler& lines = side == kClient ? clientLines_ : serverLines_;
  complete = false;
  for (;;) {
    switch (lines.TakeDotTerminated(block, unstuff)) {
      case TLineAssembler::kLine:
        complete = true;
        lines.Trim();
        return true;
      case TLineAssembler::kTooLong:
        lines.Trim();
        LogError(Format("ReadLine %s: line longer than %zu bytes, session ended",
                        side == kClient ? "client" : "server", kMaxBridgeLineLength) +
                 Context());
        return false;
      case TLineAssembler::kNeedMore:
        if (block.size() >= kBodyBlock) return true;
        if (!Fill(side, kBodyPiece)) {
          LogFailure(side, "ReadLine");
          return false;
        }
        break;
    }
  }
}

bool TBridgeThread::WriteTo(TSide side, const char* data, size_t length) {
  ITCPStream* stream = side == kClient ? client_.get() : server_.get();
  int written = length == 0 ? 0 : stream->Write(data, static_cast<int>(length));
  AddCount(side == kClient ? &TTrafficCounters::ToClient : &TTrafficCounters::ToServer, written);
  if (written != static_cast<int>(length)) {
    LogFailure(side, "Write");
    return false;
  }
  return true;
}

bool TBridgeThread::ReadClientLine(std::string& line) {
  if (!ReadLineFrom(kClient, line)) return false;
  std::string shown = ClientLineForLog(line);
  if (shown != line) {
    maskedLine_ = line;
    maskedForm_ = shown;
  } else {
    maskedLine_.clear();
  }
  LogTraffic("[Form Client]: " + shown);
  return true;
}

bool TBridgeThread::WriteClientLine(const std::string& line) {
  std::string bytes = line + "\r\n";
  if (!WriteTo(kClient, bytes.data(), bytes.size())) return false;
  LogTraffic("[To   Client]: " + line);
  return true;
}

bool TBridgeThread::WriteClientData(const char* data, size_t length) {
  if (!WriteTo(kClient, data, length)) return false;
  // Quiet (message bodies): the text would not be written, so not built.
  if (quiet_)
    LogTraffic(std::string());
  else if (IsPrintable(data, length))
    LogTraffic("[To   Client]:{" + std::string(data, length) + "\r\n}");
  else
    LogTraffic("[To   Client]: =========> Unknown Character <=========");
  return true;
}

bool TBridgeThread::ReadServerLine(std::string& line) {
  if (!ReadLineFrom(kServer, line)) return false;
  LogTraffic("[From Server]: " + line);
  return true;
}

bool TBridgeThread::WriteServerLine(const std::string& line) {
  std::string bytes = line + "\r\n";
  if (!WriteTo(kServer, bytes.data(), bytes.size())) return false;
  LogTraffic("[To   Server]: " + (!maskedLine_.empty() && line == maskedLine_ ? maskedForm_ : line));
  return true;
}

bool TBridgeThread::WriteServerData(const char* data, size_t length) {
  if (!WriteTo(kServer, data, length)) return false;
  if (quiet_)
    LogTraffic(std::string());
  else if (IsPrintable(data, length))
    LogTraffic("[To   Server]:{" + std::string(data, length) + "\r\n}");
  else
    LogTraffic("[To   Server]: =========> Unkown Character <=========");
  return true;
}

int TBridgeThread::ReadServerData(char* buffer, int size) {
  if (size <= 0) return 0;
  if (serverLines_.Buffered() > 0) return static_cast<int>(serverLines_.TakeBuffered(buffer, size));
  int n = server_->Read(buffer, size);
  if (n <= 0) {
    LogFailure(kServer, "Read");
    return 0;
  }
  AddCount(&TTrafficCounters::FromServer, n);
  return n;
}

bool TBridgeThread::RelayServerLine(std::string& line) { return ReadServerLine(line) && WriteClientLine(line); }

bool TBridgeThread::RelayClientLine(std::string& line) { return ReadClientLine(line) && WriteServerLine(line); }

void TBridgeThread::LogTraffic(const std::string& text) {
  if (!quiet_) {
    logging_ = true;
    LogInfo(text);
  } else if (logging_) {
    LogInfo("Forget Log ................");
    logging_ = false;
  }
}
