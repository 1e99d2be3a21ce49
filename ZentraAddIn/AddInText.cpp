#include "AddInText.h"

#include <atomic>
#include <cctype>

namespace {

struct TTextEntry {
  const char* english;
  const char* chinese;
};

// Ids 1 to 18 in order.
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
};

// Touched only from the mail program's user-interface thread; atomic so a
// stray reader elsewhere sees a whole value.
std::atomic<int> gLanguage{kLangEnglish};

}  // namespace

void SetAddInLanguage(int languageId) {
  gLanguage = languageId == kLangChinese ? kLangChinese : kLangEnglish;
}

int GetAddInLanguage() { return gLanguage; }

std::string GetAddInText(int id) {
  constexpr int count = static_cast<int>(sizeof kTexts / sizeof kTexts[0]);
  if (id < 1 || id > count) return "lang error";
  const TTextEntry& entry = kTexts[id - 1];
  return gLanguage == kLangChinese ? entry.chinese : entry.english;
}

int ParseOutlookMajorVersion(const std::string& version, bool* stoppedEarly) {
  if (stoppedEarly) *stoppedEarly = false;
  int major = 0;
  for (char c : version) {
    if (c == '.') break;
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      if (stoppedEarly) *stoppedEarly = true;
      break;
    }
    if (major > 100000) {  // no Outlook has such a version; keep the number bounded
      if (stoppedEarly) *stoppedEarly = true;
      break;
    }
    major = major * 10 + (c - '0');
  }
  return major;
}
