// Hand-over to a downloaded installer at start-up. The live update leaves
// "UpdateAssistant.tmp" (and its signed manifest "UpdateAssistant.tmp.sig")
// in the data folder; before anything else starts, the user is asked whether
// to install it now.
#pragma once

#include <functional>
#include <string>

#include "DownloadPackage.h"
#include "MessageBoxes.h"

enum class THandOverResult {
  StartNormally,  // no package, or the user or the check declined it
  Ended,          // the installer runs; the tray program must end
};

// What a package must satisfy: a manifest signed by `publicKeyPem` naming
// this product at a version newer than both `runningVersion` and
// `highestVersionSeen`.
struct THandOverTrust {
  std::string publicKeyPem;
  std::string runningVersion;
  std::string highestVersionSeen;
};

// Starts the installer held open as `fd` (the very file that was verified)
// in a process of its own; false when it could not be started.
using TInstallerLauncher = std::function<bool(int fd)>;

// Asks about a pending package in `dataDir` (with trailing "/"):
//  Yes: the data folder must be the user's own, closed to others (a looser
//       one is closed and its package dropped); the package is opened once,
//       without following links, and that descriptor must match a manifest
//       the trust accepts; then it is made executable and launched through
//       the same descriptor, package and manifest are removed, and the
//       program ends (or starts normally when the launch fails). Anything
//       refused is deleted and the program starts normally.
//  Cancel: the package is deleted; No: it stays for the next start.
THandOverResult RunUpdateHandOver(const std::string& dataDir, const THandOverTrust& trust, IMessageBoxes& boxes,
                                  const TInstallerLauncher& launch);

// Runs the program open as `fd` (as "UpdateAssistant.exe") in a new session
// that outlives us; true once it runs. The descriptor stays ours to close.
bool LaunchInstallerDetached(int fd);

// The highest version the settings file at `iniPath` records as seen
// ("LastUpdate"/"HighestVersion"), read without writing anything.
std::string ReadHighestVersionSeen(const std::string& iniPath);
