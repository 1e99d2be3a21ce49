// Failure switches of the simulator: set from the command line (--fail
// KEY=VALUE) and from the control file DIR/control, which tests may write,
// change or remove at any time; the file's values win.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace sim {

struct TSimSwitches {
  int httpStatus = 0;        // "http-status": answer with this HTTP status and no body
  int topStatus = 0;         // "sync-status": Sync / FolderSync answers carry only this top-level Status
  int collectionStatus = 0;  // "collection-status": Sync collections carry this Status and no data
  int garbage = 0;           // "garbage": 200 with bytes that are not WBXML (1) or with
                             // WBXML whose entity code libwbxml cannot survive (2)
  bool hang = false;         // "hang": read the request, never answer
  std::string commands;      // "commands": comma list the switches apply to; empty = every command

  // True when the switches apply to this command.
  bool AppliesTo(const std::string& command) const;
  bool Any() const { return httpStatus || topStatus || collectionStatus || garbage || hang; }
};

// Reads "key=value" lines ("#" starts a comment) over `switches`. False with
// a message for an unknown key or a bad number.
bool ParseSwitchLine(const std::string& line, TSimSwitches& switches, std::string& error);

class TSimControl {
 public:
  TSimControl(const std::string& controlFile, const TSimSwitches& fromCommandLine);
  TSimControl(const TSimControl&) = delete;
  TSimControl& operator=(const TSimControl&) = delete;

  // The switches in force now; re-reads the control file when it changed.
  TSimSwitches Current();

 private:
  std::string controlFile_;
  TSimSwitches base_;
  std::mutex lock_;
  TSimSwitches current_;
  std::string fileText_;  // what current_ was read from
};

}  // namespace sim
