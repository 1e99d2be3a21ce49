// A loopback server that plays written conversations and checks every byte
// its client sends. One script per accepted connection, in the order of
// acceptance; each step is one string:
//   "S: text"  the peer sends text + CR LF
//   "S= bytes" the peer sends the bytes as they are (no line end added)
//   "C: text"  the next bytes from the client must be exactly text + CR LF
//   "W: ms"    the peer waits that long before the next step (a slow server)
//   "E:"       the client must close now, without sending anything more
//   "X:"       the peer closes now
// After the last step the peer waits for the client to close; anything the
// client sends then is a mismatch too. A mismatch ends that connection.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TTranscriptPeer {
 public:
  using TScript = std::vector<std::string>;

  explicit TTranscriptPeer(std::vector<TScript> scripts);
  ~TTranscriptPeer();
  TTranscriptPeer(const TTranscriptPeer&) = delete;
  TTranscriptPeer& operator=(const TTranscriptPeer&) = delete;

  // The loopback port it listens on (chosen by the system).
  int Port() const { return port_; }
  // Waits until every script has run to its end and its connection closed.
  bool WaitDone(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Every difference between a script and what the client did, one text
  // each ("connection 2, step 5: expected ..."); empty when all matched.
  std::vector<std::string> Mismatches() const;

 private:
  void AcceptLoop();
  void Play(size_t index, int fd);
  void Mismatch(size_t index, size_t step, const std::string& text);

  std::vector<TScript> scripts_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> finished_{0};
  mutable std::mutex lock_;
  std::vector<std::string> mismatches_;
  std::vector<std::thread> sessions_;
  std::thread acceptThread_;
};

// The mismatches joined, one a line, for a test's failure message.
std::string Describe(const std::vector<std::string>& mismatches);
