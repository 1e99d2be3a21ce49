// Connecting through a proxy: an inner handler connects to the proxy, the
// handshake for each target runs over it, and the tunnel becomes the outer
// handler's socket. The blocking side of the handshakes lives here only.
#include <arpa/inet.h>

#include <algorithm>

#include "LogFile.h"
#include "ProxyHandshake.h"
#include "SocketImpl.h"

// Alternates sending the handshake's pending output and feeding it one read until it succeeds or
// fails; proxyAnswer_ follows every Feed, so a refusal's code survives the failure.
bool TSocketHandler::RunTargetHandshake(TSocketHandler& inner, TProxyHandshake& handshake) {
  char buffer[4096];
  for (;;) {
    std::string out = handshake.TakeOutput();
    if (!out.empty() && inner.Send(out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size())) {
      LogWarn("Proxy handshake: sending to the proxy failed: " + inner.GetLastErrorText());
      return false;
    }
    // A read never exceeds what the handshake wants, so SOCKS replies take no tunnel byte; a
    // wanted count of 0 is handled as no answer.
    size_t wanted = std::min(handshake.BytesWanted(), sizeof buffer);
    int n = wanted == 0 ? 0 : inner.Receive(buffer, static_cast<int>(wanted));
    if (n <= 0) {
      LogWarn("Proxy handshake: no answer from the proxy: " +
              (n == 0 ? std::string("connection closed") : inner.GetLastErrorText()));
      return false;
    }
    size_t used = 0;
    THandshakeStep step = handshake.Feed(buffer, static_cast<size_t>(n), used);
    proxyAnswer_ = handshake.AnswerCode();
    // Unused bytes go back into the inner handler, whose push-back buffer passes to this handler
    // with the socket on success.
    if (used < static_cast<size_t>(n)) inner.PushBack(buffer + used, n - static_cast<int>(used));
    if (step == THandshakeStep::Continue) continue;
    if (step == THandshakeStep::Failed) {
      LogWarn("Proxy handshake: " + handshake.LogText());
      // An empty handshake text leaves lastErrorText_ alone, for ConnectViaProxy to fill in with a
      // generic text.
      if (!handshake.ErrorText().empty()) lastErrorText_ = handshake.ErrorText();
      return false;
    }
    return true;
  }
}

bool TSocketHandler::ConnectViaProxy() {
  proxyAnswer_ = -1;
  lastErrorText_.clear();
  // Every failure below is then reported through lastErrorText_ unless a stop replaces the error.
  lastError_ = kErrorDescribedByText;
  const std::string proxyHost = proxy_->GetHost();
  const uint16_t proxyPort = proxy_->GetPort();
  const std::string userName = proxy_->GetUserName();
  const std::string password = proxy_->GetPassword();
  const uint8_t proxyType = proxy_->GetProxyType();

  // The inner handler connects straight to the proxy, with the same time-out as this one.
  TRefPtr<TSocketHandler> inner(new TSocketHandler(-1));
  inner->SetHost(proxyHost);
  inner->SetPort(proxyPort);
  if (wantedTimeout_ >= 0) inner->SetTimeout(wantedTimeout_);
  if (!inner->Connect()) {
    if (int stop = CancelledError()) {  // the stop is the reason, not the proxy
      SetError(stop);
      return false;
    }
    lastErrorText_ = "Can not connect to proxy server: " + proxyHost + ":" + std::to_string(proxyPort);
    LogWarn(lastErrorText_ + " (" + inner->GetLastErrorText() + ")");
    return false;
  }

  bool ok = false;
  if (proxyType == PROXY_SOCKS4) {
    // SOCKS4 carries an IPv4 address only: resolve here.
    std::vector<TResolvedAddress> targets;
    int rc = ResolveHostText(host_, port_, targets, true);
    if (rc != 0) LogWarn("SOCKS4: no IPv4 address for " + host_ + " (" + SocketErrorText(rc) + ")");
    for (const TResolvedAddress& target : targets) {
      // A failed target closes the inner connection, so the next target reconnects to the proxy
      // first; a failed reconnect ends the loop.
      if (!inner->IsConnected() && !inner->Connect()) break;
      currentAddress_ = target.Address;
      currentHostName_ = target.HostLine;
      uint32_t address = reinterpret_cast<const sockaddr_in*>(&target.Address.Storage)->sin_addr.s_addr;
      TSocks4Handshake handshake(address, port_, userName);
      ok = RunTargetHandshake(*inner, handshake);
      if (ok) break;
      inner->Close();
    }
  } else {
    for (const std::string& line : SplitHostLines(host_)) {
      if (!inner->IsConnected() && !inner->Connect()) break;
      currentHostName_ = line;
      currentAddress_ = TSocketAddress();
      std::unique_ptr<TProxyHandshake> handshake;
      if (proxyType == PROXY_SOCKS5)
        handshake = std::make_unique<TSocks5Handshake>(line, port_, userName, password);
      else
        handshake = std::make_unique<THttpConnectHandshake>(line, port_, userName, password);
      ok = RunTargetHandshake(*inner, *handshake);
      // GiveUp stops at once, because further host lines through the same proxy would fail the
      // same way.
      if (ok || handshake->GiveUp()) break;
      inner->Close();
    }
  }

  if (!ok) {
    inner->Close();
    // A stop request outranks the proxy's failure; otherwise a failure that left no text gets the
    // generic one.
    if (int stop = CancelledError()) {  // the stop is the reason, not the proxy
      SetError(stop);
      return false;
    }
    if (lastErrorText_.empty()) lastErrorText_ = kProxyUnknownErrorText;
    return false;
  }
  std::string pushBack;
  CloseDescriptor();  // a socket made before Connect gives way to the tunnel
  // The tunnel's descriptor and any bytes read past the handshake move to this handler, so the
  // first Receive returns those bytes before reading the socket.
  socket_ = inner->DetachSocket(pushBack);
  pushBack_ = std::move(pushBack);
  pushBackPos_ = 0;
  timeout_ = -1;  // force the wanted time-out onto the taken-over socket
  ApplyTimeout();
  lastError_ = 0;
  lastErrorText_.clear();
  return true;
}
