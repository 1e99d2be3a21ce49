// Connecting with retries.
#include "ConnectUtils.h"

#include <mutex>
#include <thread>

#include "CancelSignal.h"
#include "HostResolver.h"
#include "LogFile.h"
#include "NetProxyInfo.h"

namespace {

// Guards g_sleep, which SetConnectRetrySleep may replace while another thread is retrying.
std::mutex g_sleepLock;
TRetrySleep g_sleep;

// False when the thread's stop signal ended the pause.
bool RetrySleep(std::chrono::milliseconds wait) {
  TRetrySleep sleep;
  {
    std::lock_guard<std::mutex> lock(g_sleepLock);
    // The hook is copied under the lock and called outside it, so a long pause does not block
    // SetConnectRetrySleep.
    sleep = g_sleep;
  }
  const std::shared_ptr<TCancelSignal>& signal = CurrentCancelSignal();
  if (sleep) {
    // A replacement hook cannot be woken by Cancel; the signal is looked at only after it returns.
    sleep(wait);
    return !(signal && signal->IsCancelled());
  }
  if (signal) return signal->Sleep(wait);
  std::this_thread::sleep_for(wait);
  return true;
}

bool StopRequested() {
  const std::shared_ptr<TCancelSignal>& signal = CurrentCancelSignal();
  return signal && signal->IsCancelled();
}

}  // namespace

void SetConnectRetrySleep(TRetrySleep sleep) {
  std::lock_guard<std::mutex> lock(g_sleepLock);
  g_sleep = std::move(sleep);
}

// With attempts of 0 or less the loop never runs and the result is false.
bool ConnectWithRetry(ISocketHandler* handler, int attempts) {
  if (LogCheck(handler == nullptr, "ConnectWithRetry: handler = nil")) return false;
  LogInfo("ServerAddr: " + handler->GetHost() + "; Port: " + std::to_string(handler->GetPort()) +
          "; SSL: " + (handler->GetUseSSL() ? "-1" : "0"));
  bool connected = false;
  for (int i = 0; i < attempts; ++i) {
    // Pauses grow linearly: before attempt 1 it waits 3 s, before attempt 2 6 s, before attempt 3
    // 9 s. A cancelled pause ends the loop with connected still false.
    if (i > 0 && !RetrySleep(std::chrono::milliseconds(i * 3000))) break;
    connected = handler->Connect();
    if (connected) break;
    TRefPtr<INetProxyInfo> proxy = handler->GetProxy();
    // A proxy object with an empty host counts as a direct connection.
    bool viaProxy = proxy && !proxy->GetHost().empty();
    LogWarn(std::string(viaProxy ? "Connect Via Proxy" : "Connect Directly") + " Failed." + " LastError: " +
            std::to_string(handler->GetLastError()) + " LastErrorDescription: {" + handler->GetLastErrorText() +
            "}");
    if (!viaProxy) break;
    // Checked after a failed attempt, so a stop request that came during Connect skips the next
    // pause.
    if (StopRequested()) {
      LogInfo("Connect stopped: the program is closing the connection");
      break;
    }
  }
  return connected;
}

bool ConnectUsingSettings(ISocketHandler* handler, int attempts) {
  if (LogCheck(handler == nullptr, "ConnectUsingSettings: handler = nil")) return false;
  // The proxy is chosen for the first host line; the others are fallbacks
  // of the same service.
  std::vector<std::string> lines = SplitHostLines(handler->GetHost());
  // With no host lines an empty server name is passed to ProxyForServer.
  handler->SetProxy(ProxyForServer(lines.empty() ? std::string() : lines.front()));
  return ConnectWithRetry(handler, attempts);
}
