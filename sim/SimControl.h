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
  // "folder-reset": a FolderSync with SyncKey 0 voids every sync key the
  // device holds (later Syncs with them answer Status 3), as servers that
  // follow the protocol to the letter do.
  bool folderReset = false;
  // Behaviours of real servers:
  int primeItems = 0;     // "prime-items": the priming answer (key 0) carries the first window of items,
                          // when the request has GetChanges (1) or always (2)
  int provision = 0;      // "provision": requests without the device's policy key are refused with
                          // HTTP 449 (1) or with Status 142/144 in the answer (2) until it provisions
  bool emptyAnswers = false;  // "empty-answers": a Sync with nothing to send is answered 200 with no body
  int unavailable = 0;    // "unavailable": N answers of 503 with Retry-After in a row, then one served
  int retryAfter = 1;     // "retry-after": the seconds those 503 answers ask for
  int moved = 0;          // "moved": 451 with X-MS-Location naming "localhost" (1), or naming the
                          // address the request came to, for ever (2)
  int expireKeys = 0;     // "expire-keys": every sync key issued so far is forgotten once, whenever
                          // the value changes to a new non-zero one
  std::string commands;      // "commands": comma list the switches apply to; empty = every command
  // "fail-sync-page": "N:KIND" fails, once, the N-th data request (key not 0)
  // of a Sync collection; KIND is an HTTP status ("500"), "hang" or
  // "status=S" (the collection answers Status S). Empty: off.
  std::string failSyncPage;

  // True when the switches apply to this command.
  bool AppliesTo(const std::string& command) const;
  bool Any() const {
    return httpStatus || topStatus || collectionStatus || garbage || hang || folderReset || primeItems ||
           provision || emptyAnswers || unavailable || moved || expireKeys || !failSyncPage.empty();
  }
};

// One "fail-sync-page" switch, read.
struct TPageFault {
  int page = 0;              // the data request of a collection that fails (from 1)
  int httpStatus = 0;        // answered with this HTTP status and no body
  bool hang = false;         // read and never answered
  int collectionStatus = 0;  // the collection answers this Status and no data
};
// "N:500", "N:hang", "N:status=3"; "0" turns it off. False for anything else.
bool ParsePageFault(const std::string& text, TPageFault& fault);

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
