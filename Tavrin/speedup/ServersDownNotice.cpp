// Balloon texts for a speed-up outage.
#include "ServersDownNotice.h"

#include <initializer_list>

#include "Language.h"

namespace {
const char* const kSection = "TMainForm";
// Error texts can be long (a proxy's whole answer); a balloon shows about
// 255 characters in all.
constexpr size_t kMaxReasonLength = 80;

// Puts the values in place of the text's "%s" marks, in order. The text
// comes from a file, so it is never used as a printf format.
std::string Fill(const std::string& text, std::initializer_list<std::string> values) {
  std::string out;
  size_t from = 0;
  for (const std::string& value : values) {
    size_t at = text.find("%s", from);
    if (at == std::string::npos) break;
    out += text.substr(from, at - from) + value;
    from = at + 2;
  }
  return out + text.substr(from);
}

std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  if (line.size() > kMaxReasonLength) line = line.substr(0, kMaxReasonLength - 3) + "...";
  return line;
}
}  // namespace

std::string ServersDownTitle() { return GetLangText(kSection, "SpeedupDownTitle"); }

std::string ServersDownMessage(const TServersDownNotice& notice) {
  if (notice.Cause == TServersDownNotice::kPortTaken)
    return Fill(GetLangText(kSection, "SpeedupPortTaken"), {std::to_string(notice.Port)});
  const TSettingTestFailure& failure = notice.Failure;
  if (failure.ProxyRefused)
    return Fill(GetLangText(kSection, "SpeedupProxyRefused"), {failure.Proxy, failure.Server});
  return Fill(GetLangText(kSection, "SpeedupUnreachable"), {failure.Server, FirstLine(failure.Reason)});
}
