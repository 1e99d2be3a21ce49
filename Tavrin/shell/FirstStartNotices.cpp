// The once-only notices of a first start.
#include "FirstStartNotices.h"

#include <initializer_list>

#include "Language.h"
#include "StorageManager.h"
#include "KeyValueList.h"

namespace {
// Language-file section the notice texts are read from.
const char* const kSection = "TMainForm";

// Puts the values in place of the text's "%s" marks, in order. The text
// comes from a file, so it is never used as a printf format.
std::string Fill(const std::string& text, std::initializer_list<std::string> values) {
  std::string out;
  size_t from = 0;
  // Values without a matching mark are dropped, and marks without a value stay literal. For "%s on
  // %s" with {"a", "110", "25"}, the result is "a on 110".
  for (const std::string& value : values) {
    size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    out += text.substr(from, at - from) + value;
    from = at + 2;
  }
  return out + text.substr(from);
}
}  // namespace

std::vector<std::string> MailProgramNames(const std::string& setting) {
  std::vector<std::string> names;
  std::vector<std::string> seen;
  size_t from = 0;
  // The `<=` also visits an empty field after a trailing ';'; that field is then skipped. For
  // "Mail.EXE; mail;" the result is just "Mail".
  while (from <= setting.size()) {
    size_t end = setting.find(';', from);
    if (end == std::string::npos) end = setting.size();
    std::string name = TrimText(setting.substr(from, end - from));
    from = end + 1;
    std::string lower = AsciiLower(name);
    // Needs more than four characters, so a name that is only ".exe" is kept as it is.
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".exe") == 0) {
      name.resize(name.size() - 4);
      lower.resize(lower.size() - 4);
    }
    if (name.empty()) continue;
    bool known = false;
    // Compared in lower case, so the first spelling of a name is the one kept.
    for (const std::string& s : seen) known = known || s == lower;
    if (known) continue;
    seen.push_back(lower);
    names.push_back(name);
  }
  return names;
}

bool MailProgramNoticeDue(TStorageManager& store, bool mailProgramRunning) {
  if (mailProgramRunning || store.GetNoticeShown(kMailProgramNotice)) return false;
  for (int protocol : {kProtocolEsmtp, kProtocolPop3})
    if (store.GetStatistics(protocol).FromClient > 0) return false;
  return true;
}

std::string MailProgramNoticeTitle() { return GetLangText(kSection, "NeedMailProgramTitle"); }

std::string MailProgramNoticeMessage(const std::vector<std::string>& programs, int pop3Port, int smtpPort) {
  std::string list;
  // Names are joined with ", " and no separator comes before the first.
  for (const std::string& name : programs) list += (list.empty() ? "" : ", ") + name;
  return Fill(GetLangText(kSection, "NeedMailProgram"), {list, std::to_string(pop3Port), std::to_string(smtpPort)});
}

std::string UsageReportNoticeTitle() { return GetLangText(kSection, "UsageReportNoticeTitle"); }
std::string UsageReportNoticeMessage() { return GetLangText(kSection, "UsageReportNotice"); }
