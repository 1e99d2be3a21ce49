/*
 * Validates the small XML documents of MailRecall and MailReport and answers them.
 * CheckMailCommandDocument parses the body with pugixml, checks the root element and hands each
 * Mail to CheckMail. HandleMailCommand turns the first problem found into a logged 400, or sends a
 * 200 status document. Checking stops at the first problem, so only one reason is ever reported.
 */
#include "MailCommandService.h"

#include <pugixml.hpp>

#include "LogFile.h"

namespace sim {

namespace {

const char* const kRecallFields[] = {"Recipients", "MessageId", "SendTime", "Subject"};
const char* const kReportFields[] = {"MessageId", "Type", "ReceiveTime"};

// Accepts an optional leading minus followed by at least one digit and nothing else: "-12" and "0"
// pass, while "", "-" and "1.5" fail.
bool IsDecimal(const std::string& text) {
  size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
  return text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
}

// The fields of one Mail, in the order the command defines.
std::string CheckMail(const std::string& command, const pugi::xml_node& mail) {
  bool recall = command == "MailRecall";
  std::vector<std::string> expected;
  if (recall)
    expected.assign(std::begin(kRecallFields), std::end(kRecallFields));
  else
    expected.assign(std::begin(kReportFields), std::end(kReportFields));
  size_t index = 0;
  // The children must match `expected` exactly and in order: for a report, the order MessageId,
  // ReceiveTime, Type fails at ReceiveTime. A missing trailing field is caught after the loop.
  for (pugi::xml_node child : mail.children()) {
    if (child.type() != pugi::node_element) return "text directly inside Mail";
    if (index >= expected.size() || expected[index] != child.name())
      return std::string("unexpected element ") + child.name() + " inside Mail";
    ++index;
  }
  if (index != expected.size()) return "Mail lacks " + expected[index];
  std::string time = mail.child(recall ? "SendTime" : "ReceiveTime").text().as_string();
  if (!IsDecimal(time)) return "time is not a number: " + time;
  if (recall) {
    // Every child of Recipients must be a Recipient with a non-empty MailAddr; a Recipients
    // element without children passes.
    for (pugi::xml_node recipient : mail.child("Recipients").children()) {
      if (std::string(recipient.name()) != "Recipient" || std::string(recipient.child("MailAddr").text().as_string()).empty())
        return "Recipients holds something other than Recipient/MailAddr";
    }
  } else if (std::string(mail.child("MessageId").text().as_string()).empty() ||
             !IsDecimal(mail.child("Type").text().as_string())) {
    return "report without a message id or type";
  }
  return {};
}

}  // namespace

bool IsMailCommand(const std::string& command) { return command == "MailRecall" || command == "MailReport"; }

std::string CheckMailCommandDocument(const std::string& command, const std::string& body) {
  // Only a declaration at the very first byte is caught here.
  if (body.compare(0, 5, "<?xml") == 0) return "the document carries an XML declaration";
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return std::string("not well-formed XML: ") + parsed.description();
  pugi::xml_node root = doc.document_element();
  if (command != root.name()) return std::string("root element is ") + root.name() + ", not " + command;
  pugi::xml_node mails = root.child("Mails");
  // Mails must exist and hold at least one Mail; the loop below then refuses any other node inside
  // it.
  if (!mails || !mails.child("Mail")) return "no Mails/Mail element";
  for (pugi::xml_node mail : mails.children()) {
    if (std::string(mail.name()) != "Mail") return std::string("unexpected element ") + mail.name() + " inside Mails";
    std::string problem = CheckMail(command, mail);
    if (!problem.empty()) return problem;
  }
  return {};
}

void HandleMailCommand(const std::string& command, const THttpRequest& request, THttpResponse& response) {
  std::string problem = CheckMailCommandDocument(command, request.body);
  if (!problem.empty()) {
    LogInfo("ActiveSync: " + command + " refused: " + problem);
    response.status = 400;
    return;
  }
  LogInfo("ActiveSync: " + command + " accepted (" + std::to_string(request.body.size()) + " bytes)");
  response.status = 200;
  response.headers.emplace_back("Content-Type", "text/xml");
  // The reply is plain XML, like the request, and uses the command as its root element.
  response.body = "<" + command + "><Status>1</Status></" + command + ">";
}

}  // namespace sim
