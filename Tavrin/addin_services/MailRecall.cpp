/*
 * Builds the MailRecall XML from a TMailRecallInfoList with pugixml and posts it through
 * PostMailCommand. The request is sent only when the document could be built.
 */
#include "MailRecall.h"

#include <pugixml.hpp>
#include <sstream>

namespace {

void AppendTextElement(pugi::xml_node parent, const char* name, const std::string& text) {
  pugi::xml_node node = parent.append_child(name);
  // An empty text adds no text node, so the element is written as <name/>.
  if (!text.empty()) node.text().set(XmlSafeText(text).c_str());
}

}  // namespace

bool BuildMailRecallDoc(const TMailRecallInfoList* list, std::string& text) {
  text.clear();
  // A null or empty list gives false and leaves `text` empty.
  if (list == nullptr || list->Count() == 0) return false;
  pugi::xml_document doc;
  pugi::xml_node mails = doc.append_child("MailRecall").append_child("Mails");
  for (int i = 0; i < list->Count(); ++i) {
    // Get never returns null here, since i stays in range and Add refuses null records.
    const TMailRecallInfo* info = list->Get(i);
    pugi::xml_node mail = mails.append_child("Mail");
    pugi::xml_node recipients = mail.append_child("Recipients");
    for (const std::string& address : info->GetRecipients()) {
      // The Recipients element is written even when every address is empty.
      if (address.empty()) continue;
      AppendTextElement(recipients.append_child("Recipient"), "MailAddr", address);
    }
    AppendTextElement(mail, "MessageId", info->GetMessageId());
    AppendTextElement(mail, "SendTime", std::to_string(info->GetSendTime()));
    AppendTextElement(mail, "Subject", info->GetSubject());
  }
  std::ostringstream out;
  // The document is saved raw, with no declaration, and then trimmed to the form PostMailCommand
  // sends.
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  text = TrimXmlBody(out.str());
  return true;
}

bool SendMailRecall(const TMailEndpoint& endpoint, const std::string& account, const std::string& password,
                    const TRefPtr<INetProxyInfo>& proxy, const TMailRecallInfoList* list, std::string* error) {
  std::string document;
  if (!BuildMailRecallDoc(list, document)) {
    if (error) *error = "MailRecall: no message to recall";
    return false;
  }
  std::string answer;
  // The answer body is discarded; success means only that the host answered 200.
  return PostMailCommand(endpoint, "MailRecall", account, password, proxy, document, answer, error);
}
