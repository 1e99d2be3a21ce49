// The fixture of the bridge tests: a private settings store and log, a local
// server thread of either kind in front of a chosen upstream, and helpers to
// build the simulator's data file.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MainThread.h"
#include "ProxyServerThread.h"
#include "SpeedupPeers.h"
#include "StorageManager.h"
#include "ThreadSystem.h"
#include "support/TestSupport.h"

struct TTestMessage {
  std::string subject;
  std::string body;  // LF line ends
};

// A data file for zentra-sim: one account with these messages.
std::string WriteSimData(const std::string& path, const std::string& user, const std::string& password,
                         const std::vector<TTestMessage>& messages);

class TSpeedupTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A local server of `kind` (listening on a free loopback port) in front of
  // the upstream; returns the local port.
  int Serve(int kind, int upstreamPort, bool upstreamTls, const TBridgeTimeouts* timeouts = nullptr);
  // Starts zentra-sim with a data file of these messages for demo/demo.
  bool StartSim(const std::vector<TTestMessage>& messages, const std::vector<std::string>& extraArgs = {});
  // Points both speed-up servers (on these local ports) at the simulator
  // over TLS, without a proxy, and loads the settings.
  void UseSimForBothServers(int pop3Local, int smtpLocal);
  // Waits until the server has no bridge left (all sessions recorded).
  bool WaitSessionsRecorded(int64_t expectedToClientAtLeast = 0);
  std::string Log() const { return ReadFileText(logPath_); }
  std::string Path(const std::string& name) const { return dir_.Path() + name; }
  TTrafficCounters Totals(int kind) { return store_->GetStatistics(kind); }

  TTestDir dir_;
  std::string logPath_;
  std::unique_ptr<TStorageManager> store_;
  std::unique_ptr<TProxyServerThread> server_;
  TSimPeer sim_;
};

// The job pool and a main thread that a test drives (RunUntil), for the
// settings test and the pair of servers.
class TThreadSystemScope {
 public:
  TThreadSystemScope() : main_(new TPlainMainThread()) { InitThreadSystem(TRefPtr<IMainThread>(main_.get())); }
  ~TThreadSystemScope() { DoneThreadSystem(); }
  TThreadSystemScope(const TThreadSystemScope&) = delete;
  TThreadSystemScope& operator=(const TThreadSystemScope&) = delete;
  TPlainMainThread* Main() { return main_.get(); }

 private:
  TRefPtr<TPlainMainThread> main_;
};

// curl's POP3 URL of the local server, for demo/demo.
std::string LocalPop3Url(int port, const std::string& path = "");
