/*
 * Reads failure switches from key=value text and keeps the switches in force in step with a
 * control file. ParseSwitchLine applies one line on top of an existing TSimSwitches and hands
 * fail-sync-page values to ParsePageFault. TSimControl::Current rebuilds the result from the
 * command-line base whenever the file's bytes differ from the last read. The rebuild happens under
 * a mutex, so concurrent callers share one cached result.
 */
#include "SimControl.h"

#include <fstream>
#include <sstream>

#include "LogFile.h"

namespace sim {

namespace {

// Strips spaces, tabs and line ends from both sides; all-blank text gives "".
std::string Trim(const std::string& s) {
  size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// True only when stoi used the whole text: "12" gives 12, while "12x" is false even though out was
// already set to 12. stoi's exceptions (no digits, out of int range) also give false.
bool ParseNumber(const std::string& text, int& out) {
  try {
    size_t used = 0;
    out = std::stoi(text, &used);
    return used == text.size();
  } catch (...) {
    return false;
  }
}

}  // namespace

// "0" resets fault to its defaults (page 0, off) without needing a colon. Otherwise "N:KIND" with
// N >= 1: "3:hang" sets hang, "2:status=8" sets collectionStatus 8 and "4:503" sets httpStatus
// 503. The other kinds are zeroed, so only one is set. HTTP codes must lie in 100..599 and
// statuses must be positive.
bool ParsePageFault(const std::string& text, TPageFault& fault) {
  size_t colon = text.find(':');
  if (text == "0") {
    fault = TPageFault{};
    return true;
  }
  if (colon == std::string::npos || !ParseNumber(Trim(text.substr(0, colon)), fault.page) || fault.page < 1)
    return false;
  std::string kind = Trim(text.substr(colon + 1));
  fault.hang = kind == "hang";
  fault.httpStatus = 0;
  fault.collectionStatus = 0;
  if (fault.hang) return true;
  if (kind.rfind("status=", 0) == 0) return ParseNumber(kind.substr(7), fault.collectionStatus) && fault.collectionStatus > 0;
  return ParseNumber(kind, fault.httpStatus) && fault.httpStatus >= 100 && fault.httpStatus <= 599;
}

// An empty list matches every command. Otherwise each comma item is trimmed and compared exactly,
// so "Sync, FolderSync" matches "FolderSync" but not "sync".
bool TSimSwitches::AppliesTo(const std::string& command) const {
  if (commands.empty()) return true;
  std::stringstream list(commands);
  std::string item;
  while (std::getline(list, item, ',')) {
    if (Trim(item) == command) return true;
  }
  return false;
}

// Everything from the first '#' is dropped. A key with no '=' takes the value "1", so a bare
// "hang" line turns hang on. Switches the line does not name keep their values, and error is
// written only on false.
bool ParseSwitchLine(const std::string& rawLine, TSimSwitches& switches, std::string& error) {
  std::string line = Trim(rawLine.substr(0, rawLine.find('#')));
  if (line.empty()) return true;
  size_t eq = line.find('=');
  std::string key = Trim(line.substr(0, eq));
  std::string value = eq == std::string::npos ? "1" : Trim(line.substr(eq + 1));
  int number = 0;
  if (key == "commands") {
    switches.commands = value;
    return true;
  }
  if (key == "fail-sync-page") {
    TPageFault fault;
    if (!ParsePageFault(value, fault)) {
      error = "switch \"fail-sync-page\": \"" + value + "\" is not N:STATUS, N:hang or N:status=S";
      return false;
    }
    // "0" is stored as "", which Any() reads as off.
    switches.failSyncPage = value == "0" ? "" : value;
    return true;
  }
  if (!ParseNumber(value, number)) {
    error = "switch \"" + key + "\": \"" + value + "\" is not a number";
    return false;
  }
  // Each key below takes an integer, which was checked before the key is matched; hang,
  // folder-reset and empty-answers are on for any non-zero value.
  if (key == "http-status")
    switches.httpStatus = number;
  else if (key == "sync-status")
    switches.topStatus = number;
  else if (key == "collection-status")
    switches.collectionStatus = number;
  else if (key == "garbage")
    switches.garbage = number;
  else if (key == "hang")
    switches.hang = number != 0;
  else if (key == "folder-reset")
    switches.folderReset = number != 0;
  else if (key == "prime-items")
    switches.primeItems = number;
  else if (key == "provision")
    switches.provision = number;
  else if (key == "empty-answers")
    switches.emptyAnswers = number != 0;
  else if (key == "unavailable")
    switches.unavailable = number;
  else if (key == "retry-after")
    switches.retryAfter = number;
  else if (key == "moved")
    switches.moved = number;
  else if (key == "expire-keys")
    switches.expireKeys = number;
  else {
    error = "unknown switch \"" + key + "\"";
    return false;
  }
  return true;
}

// current_ starts as the command-line switches, so Current has a result before the file is read.
// fileText_ starts empty.
TSimControl::TSimControl(const std::string& controlFile, const TSimSwitches& fromCommandLine)
    : controlFile_(controlFile), base_(fromCommandLine), current_(fromCommandLine) {}

TSimSwitches TSimControl::Current() {
  std::lock_guard<std::mutex> guard(lock_);
  // Read every time: a rewrite within one file-time tick keeps size and
  // time, and the file is a few bytes.
  std::ifstream in(controlFile_, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  // Unchanged bytes return the cached switches without parsing or logging again.
  if (in && text.str() == fileText_) return current_;
  // A missing file counts as empty text, so removing it falls back to the command-line switches.
  // Removal is logged once, because fileText_ then becomes empty.
  if (!in && !fileText_.empty()) LogInfo("Control file " + controlFile_ + " removed");
  fileText_ = in ? text.str() : "";
  // Always rebuilt from base_, so deleting a line from the file undoes its switch. Bad lines are
  // logged and skipped while the rest still apply: "hang=x" followed by "garbage=1" leaves garbage
  // at 1.
  TSimSwitches next = base_;
  std::istringstream lines(fileText_);
  std::string line, error;
  while (std::getline(lines, line)) {
    if (!ParseSwitchLine(line, next, error)) LogWarn("Control file " + controlFile_ + ": " + error);
  }
  if (in) LogInfo("Control file " + controlFile_ + " read");
  current_ = next;
  return current_;
}

}  // namespace sim
