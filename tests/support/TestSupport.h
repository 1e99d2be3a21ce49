// Helpers shared by every test program.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// A private temporary folder for one test: APPDATA, TEMP, HOME and the XDG
// folders point into it while the object lives, and it is removed afterwards.
class TTestDir {
 public:
  TTestDir();
  ~TTestDir();
  TTestDir(const TTestDir&) = delete;
  TTestDir& operator=(const TTestDir&) = delete;

  const std::string& Path() const { return path_; }  // with a trailing "/"

 private:
  std::string path_;
  std::string savedEnv_[7];
  bool hadEnv_[7] = {};
};

// Polls `done` every few milliseconds until it holds or `timeout` passes.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A loopback port nobody listens on right now (bound to port 0, then let
// go): for programs that must be told a port before they listen.
uint16_t FreeLoopbackPort();

// Sends all of `data` on a connected socket (no SIGPIPE); false when the peer is gone.
bool SendAllBytes(int fd, const std::string& data);
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);
// Folder of the built programs (bin/), from the test environment.
std::string BinDir();
// Root of the source tree, from the test environment.
std::string SourceDir();
