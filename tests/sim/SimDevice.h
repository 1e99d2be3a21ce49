// Talks to a running zentra-sim's ActiveSync host with curl, posting WBXML
// made with libwbxml; the simulator itself runs under support/SimProcess.h.
#pragma once

#include <sys/types.h>

#include <pugixml.hpp>
#include <string>
#include <vector>

#include "support/SimProcess.h"

struct TRunResult {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// Runs a program (no shell) and waits for it; output is captured.
TRunResult RunProgram(const std::vector<std::string>& argv);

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
