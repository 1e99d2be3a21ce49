// One copy of the tray program per user. The first copy holds a lock file and
// listens on a Unix-domain socket, both named "Zentra-SingleApp", in
// $XDG_RUNTIME_DIR (or the per-user temporary folder). A second copy finds the
// lock taken, connects, says "second instance" and ends.
//
// The lock decides who is first, not the socket: the kernel drops it when a
// copy dies, so a socket file left by a crashed copy never blocks a new one.
#pragma once

#include <string>
#include <vector>

constexpr const char* kSingleInstanceName = "Zentra-SingleApp";
constexpr const char* kSecondInstanceMessage = "second instance";

enum class TInstanceRole {
  First,   // we hold the lock and listen
  Second,  // another copy runs; it has been told
  Failed,  // neither: no lock file or socket could be made
};

class TSingleInstance {
 public:
  // `folder` defaults to $XDG_RUNTIME_DIR, else the temporary folder.
  explicit TSingleInstance(const std::string& folder = {});
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // Becomes the first copy or tells the running one; see TInstanceRole.
  // A second copy retries its message for up to `notifyTimeoutMs` while the
  // first is still setting up its socket.
  TInstanceRole Claim(int notifyTimeoutMs = 3000);

  // The listening socket (non-blocking) of the first copy, for the caller's
  // event loop to watch; -1 otherwise.
  int ListenFd() const { return listenFd_; }
  // Accepts every waiting connection of the same user and returns the
  // messages they sent (each read until the peer closes, at most 256 bytes,
  // waiting at most 1 s per peer). Never blocks on an empty backlog.
  std::vector<std::string> ReadMessages();

  std::string SocketPath() const { return folder_ + kSingleInstanceName; }
  std::string LockPath() const { return folder_ + kSingleInstanceName + std::string(".lock"); }

  // Connects to a running first copy and sends `message`; false when nobody listens.
  static bool SendMessage(const std::string& socketPath, const std::string& message);

 private:
  bool Listen();

  std::string folder_;
  int lockFd_ = -1;
  int listenFd_ = -1;
};
