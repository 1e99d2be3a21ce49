// Stopping a check or a download ends its network waits at once, even when
// the server has accepted the connection and never answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "DownloadPackage.h"
#include "LogFile.h"
#include "UpdateInfo.h"
#include "support/TestSupport.h"
#include "support/UpdateSigner.h"

namespace {

// Listens on 127.0.0.1 (free port), takes connections and says nothing.
class TSilentServer {
 public:
  // Binds port 0 on the loopback so the kernel picks a free port, which getsockname reads back. On
  // any failure port_ stays 0, which SetUp rejects. The socket is non-blocking so Accepted can be
  // polled.
  TSilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~TSilentServer() {
    // Closes each held connection first, then the listener.
    for (int c : connections_) ::close(c);
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  // True once a client has connected.
  bool Accepted() {
    // With nothing pending, accept4 fails at once on the non-blocking socket. Accepted connections
    // are kept open and never written to, so the client waits for an answer that never comes.
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) connections_.push_back(c);
    return !connections_.empty();
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> connections_;
};

class StopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    OpenLogAt(dir_.Path() + "Tavrin.log");
    ASSERT_NE(server_.Port(), 0);
  }
  void TearDown() override { CloseLog(); }
  TTestDir dir_;
  TSilentServer server_;
};

TEST_F(StopTest, StoppedDownloadEnds) {
  TDownloadSetting setting;
  setting.proxy.SettingType = PROXY_SETTING_NONE;
  setting.timeoutMs = 600000;  // only the stop can end the wait
  // A publisher key is needed because a download without one fails before connecting, and this
  // test needs the connection to be made.
  static const TUpdateSigner publisher;
  setting.publicKeyPem = publisher.PublicPem();
  std::string target = dir_.Path() + "UpdateAssistant.tmp";
  TDownloadFileThread thread("http://127.0.0.1:" + std::to_string(server_.Port()) + "/p.bin", target, setting);
  thread.Start();
  // Once the server holds the connection, the thread is known to be waiting on the network, which
  // is the wait Stop must end.
  ASSERT_TRUE(WaitFor([&] { return server_.Accepted(); }));
  EXPECT_FALSE(thread.IsFinished());
  thread.Stop();
  EXPECT_TRUE(WaitFor([&] { return thread.IsFinished(); }));
  EXPECT_FALSE(thread.Succeeded());
  // A stopped download leaves no target file.
  EXPECT_FALSE(FileExists(target));
}

TEST_F(StopTest, CancelledCheckEnds) {
  // The check's state is shared between tests, so it is reset both before and after.
  ResetUpdateCheck();
  TUpdateServerSetting server;
  server.host = "127.0.0.1:" + std::to_string(server_.Port());
  server.proxy.SettingType = PROXY_SETTING_NONE;
  server.timeoutMs = 600000;
  TUpdateInfo copy;
  // StartUpdateCheck fills copy with the current state; just after starting, the check is not
  // done.
  StartUpdateCheck(kUpdateRequestUser, server, copy);
  EXPECT_FALSE(copy.done);
  ASSERT_TRUE(WaitFor([&] { return server_.Accepted(); }));
  CancelUpdateCheck();
  // Calling StartUpdateCheck again is how the test reads the state into copy. With a silent server
  // and a ten-minute time-out, done can only come from the cancel.
  EXPECT_TRUE(WaitFor([&] {
    StartUpdateCheck(kUpdateRequestUser, server, copy);
    return copy.done;
  }));
  // A cancelled check yields no valid answer.
  EXPECT_FALSE(copy.valid);
  WaitUpdateCheck();
  ResetUpdateCheck();
}

}  // namespace
