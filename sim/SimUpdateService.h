// The simulator's update server and usage-report host.
//
// The update server answers CheckForUpdate documents with an UpdateNotify
// built from a release description (a JSON file, or "nothing new" without
// one), its integrity Key computed the way the client checks it, and serves
// the release's package with a signed manifest beside it (the package
// address plus ".sig": product, version, size and SHA-256 of the package,
// Ed25519-signed with a key the simulator generates once per state folder).
// Switches of the release file make it a hostile server for tests. SetupNotify documents posted to the same address are
// recorded. The usage-report host records every report it receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "SimHttpServer.h"

namespace sim {

// What the update server offers, read from the release file.
struct TSimRelease {
  int status = 0;              // 0: nothing new
  std::string newVersion;      // offered only to clients with an older Version
  std::string newBuildNumber;
  std::string description;     // as sent: "\r\n" written as backslash-r-backslash-n
  std::string packagePage;
  std::string package;         // the package bytes
  std::string packageFault;    // "", "tampered", "unsigned", "cut", "oversized"
  int redirects = 0;           // checks answered with 302 to this server before the real answer
  bool badKey = false;         // the answer's Key does not match
  bool offerToAll = false;     // offer newVersion whatever version the client runs
  std::string signedVersion;   // the version the manifest names (default: newVersion)
  int dripCheckMs = 0;         // > 0: the check's answer goes out one byte per this many ms
  int dripPackageMs = 0;       // > 0: the package likewise
};

// Reads a release file (see sim/README.md); relative package paths are
// taken from the file's folder. False with `error` when it does not parse.
bool LoadSimRelease(const std::string& path, TSimRelease& release, std::string& error);

// The 32-bit ELF hash over `bytes` taken as signed 8-bit values (the
// simulator's own copy, an independent oracle for the client's).
uint32_t SimElfHash(const std::string& bytes);
// The UpdateNotify answer text with its Key.
std::string BuildUpdateNotify(const std::string& clientVersion, const TSimRelease& release,
                              const std::string& packageUrl);
// -1, 0 or 1 as dotted version `a` is older, equal or newer than `b`.
int CompareVersions(const std::string& a, const std::string& b);

// Paths of the publisher key pair under the state folder.
std::string UpdatePublicKeyPath(const std::string& stateDir);
// Creates the Ed25519 key pair when missing or unreadable. False on failure.
bool EnsureUpdateSigningKey(const std::string& stateDir);
// Signs `bytes` with the state folder's key; empty on failure.
std::string SignWithUpdateKey(const std::string& stateDir, const std::string& bytes);
// The manifest lines for `package` as `version` of Tavrin (without signature).
std::string SimManifestBody(const std::string& version, const std::string& package);
// The manifest lines followed by "Signature: " and the Base64 of `signature`.
std::string SimSignedManifest(const std::string& body, const std::string& signature);

class TSimUpdateService {
 public:
  // `releaseFile` empty: nothing new is offered. The file is read again
  // for every request, so tests can change the release while it runs.
  TSimUpdateService(std::string stateDir, std::string releaseFile);

  // Must be called once the server's port is known: the address clients
  // reach it under ("127.0.0.1:<port>").
  void SetOwnHost(const std::string& host) { ownHost_ = host; }
  void Handle(const THttpRequest& request, THttpResponse& response);

 private:
  TSimRelease CurrentRelease();
  void HandleCheck(const THttpRequest& request, THttpResponse& response);
  void HandlePackage(const THttpRequest& request, THttpResponse& response, bool signature);

  std::string stateDir_;
  std::string releaseFile_;
  std::string ownHost_;
  std::mutex lock_;
  int redirectsServed_ = 0;  // guarded by lock_
  std::atomic<int> checkSequence_{0};
  std::atomic<int> setupSequence_{0};
};

class TSimReportService {
 public:
  explicit TSimReportService(std::string stateDir) : stateDir_(std::move(stateDir)) {}
  void Handle(const THttpRequest& request, THttpResponse& response);

 private:
  std::string stateDir_;
  std::atomic<int> sequence_{0};
};

}  // namespace sim
