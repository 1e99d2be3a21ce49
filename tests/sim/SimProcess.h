// Drives bin/zentra-sim as a real process and talks to its ActiveSync host
// with curl, posting WBXML made with libwbxml.
#pragma once

#include <sys/types.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

struct TRunResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// The zentra-sim program under test.
std::string SimProgram();

// Runs a program (no shell) and waits for it; output is captured.
TRunResult RunProgram(const std::vector<std::string>& argv);

// One running zentra-sim with its own state folder.
class TSimProcess {
 public:
  TSimProcess() = default;
  ~TSimProcess();
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;

  // Starts zentra-sim --state stateDir plus `extraArgs` and waits (with a
  // deadline) for "zentra-sim ready"; then reads endpoints.ini.
  bool Start(const std::string& stateDir, const std::vector<std::string>& extraArgs = {});
  // SIGTERM and wait; returns the exit status (-1 when it had to be killed).
  int Stop();

  const std::string& StateDir() const { return stateDir_; }
  const std::string& ActiveSyncHost() const { return activeSyncHost_; }  // "127.0.0.1:port"
  const std::string& CaFile() const { return caFile_; }
  const std::string& Output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string stateDir_, activeSyncHost_, caFile_, output_;
};

// One value of an INI file ("" when absent).
std::string IniValue(const std::string& path, const std::string& section, const std::string& key);

struct TAsAnswer {
  int curlExit = -1;
  int httpCode = 0;
  std::string body;  // raw answer bytes
  bool decoded = false;
  std::string xml;
  pugi::xml_document doc;
};

// An ActiveSync device talking to the simulator through curl.
class TAsDevice {
 public:
  TAsDevice(const TSimProcess& sim, std::string workDir, std::string user, std::string password,
            std::string deviceId = "dev1")
      : sim_(sim), workDir_(std::move(workDir)), user_(std::move(user)), password_(std::move(password)),
        deviceId_(std::move(deviceId)) {}

  // Posts `xml` (encoded to WBXML) as command `cmd`; extra curl arguments
  // come before the URL. The answer is decoded when it is WBXML.
  void Post(const std::string& cmd, const std::string& xml, TAsAnswer& answer,
            const std::vector<std::string>& extraCurlArgs = {}, bool useCa = true);

  std::string FolderSyncXml() const;
  // A Sync request for one collection.
  static std::string SyncXml(const std::string& syncKey, const std::string& collectionId, int windowSize = 100,
                             const std::string& commands = "");

 private:
  const TSimProcess& sim_;
  std::string workDir_, user_, password_, deviceId_;
  int sequence_ = 0;
};
