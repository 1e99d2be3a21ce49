/*
 * Holds a fixed table of English and Chinese user-interface texts indexed by id, and one
 * process-wide language choice that selects a column of it. SetAddInLanguage narrows any id to
 * English or Chinese, and GetAddInText reads the chosen column. FillAddInText puts numbers in
 * place of "%1" and "%2", and ParseOutlookMajorVersion reads the leading number of a version text.
 */
#include "AddInText.h"

#include <atomic>
#include <cctype>
#include <utility>

namespace {

// One row per text id; both columns are UTF-8 literals that live for the whole process.
struct TTextEntry {
  const char* english;
  const char* chinese;
};

// Ids 1 to 26 in order.
const TTextEntry kTexts[] = {
    {"Tavrin", "Tavrin"},
    {"Tavrin", "Tavrin"},
    {"Tavrin", "Tavrin"},
    {"Repor&t Spam", "举报垃圾邮件(&T)"},
    {"R&ecall Mail", "撤回邮件(&E)"},
    {"Information", "提示"},
    {"OK", "确定"},
    {"Please start Tavrin to support reporting spam", "需要启动Tavrin, 才能使用举报功能"},
    {"Please start Tavrin to support recalling mail", "需要启动Tavrin, 才能使用撤回功能"},
    {"Information", "提示"},
    {"Don't prompt in the future", "下次不要再提示"},
    {"Yes", "是"},
    {"No", "否"},
    {"Are you sure to report this mail as spam?\r\nMail subject : ", "您确定将其举报为垃圾邮件吗？\r\n举报邮件的主题为："},
    {"Are you sure to recall this mail?\r\nThe server will send you an e-mail of recall status later.\r\nMail subject : ",
     "您确定撤回该邮件吗？\r\n服务器将会发送后续邮件通知您撤回的结果。\r\n\r\n撤回邮件的主题为："},
    {"Tavrin", "Tavrin"},
    {"Tavrin", "Tavrin"},
    {"Start Tavrin", "启动Tavrin"},
    {"Tavrin did not take the recall request, so the mail was not recalled. Please try again.",
     "Tavrin未能接收撤回请求，邮件未被撤回，请重试。"},
    {"Tavrin took the recall for %1 of the %2 recipients only; the mail was not recalled from the others. "
     "Please recall it again.",
     "Tavrin仅接收了%2个收件人中%1个收件人的撤回请求，其余收件人的邮件未被撤回，请再次撤回。"},
    {"This mail cannot be recalled: its sender, send time or a recipient cannot be read.",
     "无法撤回该邮件：无法读取其发件人、发送时间或收件人。"},
    {"This mail cannot be recalled: its subject or an address is too long for a request to Tavrin.",
     "无法撤回该邮件：其主题或地址过长，无法发送给Tavrin。"},
    {"Tavrin did not take the spam report, so the mail was not reported. Please try again.",
     "Tavrin未能接收举报请求，邮件未被举报，请重试。"},
    {"This mail cannot be reported as spam: it carries no mail id of the service (X-ZK-mid header).",
     "无法举报该邮件：邮件中没有服务器的邮件标识（X-ZK-mid 邮件头）。"},
    {"This mail cannot be reported as spam: its receiver, time or headers cannot be read.",
     "无法举报该邮件：无法读取其收件人、时间或邮件头。"},
    {"This mail could not be moved to the Junk folder, so it was not reported as spam.",
     "无法将该邮件移至垃圾邮件文件夹，邮件未被举报。"},
};

// Touched only from the mail program's user-interface thread; atomic so a
// stray reader elsewhere sees a whole value.
std::atomic<int> gLanguage{kLangEnglish};

}  // namespace

void SetAddInLanguage(int languageId) {
  // Any id other than 2052 becomes 1033, so GetAddInText always reads one of the two columns.
  gLanguage = languageId == kLangChinese ? kLangChinese : kLangEnglish;
}

int GetAddInLanguage() { return gLanguage; }

std::string GetAddInText(int id) {
  // Ids are 1-based: id 4 reads kTexts[3], and 0 or any id past the table's 26 rows gives the
  // fallback text.
  constexpr int count = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
  if (id < 1 || id > count) return "lang error";
  const TTextEntry& entry = kTexts[id - 1];
  return gLanguage == kLangChinese ? entry.chinese : entry.english;
}

std::string FillAddInText(std::string text, long long first, long long second) {
  const std::pair<const char*, std::string> fills[] = {{"%1", std::to_string(first)}, {"%2", std::to_string(second)}};
  for (const auto& [mark, value] : fills) {
    // Each search resumes after the value just inserted, so that value is not scanned again; "%1
    // of the %2" with 3 and 7 becomes "3 of the 7".
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, 2, value);
  }
  return text;
}

// Reads digits up to the first "." or the end: "14.0.4760" gives 14, "12a.1" gives 12 with
// stoppedEarly set, and an empty text gives 0.
int ParseOutlookMajorVersion(const std::string& version, bool* stoppedEarly) {
  if (stoppedEarly) *stoppedEarly = false;
  int major = 0;
  for (char c : version) {
    if (c == '.') break;
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      if (stoppedEarly) *stoppedEarly = true;
      break;
    }
    // The test runs before each digit is added, so "10000000" reads as 1000000 and stops at its
    // eighth digit, marked as stopped early.
    if (major > 100000) {  // no Outlook has such a version; keep the number bounded
      if (stoppedEarly) *stoppedEarly = true;
      break;
    }
    major = major * 10 + (c - '0');
  }
  return major;
}
