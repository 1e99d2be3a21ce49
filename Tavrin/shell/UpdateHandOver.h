// Hand-over to a downloaded installer at start-up. The live update leaves
// "UpdateAssistant.tmp" (and its signature "UpdateAssistant.tmp.sig") in the
// data folder; before anything else starts, the user is asked whether to
// install it now.
#pragma once

#include <functional>
#include <string>

#include "DownloadPackage.h"
#include "MessageBoxes.h"

enum class THandOverResult {
  StartNormally,  // no package, or the user or the check declined it
  Ended,          // the installer runs; the tray program must end
};

// Starts the installer detached; false when it could not be started.
using TInstallerLauncher = std::function<bool(const std::string& path)>;

// Asks about a pending package in `dataDir` (with trailing "/"):
//  Yes: the package must carry a valid signature by `publicKeyPem`; without
//       one it is deleted and the program starts normally. With one it
//       replaces "UpdateAssistant.exe", is made executable and launched, and
//       the program ends (or starts normally when the launch fails).
//  Cancel: the package is deleted; No: it stays for the next start.
THandOverResult RunUpdateHandOver(const std::string& dataDir, const std::string& publicKeyPem, IMessageBoxes& boxes,
                                  const TInstallerLauncher& launch);

// Runs the program at `path` in a process of its own that outlives us.
bool LaunchInstallerDetached(const std::string& path);
