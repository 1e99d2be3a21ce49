// The pair of local speed-up servers (POP3 and ESMTP). The main window
// creates it at start-up, starts the servers once the settings test has
// reached both upstream servers, restarts them after settings changes and
// frees it at shut-down. Used from the main thread. The process-wide list
// of active accounts (ActiveAccounts.h) lives exactly as long as this pair.
#pragma once

#include <functional>
#include <memory>

#include "ProxyServerThread.h"
#include "SettingTypes.h"

class TStorageManager;

class TAcceleratingServers {
 public:
  // Both servers start half-started (nothing listening). `store` provides
  // the settings and receives the traffic totals; it must outlive this.
  explicit TAcceleratingServers(TStorageManager* store);
  ~TAcceleratingServers();
  TAcceleratingServers(const TAcceleratingServers&) = delete;
  TAcceleratingServers& operator=(const TAcceleratingServers&) = delete;

  // Reads the server and proxy settings and starts the settings test; the
  // servers listen once it has passed. Returns true at once.
  bool StartServers();
  // Both servers stop listening; running sessions go on. The POP3 result.
  bool StopServers();
  // Both servers listen.
  bool GetIsServersStarted();
  void SetStatusHandler(TServerStatusHandler handler);
  // The settings test's result (main thread).
  void OnTestDone(const TProxyServerSetting& esmtp, const TProxyServerSetting& pop3, bool success);

  std::function<void()> OnStartFailed;
  std::function<void()> OnServersStarted;

  TProxyServerThread* Pop3Server() { return pop3_.get(); }
  TProxyServerThread* EsmtpServer() { return esmtp_.get(); }

 private:
  std::unique_ptr<TProxyServerThread> pop3_;
  std::unique_ptr<TProxyServerThread> esmtp_;
  TStorageManager* store_;
};
