// The update check: the request the program posts with its version, the
// exchange with the update server, reading and checking its answer, and
// the one check thread per run whose answer every check window shows.
#pragma once

#include <cstdint>
#include <string>

#include "SettingTypes.h"
#include "UpdateNet.h"

// The last answer of the update server.
struct TUpdateInfo {
  std::string ProductName;
  std::string Version;
  std::string BuildNumber;
  int Status = 0;
  std::string NewVersion;
  std::string NewBuildNumber;
  std::string Description;
  std::string PackageURL;
  std::string PackagePage;
  std::string Key;
  bool valid = false;  // the answer passed ValidateUpdateResponse
  bool done = false;   // a check has finished
};

// Request types.
constexpr int kUpdateRequestAutomatic = 0;
constexpr int kUpdateRequestUser = 1;

// The server's answer to a check is small; anything larger is not one.
constexpr int64_t kMaxUpdateAnswerSize = 1024 * 1024;
// Redirects the check follows at most.
constexpr int kMaxUpdateRedirects = 14;

constexpr const char* kUpdateTarget = "/cgi-bin/vodovodaruz?f=xml";

// The whole exchange of a check, redirects included, ends within this.
constexpr int kUpdateCheckDeadlineMs = 60000;

// Where the check goes and how.
struct TUpdateServerSetting {
  std::string host;  // the UpdateHost setting: "host" or "host:port"
  TNetProxySetting proxy;
  int timeoutMs = 30000;                      // each network step
  int deadlineMs = kUpdateCheckDeadlineMs;    // the whole exchange
  // Redirects to another host are not followed (the setup notice's).
  bool sameHostRedirectsOnly = false;
  // The highest program version that ran here before: an offer must be
  // newer than it as well as newer than the running version.
  std::string highestVersionSeen;
};

// The CheckForUpdate document for `version` and `requestType`.
std::string BuildUpdateRequest(const std::string& version, int requestType);

// Posts `requestText` to the update server, following redirects (the
// answer's Location names the next host; the target stays). True with the
// body of the first answer that is not a redirect; false when nothing or
// no body came back, more than kMaxUpdateRedirects redirects came, a
// redirect leaves the host when `sameHostRedirectsOnly` is set, or the whole
// exchange outlasted its deadline. Blocks.
bool SendUpdateRequest(const TUpdateServerSetting& server, const std::string& requestText, std::string& answer,
                       std::string* error = nullptr);

// Reads the UpdateNotify children of `answer` into `info` (valid and done
// untouched). False when the text is not an XML document with that element,
// or Status is not a number.
bool ParseUpdateResponse(const std::string& answer, TUpdateInfo& info);

// The 32-bit ELF hash over `bytes`, each taken as a signed 8-bit value.
uint32_t ElfHashSigned(const std::string& bytes);

// True when `info.Key` is the hash of `answer` without its XML declaration
// and without its Key element. An integrity check only: anyone can compute
// it, so nothing is trusted because of it.
bool ValidateUpdateResponse(const std::string& answer, const TUpdateInfo& info);

// An offer (Status not 0) is taken only for a well-formed NewVersion newer
// than both the running version and the highest one seen before: a server
// or a man in the middle must not talk the program into an older release.
// True for answers that offer nothing. False with the reason otherwise.
bool UpdateOfferAcceptable(const TUpdateInfo& info, const std::string& runningVersion,
                           const std::string& highestVersionSeen, std::string* why = nullptr);

// `text` with every backslash-r-backslash-n written as a line break.
std::string DescriptionLines(const std::string& text);

// The whole check as the check thread runs it: request, send, parse,
// validate, judge the offer, with the log lines that go with each failure.
// Fills `info` and sets info.valid on success.
void RunUpdateCheck(const TUpdateServerSetting& server, const std::string& version, int requestType, TUpdateInfo& info);

// Copies the process-wide answer into `copy`; unless a check has finished
// already or one is running, starts the check thread for `requestType`.
// Called on the main thread.
void StartUpdateCheck(int requestType, const TUpdateServerSetting& server, TUpdateInfo& copy);
// Waits for a running check thread (program end, tests).
void WaitUpdateCheck();
// Ends a running check's network waits at once (program end).
void CancelUpdateCheck();
// Forgets the process-wide answer (tests): no check done, nothing valid.
void ResetUpdateCheck();
