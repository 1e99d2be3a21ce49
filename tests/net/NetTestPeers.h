// Loopback peers for the socket and proxy tests: a scripted TCP server,
// real proxy and TLS servers started as child processes with private
// configuration, and a small certificate authority.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

using namespace std::chrono_literals;

// A listening socket on the loopback address of `family` at a free port.
int ListenLoopback(int family, uint16_t& port);
bool SendAll(int fd, const std::string& bytes);
// Exactly `count` bytes, or fewer when the peer closes or the time runs out.
std::string ReadExactly(int fd, size_t count, std::chrono::milliseconds timeout = 5s);
// Bytes up to and including `terminator` (or what came before a close or
// the time-out).
std::string ReadUntil(int fd, const std::string& terminator, std::chrono::milliseconds timeout = 5s);

// A TCP server on 127.0.0.1 that runs `script` on each accepted connection
// (one at a time, on its own thread) and closes it afterwards.
class TScriptedPeer {
 public:
  using TScript = std::function<void(int fd)>;
  explicit TScriptedPeer(TScript script, int family = 2 /* AF_INET */);
  ~TScriptedPeer();
  TScriptedPeer(const TScriptedPeer&) = delete;
  TScriptedPeer& operator=(const TScriptedPeer&) = delete;

  uint16_t Port() const { return port_; }
  int Accepted() const { return accepted_.load(); }

 private:
  void Run();

  TScript script_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Full path of an installed program ("danted", "tinyproxy", "openssl"),
// empty when it is not installed.
std::string FindProgram(const std::string& name);

// A child process with its output in a log file; stopped (TERM, then KILL)
// when the object goes.
class TPeerProcess {
 public:
  TPeerProcess() = default;
  ~TPeerProcess() { Stop(); }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& logFile);
  void Stop();
  bool Running();
  int Pid() const { return pid_; }

 private:
  int pid_ = -1;
};

// Connects to 127.0.0.1:`port` until it answers or the time runs out.
bool WaitForListening(uint16_t port, std::chrono::milliseconds timeout = 10s);

// Real peers on free loopback ports with private configuration in `dir`
// (which ends in "/"); each returns false with `why` set when the program is
// missing or does not come up. The process runs until `process` goes.
// danted: SOCKS4 and SOCKS5 without authentication, or with
// `usernameAuth` SOCKS5 with a system user's name and password only.
bool StartDante(TPeerProcess& process, const std::string& dir, bool usernameAuth, uint16_t& port, std::string& why);
// tinyproxy as CONNECT proxy; with a user name it asks for Basic
// authorisation. With `connectPorts` it opens tunnels to those ports only
// (Debian's configuration allows 443 and 563), else to any port.
bool StartTinyproxy(TPeerProcess& process, const std::string& dir, const std::string& user,
                    const std::string& password, uint16_t& port, std::string& why,
                    const std::vector<int>& connectPorts = {});
// The CONNECT ports of Debian's tinyproxy configuration.
inline const std::vector<int> kDebianTinyproxyConnectPorts = {443, 563};
// openssl s_server sending back every line reversed.
bool StartTlsServer(TPeerProcess& process, const std::string& dir, const std::string& cert, const std::string& key,
                    uint16_t& port, std::string& why);

// A system user for a proxy that checks system accounts, under a random
// name with a random password, removed again (with its group) when the
// object goes, so that no account outlives the test.
class TTemporarySystemUser {
 public:
  TTemporarySystemUser();
  ~TTemporarySystemUser();
  TTemporarySystemUser(const TTemporarySystemUser&) = delete;
  TTemporarySystemUser& operator=(const TTemporarySystemUser&) = delete;

  // False when the user could not be made (the tests then fail).
  bool Ok() const { return ok_; }
  const std::string& Name() const { return name_; }
  const std::string& Password() const { return password_; }

 private:
  std::string name_, password_;
  bool ok_ = false;
};

// Certificates made for one test run (PEM files in `dir`).
struct TTestPki {
  std::string CaCert;
  std::string GoodCert, GoodKey;            // localhost and 127.0.0.1, signed by the CA
  std::string OtherHostCert, OtherHostKey;  // other.example, signed by the CA
  std::string SelfSignedCert, SelfSignedKey;  // localhost, signed by itself
  std::string ExpiredCert, ExpiredKey;      // localhost, signed by the CA, expired yesterday
};
bool MakeTestPki(const std::string& dir, TTestPki& pki);

}  // namespace nettest
