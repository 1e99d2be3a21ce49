/*
 * Unit tests for building the MailReport and MailRecall XML bodies, repairing text that is not
 * valid XML, trimming a body, parsing the host setting into an endpoint, and the record lists.
 * Each builder takes a list pointer and an output string and returns false when there is nothing
 * to write. SendMailReport refuses such input with a fixed error text before it opens any
 * connection.
 */
#include <gtest/gtest.h>

#include "MailCommand.h"
#include "MailRecall.h"
#include "MailReport.h"

namespace {

// Builds one report record from a mail id, a report type and a receive time.
std::unique_ptr<TMailReportInfo> Report(const std::string& mailId, int32_t type, int32_t time) {
  auto info = std::make_unique<TMailReportInfo>();
  info->SetMailId(mailId);
  info->SetReportType(type);
  info->SetReceiveTime(time);
  return info;
}

// Builds one recall record. Recipients are moved in and kept in the given order.
std::unique_ptr<TMailRecallInfo> Recall(std::vector<std::string> recipients, const std::string& subject,
                                        int32_t time, const std::string& messageId) {
  auto info = std::make_unique<TMailRecallInfo>();
  info->SetRecipients(std::move(recipients));
  info->SetSubject(subject);
  info->SetSendTime(time);
  info->SetMessageId(messageId);
  return info;
}

// Records with an empty mail id are left out, and the others keep their order. Numbers are written
// signed, so -2 and -1 appear as such. Only <, & and > are escaped; the double quote is kept.
TEST(MailReportDoc, OneMailPerRecordWithAMailIdInOrder) {
  TMailReportInfoList list;
  list.Add(Report("ab12", 5, 1700000000));
  list.Add(Report("", 5, 1));  // skipped
  list.Add(Report("x<&>\"y", -2, -1));
  std::string text;
  ASSERT_TRUE(BuildMailReportDoc(&list, text));
  EXPECT_EQ(text,
            "<MailReport><Mails>"
            "<Mail><MessageId>ab12</MessageId><Type>5</Type><ReceiveTime>1700000000</ReceiveTime></Mail>"
            "<Mail><MessageId>x&lt;&amp;&gt;\"y</MessageId><Type>-2</Type><ReceiveTime>-1</ReceiveTime></Mail>"
            "</Mails></MailReport>");
}

TEST(MailReportDoc, NothingToReport) {
  std::string text = "old";
  EXPECT_FALSE(BuildMailReportDoc(nullptr, text));
  TMailReportInfoList list;
  EXPECT_FALSE(BuildMailReportDoc(&list, text));
  list.Add(Report("", 5, 1));
  EXPECT_FALSE(BuildMailReportDoc(&list, text));
  // The output was "old" before and is now empty, so a false result still clears the text.
  EXPECT_EQ(text, "");
  // Refused before any connection: the endpoint does not even exist.
  std::string error;
  // Port 1 on the loopback address has no listener; the refusal happens before any connect.
  EXPECT_FALSE(SendMailReport({"127.0.0.1", 1}, "a@x.example", "pw", nullptr, &list, &error));
  EXPECT_EQ(error, "MailReport: no message to report");
  TMailReportInfoList good;
  good.Add(Report("m", 5, 1));
  // The account address is checked only after the list has a reportable record, and it has its own
  // message.
  EXPECT_FALSE(SendMailReport({"127.0.0.1", 1}, "", "pw", nullptr, &good, &error));
  EXPECT_EQ(error, "MailReport: no account address");
}

TEST(MailRecallDoc, RecipientsIdTimeAndEscapedSubject) {
  TMailRecallInfoList list;
  // The empty recipient is dropped while bob is kept. The euro sign is valid UTF-8 and passes
  // unchanged.
  list.Add(Recall({"", "bob@x.example"}, "Q3 <plan> & \xE2\x82\xAC", 1700000000, "outlook"));
  // A record with no recipients, no id and no subject is still written, with self-closing
  // elements. No "outlook" default is put in at this stage.
  list.Add(Recall({}, "", -5, ""));
  std::string text;
  ASSERT_TRUE(BuildMailRecallDoc(&list, text));
  EXPECT_EQ(text,
            "<MailRecall><Mails>"
            "<Mail><Recipients><Recipient><MailAddr>bob@x.example</MailAddr></Recipient></Recipients>"
            "<MessageId>outlook</MessageId><SendTime>1700000000</SendTime>"
            "<Subject>Q3 &lt;plan&gt; &amp; \xE2\x82\xAC</Subject></Mail>"
            "<Mail><Recipients/><MessageId/><SendTime>-5</SendTime><Subject/></Mail>"
            "</Mails></MailRecall>");
  TMailRecallInfoList empty;
  EXPECT_FALSE(BuildMailRecallDoc(&empty, text));
  EXPECT_FALSE(BuildMailRecallDoc(nullptr, text));
}

TEST(MailRecallDoc, TextsThatAreNotValidXmlAreRepaired) {
  TMailRecallInfoList list;
  // A cut UTF-8 sequence, a control character and an overlong form.
  list.Add(Recall({"a\x01@x.example"}, "bad \xE2\x82 end\x07 \xC0\xAF", 0, "id"));
  std::string text;
  ASSERT_TRUE(BuildMailRecallDoc(&list, text));
  EXPECT_NE(text.find("<MailAddr>a\xEF\xBF\xBD@x.example</MailAddr>"), std::string::npos) << text;
  // Traced: the cut sequence E2 82 becomes two replacement characters (EF BF BD), \x07 becomes
  // one, and the overlong C0 AF becomes two. The bad bytes are replaced one for one.
  EXPECT_NE(text.find("<Subject>bad \xEF\xBF\xBD\xEF\xBF\xBD end\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD</Subject>"),
            std::string::npos)
      << text;
}

TEST(MailCommandText, XmlSafeTextAndBodyTrim) {
  struct TCase {
    std::string in, out;
  };
  // Tab, LF and CR are allowed in XML and kept. The surrogate's three bytes give three
  // replacements. U+FFFE is well-formed UTF-8 but not an XML character, so its three bytes give a
  // single replacement.
  const TCase cases[] = {
      {"plain", "plain"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},              // 4-byte form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is not UTF-8
      {"\xFF", "\xEF\xBF\xBD"},
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},  // U+FFFE is no XML character
  };
  for (const TCase& c : cases) EXPECT_EQ(XmlSafeText(c.in), c.out);
  // Whitespace and control bytes are stripped from both ends. A text made only of them becomes
  // empty.
  EXPECT_EQ(TrimXmlBody(" \r\n\x01<a/>\t\x1F "), "<a/>");
  EXPECT_EQ(TrimXmlBody("\x01\x02 "), "");
}

TEST(MailCommandText, EndpointFromTheHostSetting) {
  struct TCase {
    std::string setting;
    bool ok;
    std::string host;
    uint16_t port;
    std::string hostHeader;
    std::string url;
  };
  const TCase cases[] = {
      {"eas.zentra.example", true, "eas.zentra.example", 443, "eas.zentra.example", "https://eas.zentra.example"},
      {" 127.0.0.1:8443 ", true, "127.0.0.1", 8443, "127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"[::1]:9443", true, "::1", 9443, "[::1]:9443", "https://[::1]:9443"},
      {"[::1]", true, "::1", 443, "[::1]", "https://[::1]"},
      {"host:443", true, "host", 443, "host", "https://host"},
      {"", false, "", 0, "", ""},
      {"host:0", false, "", 0, "", ""},
      {"host:70000", false, "", 0, "", ""},
      {"host:8x", false, "", 0, "", ""},
      {"[::1", false, "", 0, "", ""},
      {"a/b:1", false, "", 0, "", ""},
  };
  for (const TCase& c : cases) {
    TMailEndpoint endpoint;
    EXPECT_EQ(ParseMailEndpoint(c.setting, endpoint), c.ok) << c.setting;
    if (!c.ok) continue;
    EXPECT_EQ(endpoint.host, c.host) << c.setting;
    EXPECT_EQ(endpoint.port, c.port) << c.setting;
    EXPECT_EQ(MailEndpointHostHeader(endpoint), c.hostHeader) << c.setting;
    EXPECT_EQ(MailEndpointUrl(endpoint), c.url) << c.setting;
  }
}

TEST(MailRecords, ListsOwnRecordsAndRefuseBadIndexes) {
  TMailRecallInfoList list;
  list.Add(Recall({"a"}, "s", 1, "m"));
  // Adding nullptr is ignored, so the count stays 1. Index 1 (past the end) and -1 both give
  // nullptr, and so does index 0 on an empty list.
  list.Add(nullptr);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_NE(list.Get(0), nullptr);
  EXPECT_EQ(list.Get(1), nullptr);
  EXPECT_EQ(list.Get(-1), nullptr);
  TMailReportInfoList reports;
  EXPECT_EQ(reports.Get(0), nullptr);
}

}  // namespace
