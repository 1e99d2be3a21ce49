/*
 * Turns a list of report records into a compact MailReport XML document and posts it to the mail
 * endpoint. BuildMailReportDoc leaves out records that have no mail id and fails when none remain.
 * SendMailReport checks the account, builds the document, then passes the text to PostMailCommand
 * and does not use the answer.
 */
#include "MailReport.h"

#include <pugixml.hpp>
#include <sstream>

namespace {

// Each call adds one child element, and its text goes through XmlSafeText before it is set.
void AppendTextElement(pugi::xml_node parent, const char* name, const std::string& text) {
  pugi::xml_node node = parent.append_child(name);
  // An empty text adds no text node, so the element is written as <name/>.
  if (!text.empty()) node.text().set(XmlSafeText(text).c_str());
}

}  // namespace

bool BuildMailReportDoc(const TMailReportInfoList* list, std::string& text) {
  text.clear();
  if (list == nullptr || list->Count() == 0) return false;
  pugi::xml_document doc;
  pugi::xml_node mails = doc.append_child("MailReport").append_child("Mails");
  int added = 0;
  for (int i = 0; i < list->Count(); ++i) {
    const TMailReportInfo* info = list->Get(i);
    // Records with an empty mail id are skipped. For example, if only the second of two records
    // has an id, one Mail element is written and added ends at 1.
    if (info->GetMailId().empty()) continue;
    pugi::xml_node mail = mails.append_child("Mail");
    AppendTextElement(mail, "MessageId", info->GetMailId());
    AppendTextElement(mail, "Type", std::to_string(info->GetReportType()));
    AppendTextElement(mail, "ReceiveTime", std::to_string(info->GetReceiveTime()));
    ++added;
  }
  if (added == 0) return false;
  std::ostringstream out;
  // Raw format without a declaration writes the element tree on one line with no indentation,
  // before TrimXmlBody runs on it.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  text = TrimXmlBody(out.str());
  return true;
}

bool SendMailReport(const TMailEndpoint& endpoint, const std::string& account, const std::string& password,
                    const TRefPtr<INetProxyInfo>& proxy, const TMailReportInfoList* list, std::string* error) {
  if (account.empty()) {
    if (error) *error = "MailReport: no account address";
    return false;
  }
  std::string document;
  if (!BuildMailReportDoc(list, document)) {
    if (error) *error = "MailReport: no message to report";
    return false;
  }
  std::string answer;
  return PostMailCommand(endpoint, "MailReport", account, password, proxy, document, answer, error);
}
