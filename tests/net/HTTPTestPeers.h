// Peers for the HTTP stack's tests: a connected loopback TCP pair, a
// scripted HTTP server on 127.0.0.1 (port 0) that records what it received,
// and a child process (python3 -m http.server, openssl s_server) whose
// announced port is read from its output.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A connected TCP pair over 127.0.0.1; false when the system refuses.
bool MakeLoopbackPair(int& clientFd, int& serverFd);
// Writes all bytes to a descriptor; false on failure.
bool WriteAll(int fd, const std::string& bytes);
// Reads until `count` bytes arrived, the peer closed or `timeout` passed.
std::string ReadSome(int fd, size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Accepts connections one after another on 127.0.0.1 and answers each with
// the bytes `reply` gives for the request it read (head plus a body of
// Content-Length bytes), then closes the connection.
class TScriptedHttpServer {
 public:
  using TReply = std::function<std::string(const std::string& request)>;
  explicit TScriptedHttpServer(TReply reply);
  ~TScriptedHttpServer();
  TScriptedHttpServer(const TScriptedHttpServer&) = delete;
  TScriptedHttpServer& operator=(const TScriptedHttpServer&) = delete;

  uint16_t Port() const { return port_; }
  // Raw bytes of every request received so far, one per connection.
  std::vector<std::string> Requests();
  int Connections() const { return connections_.load(); }

 private:
  void Run();

  TReply reply_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex lock_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A child program whose stdout and stderr are read for a line telling its port.
class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Starts `argv` in `workDir`; false when it cannot be started.
  bool Start(const std::vector<std::string>& argv, const std::string& workDir);
  // Reads output until `marker` is seen and returns the number that follows it (0 on time-out).
  int WaitForNumberAfter(const std::string& marker, std::chrono::milliseconds timeout = std::chrono::seconds(15));
  const std::string& Output() const { return output_; }
  void Stop();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string output_;
};

// True when a program of that name is on the PATH.
bool HaveProgram(const std::string& name);
