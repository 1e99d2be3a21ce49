// One local speed-up server (ESMTP or POP3): an accept thread listening on
// the loopback address at the local port, which starts a bridge thread for
// every accepted connection, reaps finished bridges and adds their traffic
// to the stored totals.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CancelSignal.h"
#include "SettingTypes.h"

class TBridgeThread;
class TStorageManager;

enum TServerState : uint8_t {
  kServerStopped = 0,      // no accept thread
  kServerHalfStarted = 1,  // accept thread, nothing listening
  kServerStarted = 2,      // accept thread and listening socket
};

// Told (kind, local port, socket error) when the local port cannot be bound.
using TServerStatusHandler = std::function<void(int kind, int port, int error)>;

class TProxyServerThread {
 public:
  // Starts the accept thread (state 1). `store` (may be null) receives the
  // traffic totals and the passwords learnt by the bridges.
  TProxyServerThread(int kind, TStorageManager* store);
  ~TProxyServerThread();
  TProxyServerThread(const TProxyServerThread&) = delete;
  TProxyServerThread& operator=(const TProxyServerThread&) = delete;

  // "ESMTP " or "POP3  " and the accept thread's id; "UNKNOWN" otherwise.
  std::string GetServerName() const;
  // Only in state 1: takes the setting and opens the listening socket (state
  // 2), or stays in state 1 when the port cannot be bound.
  void RestartServer(const TProxyServerSetting& setting);
  bool AskClose();
  bool WaitCloseFinish();
  // State 2 -> 1: closes the listening socket; running bridges go on.
  bool ToHalfStarted();

  int GetKind() const { return kind_; }
  TServerState GetState() const { return state_.load(); }
  bool HasClients() const { return hasClients_.load(); }
  // The port the listening socket is bound to (useful with port 0); 0 when
  // not listening.
  int GetListeningPort();
  TProxyServerSetting GetSetting();
  void SetStatusHandler(TServerStatusHandler handler);

 private:
  void AcceptLoop();
  void Reap();
  void StartBridge(int clientFd);
  void RecordEnd(TBridgeThread& bridge);
  int OpenListeningSocket();
  void CloseSocket(int& fd);
  void SetListening(bool listening);
  bool WaitListening(int timeoutMs);

  int kind_;
  std::atomic<TServerState> state_{kServerStopped};
  std::atomic<bool> hasClients_{false};
  std::atomic<bool> closeRequested_{false};
  std::mutex mutex_;  // the listening socket and the setting
  std::mutex eventLock_;
  std::condition_variable eventChanged_;
  bool listeningEvent_ = false;
  int listenFd_ = -1;
  TProxyServerSetting setting_;
  std::thread thread_;
  std::atomic<int> threadId_{0};
  std::vector<std::unique_ptr<TBridgeThread>> bridges_;  // accept thread only
  // Shared by every bridge of this server; raised when the accept thread
  // ends, so that all sessions stop together whatever they wait for.
  std::shared_ptr<TCancelSignal> bridgesStop_ = TCancelSignal::Create();
  std::mutex handlerLock_;
  TServerStatusHandler statusHandler_;
  TStorageManager* store_;
};
