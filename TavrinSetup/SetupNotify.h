// The setup reporter's pieces: the machine id from a network adapter's
// hardware address, the SetupNotify notice to the update server, and the
// removal of the reporter's own file after an uninstall.
#pragma once

#include <string>

// Where the kernel lists network adapters.
constexpr const char* kSysClassNet = "/sys/class/net";

// The hardware address of the machine's first physical adapter (one with a
// "device" entry under `sysClassNet`), or of its first adapter when none is
// physical, adapters taken in interface-index order, loopback left out: its
// first six bytes, each in upper-case hexadecimal without padding. Empty
// without adapters.
std::string GetMacUserId(const std::string& sysClassNet = kSysClassNet);

// The notice text for `version`, `action` ("INSTALL"/"UNINSTALL") and
// `userId`, each escaped for XML: a version argument can never add elements.
std::string BuildSetupNotify(const std::string& version, const std::string& action, const std::string& userId);

// The whole exchange of a notice ends within this.
constexpr int kSetupNotifyDeadlineMs = 60000;

// Posts the notice to the update server (`updateHost`: "host" or
// "host:port"), following redirects on the same host only, through the
// system's proxy for it, within `deadlineMs`. True when an answer came back;
// the answer itself is ignored. Blocks.
bool SendSetupNotify(const std::string& updateHost, const std::string& version, const std::string& action,
                     const std::string& sysClassNet = kSysClassNet, int deadlineMs = kSetupNotifyDeadlineMs);

// Whether the settings file at `iniPath` lets reports go out: "DataCollect"
// "SendReport" is not "0" (the switch of the usage report covers the notice).
bool ReportsAllowed(const std::string& iniPath);

// Writes "postsetup.sh" into `folder` (removing `programPath`, then itself)
// and starts it detached. False when it could not be written or started.
bool DeleteSelf(const std::string& programPath, const std::string& folder);

// The program's run: the notice for "INSTALL" or "UNINSTALL" (with a
// version, unless reports are switched off), then after "UNINSTALL" the
// self-removal. Anything else does
// nothing. Returns the exit code (always 0: errors are swallowed).
int RunSetupReporter(int argc, char** argv);
