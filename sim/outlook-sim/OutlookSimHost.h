// outlook-sim's interpreter: builds a simulated mail program from a script,
// loads the registered plug-ins into it as the mail program does (the add-in
// key in the machine hive, ProgID -> class -> library) and drives both,
// printing what happened in a stable line format (see sim/README.md).
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "SimOutlook.h"

namespace outlook_sim {

// Splits a script line into words: blanks separate, double quotes group
// (with \" \\ \r \n \t escapes); "#" starts a comment outside quotes.
std::vector<std::string> SplitScriptLine(const std::string& line);
// UTF-8 text with "\uXXXX" escapes as raw UTF-16 code units (unpaired
// surrogates included), as a MAPI string property may hold them.
std::u16string ScriptTextToUtf16(const std::string& text);
// Runs DllRegisterServer of the library at `path`.
int RegisterLibrary(const std::string& path, std::ostream& out);

class TOutlookSimHost {
 public:
  explicit TOutlookSimHost(std::ostream& out);
  ~TOutlookSimHost();
  // Runs one line; false (after an "error ..." line) when it failed.
  bool Run(const std::string& line);
  // Runs every line; answers the number of failed lines.
  int RunScript(std::istream& in);

 private:
  struct TPlugIn {
    std::string progId;
    TRefPtr<olk::IDTExtensibility2> connection;
  };
  bool Dispatch(const std::vector<std::string>& words);
  bool NeedOutlook();
  bool Connect();
  bool Disconnect();
  bool AddMail(const std::vector<std::string>& words);
  bool ClickControl(const std::string& caption);
  bool Ribbon(const std::vector<std::string>& words);
  bool Press(const std::vector<std::string>& words, bool word);
  bool WordEnvelope();
  void PrintRecipients(olk::TSimMailItem& item);
  void PrintLog();
  void Flush();
  olk::TSimExplorer* Explorer();

  std::ostream& out_;
  std::unique_ptr<olk::TSimOutlook> sim_;
  std::vector<TPlugIn> plugIns_;
  size_t journalShown_ = 0;
  size_t logShown_ = 0;
  TWindowHandle envelope_ = 0;
};

}  // namespace outlook_sim
