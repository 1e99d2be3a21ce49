// What the recall and report commands read from a mail item: the time
// conversion, the time zone's base bias, the "X-ZK-mid" header rule, and the
// readers against the simulated mail program with missing properties,
// malformed UTF-16 and failing reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "MailItemUtils.h"
#include "SimOutlook.h"
#include "support/TestSupport.h"

namespace {

// MailDateToSeconds takes a day-count date, where 25569.0 is the Unix epoch, and adds the bias in
// minutes. Take 2024-01-01 at UTC+8: (45292 − 25569) × 86400 = 1704067200, and the bias of −480 ×
// 60 gives 1704038400. The result is rounded to the nearest second. The call returns false when
// the result is out of the int32 range or the date is 0, the 'none' date, NaN or infinite.
TEST(MailTimeTest, LocalDateToSecondsWithTheBaseBias) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct TCase {
    const char* name;
    double date;
    int bias;
    bool ok;
    int32_t seconds;
  };
  // Take the Berlin-bias overflow row: (50424 − 25569) × 86400 = 2147472000, and adding 600 × 60
  // gives 2147508000. That is above 2147483647, so the call fails.
  const TCase cases[] = {
      {"the epoch", 25569.0, 0, true, 0},
      {"noon of the epoch", 25569.5, 0, true, 43200},
      {"2024-01-01 00:00 at UTC+8", 45292.0, -480, true, 1704038400},
      {"2024-01-01 00:00 at UTC-5", 45292.0, 300, true, 1704085200},
      {"0.4 s rounds down", 25569.0 + 0.4 / 86400, 0, true, 0},
      {"0.6 s rounds up", 25569.0 + 0.6 / 86400, 0, true, 1},
      {"a day before the epoch: integer part toward zero", 25568.0, 0, true, -86399},
      {"last second of 32 bits", 25569.0 + 2147483647.0 / 86400, 0, true, 2147483647},
      {"2038-01-19 00:00 plus ten hours of bias", 50424.0, 600, false, 0},
      {"first second past 32 bits", 25569.0 + 2147483648.0 / 86400, 0, false, 0},
      {"the zero date 1899-12-30", 0.0, 0, false, 0},
      {"the mail program's 'none' date 4501-01-01", 949998.0, 0, false, 0},
      {"not a number", nan, 0, false, 0},
      {"infinite", inf, 0, false, 0},
      {"huge", 1e300, 0, false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The 12345 sentinel proves that a failing conversion leaves the output parameter unwritten.
    int32_t seconds = 12345;
    EXPECT_EQ(MailDateToSeconds(c.date, c.bias, seconds), c.ok);
    EXPECT_EQ(seconds, c.ok ? c.seconds : 12345);
  }
}

// GetBaseTimeZoneBias gives the zone's standard offset in minutes, positive west of UTC. Daylight
// saving never changes it: Sydney in January still gives −600. POSIX rule strings without a zone
// database are read the same way.
TEST(MailTimeTest, BaseBiasIsTheStandardOffsetOfTheLocalZone) {
  struct TCase {
    const char* zone;
    int bias;
  };
  const TCase cases[] = {
      {"UTC0", 0},
      {"Asia/Shanghai", -480},
      {"Europe/Berlin", -60},           // daylight saving in summer: still -60
      {"America/New_York", 300},        // likewise 300
      {"Australia/Sydney", -600},       // daylight saving in January
      {"Asia/Kolkata", -330},
      {"EST5EDT,M3.2.0,M11.1.0", 300},  // a rule string, no database
      {"<+0330>-3:30", -210},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.zone);
    // Each row switches the process's local zone for this iteration before the bias is read.
    TScopedTimeZone zone(c.zone);
    EXPECT_EQ(GetBaseTimeZoneBias(), c.bias);
  }
}

// FindMailHeaderValue matches the header name in any case at the start of a line. Spaces, but not
// tabs, may stand before the colon. The value ends at CR or LF, only spaces are trimmed, and the
// first match wins. The text is converted to UTF-8. A missing field is success with an empty
// value. An unterminated value, a longer name, or a first occurrence that is not at a line start
// makes the call fail.
TEST(MailHeaderTest, MailIdHeaderRule) {
  struct TCase {
    const char* name;
    std::u16string headers;
    bool ok;
    std::string value;
  };
  // A u"" literal cannot spell an unpaired surrogate, so the string is built by appending the bare
  // code unit.
  const std::u16string loneSurrogate = std::u16string(u"X-ZK-mid: a") + char16_t(0xD800) + u"b\r\n";
  const TCase cases[] = {
      {"lower-case name, blank, colon, two blanks, id, blank",
       u"Received: from x\r\nx-zk-mid :  ZK123 \r\nSubject: s\r\n", true, "ZK123"},
      {"as written", u"X-ZK-mid: id1\r\n", true, "id1"},
      {"upper case, no blanks, LF only", u"X-ZK-MID:ID2\n", true, "ID2"},
      {"ends at CR", u"X-ZK-mid: v\rNext: x\r\n", true, "v"},
      {"inner blanks kept", u"X-ZK-mid: a b\r\n", true, "a b"},
      {"blank value", u"X-ZK-mid:    \r\n", true, ""},
      {"only spaces are trimmed", u"X-ZK-mid:\tv\t\r\n", true, "\tv\t"},
      {"first of two", u"X-ZK-mid: one\r\nX-ZK-mid: two\r\n", true, "one"},
      {"non-ASCII value", u"X-ZK-mid: \u90AE\u4EF6\r\n", true, "\xE9\x82\xAE\xE4\xBB\xB6"},
      {"unpaired surrogate replaced", loneSurrogate, true, "a\xEF\xBF\xBD" "b"},
      {"no such field", u"Subject: s\r\nFrom: a@b\r\n", true, ""},
      {"no headers at all", u"", true, ""},
      {"tab before the colon", u"X-ZK-mid\t: v\r\n", false, ""},
      {"a longer name", u"X-ZK-mid-2: v\r\n", false, ""},
      {"first occurrence inside a value", u"Comment: see X-ZK-mid\r\nX-ZK-mid: two\r\n", false, ""},
      {"value without a line end", u"X-ZK-mid: v", false, ""},
      {"name at the very end", u"Subject: s\r\nX-ZK-mid", false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // On failure the value is not checked, so "stale" only shows what a caller would be left
    // holding.
    std::string value = "stale";
    EXPECT_EQ(FindMailHeaderValue(c.headers, kMailIdHeader, value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// A mail item of the simulated mail program with every property set.
class MailItemReadTest : public ::testing::Test {
 protected:
  // "Alice" as the received-by name makes the item count as not sent by the user. The empty CC
  // address checks that blank recipients are skipped. A SentOn of 45292.0 in the fixture's zone
  // gives 1704038400.
  void SetUp() override {
    item_ = outlook_.AddMail("\\\\Mailbox\\Inbox", "EID-1");
    item_->SetReceivedByName("Alice");
    item_->SetSentOn(45292.0);
    item_->SetProp(olk::PR_SUBJECT_W, u"Hello");
    item_->SetProp(olk::PR_SENDER_ADDRTYPE_W, u"SMTP");
    item_->SetProp(olk::PR_SENDER_EMAIL_ADDRESS_W, u"bob@example.org");
    item_->SetProp(olk::PR_RECEIVED_BY_ADDRTYPE_W, u"EX");
    item_->SetProp(olk::PR_RECEIVED_BY_EMAIL_ADDRESS_W, u"alice@zentra.example");
    item_->SetProp(olk::PR_TRANSPORT_MESSAGE_HEADERS_W, u"From: bob\r\nX-ZK-mid: M-9\r\n\r\n");
    item_->Recipients().AddQuietly("alice@zentra.example", olk::olTo);
    item_->Recipients().AddQuietly("", olk::olCC);
    item_->Recipients().AddQuietly("carol@zentra.example", olk::olBCC);
  }
  olk::IMailItem* Item() { return item_.get(); }

  TTestDir dir_;
  // The fixture pins Asia/Shanghai so GetMailTime applies a bias of −480 to every fixture item.
  TScopedTimeZone zone_{"Asia/Shanghai"};
  olk::TSimOutlook outlook_{"12.0.6423.1000", 1033};
  TRefPtr<olk::TSimMailItem> item_;
};

TEST_F(MailItemReadTest, ReadsEveryValue) {
  std::string text;
  bool flag = false;
  int32_t seconds = 0;
  std::vector<std::string> recipients;
  EXPECT_TRUE(GetMailKey(Item(), text));
  EXPECT_EQ(text, "EID-1");
  EXPECT_TRUE(IsMailSentByUser(Item(), flag));
  EXPECT_FALSE(flag);
  // With the received-by name cleared, IsMailSentByUser reports true; the flag depends only on
  // that name here.
  item_->SetReceivedByName("");
  EXPECT_TRUE(IsMailSentByUser(Item(), flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(IsMailSent(Item(), flag));
  EXPECT_TRUE(flag);
  EXPECT_TRUE(GetMailTime(Item(), seconds));
  EXPECT_EQ(seconds, 1704038400);
  EXPECT_TRUE(GetMailSubject(Item(), text));
  EXPECT_EQ(text, "Hello");
  EXPECT_TRUE(GetSenderAddressType(Item(), text));
  EXPECT_EQ(text, "SMTP");
  EXPECT_TRUE(GetSenderAddress(Item(), text));
  EXPECT_EQ(text, "bob@example.org");
  EXPECT_TRUE(GetReceiverAddressType(Item(), text));
  EXPECT_EQ(text, "EX");
  EXPECT_TRUE(GetReceiverAddress(Item(), text));
  EXPECT_EQ(text, "alice@zentra.example");
  EXPECT_TRUE(GetMailId(Item(), text));
  EXPECT_EQ(text, "M-9");
  // The recipient without an address is left out.
  EXPECT_TRUE(GetMailRecipients(Item(), recipients));
  // The order follows the recipient list: To, then BCC, with the empty CC entry dropped.
  EXPECT_EQ(recipients, (std::vector<std::string>{"alice@zentra.example", "carol@zentra.example"}));
}

// Take 45474.5: (45474 − 25569) × 86400 + 43200 = 1719835200 local. Berlin's base bias of −60
// subtracts one hour, not the two that summer time would.
TEST_F(MailItemReadTest, DaylightSavingTimeAddsNothing) {
  TScopedTimeZone berlin("Europe/Berlin");
  int32_t seconds = 0;
  item_->SetSentOn(45474.5);  // 2024-07-01 12:00 local, daylight saving in force
  ASSERT_TRUE(GetMailTime(Item(), seconds));
  EXPECT_EQ(seconds, 1719835200 - 3600);  // 11:00 UTC: the base bias only
  item_->SetSentOn(45306.5);  // 2024-01-15 12:00 local
  ASSERT_TRUE(GetMailTime(Item(), seconds));
  EXPECT_EQ(seconds, 1705320000 - 3600);
}

TEST_F(MailItemReadTest, MalformedAndHugeStringsAreConverted) {
  std::u16string broken = u"Re: ";
  broken += char16_t(0xDC00);             // a lone low surrogate
  broken += u"x";
  broken += char16_t(0xD83D);             // a high surrogate without its pair
  // There are 2,000,000 BMP characters of 3 UTF-8 bytes each, plus the trailing lone high
  // surrogate turned into U+FFFD, which is 3 more bytes. That makes 6,000,003 in all.
  std::u16string huge(2'000'000, u'\u4E2D');
  huge += char16_t(0xD83D);               // cut in the middle of a pair at the end
  struct TCase {
    const char* name;
    std::u16string subject;
    std::string expected;
  };
  const TCase cases[] = {
      {"lone surrogates", broken, "Re: \xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"pair kept", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"embedded zero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    item_->SetProp(olk::PR_SUBJECT_W, c.subject);
    std::string subject;
    EXPECT_TRUE(GetMailSubject(Item(), subject));
    EXPECT_EQ(subject, c.expected);
  }
  item_->SetProp(olk::PR_SUBJECT_W, huge);
  std::string subject;
  ASSERT_TRUE(GetMailSubject(Item(), subject));
  EXPECT_EQ(subject.size(), 2'000'000u * 3 + 3);
  EXPECT_EQ(subject.substr(subject.size() - 3), "\xEF\xBF\xBD");
}

// Each row: what is made to fail or go missing, and what each reader gives.
TEST_F(MailItemReadTest, MissingPropertiesAndFailingReads) {
  // Each enumerator selects which reader the row's switch calls.
  enum TReader { rKey, rSentByUser, rSent, rTime, rSubject, rSenderType, rSender, rReceiverType, rReceiver,
                 rRecipients, rMailId };
  struct TCase {
    const char* name;
    // The member name is the simulated program's failure hook. A name with a colon suffix narrows
    // the failure to one call of that member, as the rows use it.
    const char* failMember;  // null: none
    uint32_t removeProp;     // 0: none
    TReader reader;
    bool ok;
    std::string text;        // the value read (recipients joined by ",")
  };
  const TCase cases[] = {
      {"entry id fails", "MailItem.get_EntryID", 0, rKey, false, ""},
      {"received-by name fails", "MailItem.get_ReceivedByName", 0, rSentByUser, false, ""},
      {"sent flag fails", "MailItem.get_Sent", 0, rSent, false, ""},
      {"send time fails", "MailItem.get_SentOn", 0, rTime, false, ""},
      {"no subject", nullptr, olk::PR_SUBJECT_W, rSubject, true, ""},
      {"subject read fails", "MAPIMessage.GetOneProp:0x0037001F", 0, rSubject, false, ""},
      {"no MAPI message", "MailItem.get_MAPIOBJECT", 0, rSubject, false, ""},
      {"no sender address type", nullptr, olk::PR_SENDER_ADDRTYPE_W, rSenderType, false, ""},
      {"no sender address", nullptr, olk::PR_SENDER_EMAIL_ADDRESS_W, rSender, false, ""},
      {"no receiver address type", nullptr, olk::PR_RECEIVED_BY_ADDRTYPE_W, rReceiverType, false, ""},
      {"no receiver address", nullptr, olk::PR_RECEIVED_BY_EMAIL_ADDRESS_W, rReceiver, false, ""},
      {"every property read fails", "MAPIMessage.GetOneProp", 0, rReceiver, false, ""},
      {"no headers", nullptr, olk::PR_TRANSPORT_MESSAGE_HEADERS_W, rMailId, false, ""},
      {"headers read fails", "MAPIMessage.GetOneProp:0x007D001F", 0, rMailId, false, ""},
      {"recipients fail", "MailItem.get_Recipients", 0, rRecipients, false, ""},
      {"recipient count fails", "Recipients.get_Count", 0, rRecipients, false, ""},
      {"every recipient fails", "Recipients.Item", 0, rRecipients, false, ""},
      {"every address fails", "Recipient.get_Address", 0, rRecipients, false, ""},
      {"one recipient of three fails", "Recipients.Item:3", 0, rRecipients, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs again so each row starts from a freshly built item with every property present.
    // Failures are cleared separately because outlook_ outlives the rows.
    SetUp();  // a fresh item
    outlook_.ClearFailures();
    if (c.failMember) outlook_.FailMember(c.failMember);
    if (c.removeProp) item_->RemoveProp(c.removeProp);
    // Recording the log size limits the log check to entries written by this row.
    size_t logFrom = AddInLogSize();
    // Every row expects "", so text readers clear their output even when they fail. "untouched"
    // would show if one did not.
    std::string text = "untouched";
    bool flag = false;
    int32_t seconds = 0;
    std::vector<std::string> list;
    bool ok = false;
    switch (c.reader) {
      case rKey: ok = GetMailKey(Item(), text); break;
      case rSentByUser: ok = IsMailSentByUser(Item(), flag); break;
      case rSent: ok = IsMailSent(Item(), flag); break;
      case rTime: ok = GetMailTime(Item(), seconds); break;
      case rSubject: ok = GetMailSubject(Item(), text); break;
      case rSenderType: ok = GetSenderAddressType(Item(), text); break;
      case rSender: ok = GetSenderAddress(Item(), text); break;
      case rReceiverType: ok = GetReceiverAddressType(Item(), text); break;
      case rReceiver: ok = GetReceiverAddress(Item(), text); break;
      case rMailId: ok = GetMailId(Item(), text); break;
      case rRecipients:
        ok = GetMailRecipients(Item(), list);
        text.clear();
        // The recipients are joined with commas so one string column can state the expected list.
        for (const std::string& a : list) text += (text.empty() ? "" : ",") + a;
        break;
    }
    EXPECT_EQ(ok, c.ok);
    // These three readers write a flag or seconds, never text, so the text column does not apply
    // to them.
    if (c.reader != rSentByUser && c.reader != rSent && c.reader != rTime) {
      EXPECT_EQ(text, c.text);
    }
    // Every failed call leaves an error entry naming this module.
    bool failedCall = c.failMember != nullptr || (!c.ok && c.removeProp != 0);
    // An error entry naming the module must appear exactly when a member was made to fail or a
    // removed property caused failure. A missing subject succeeds and logs nothing.
    EXPECT_EQ(AddInLogSince(logFrom).find("MailItemUtils.cpp(") != std::string::npos, failedCall) << AddInLogSince(logFrom);
  }
}

// Every reader given a null item returns false instead of dereferencing it.
TEST_F(MailItemReadTest, NoItemIsAFailureNotACrash) {
  std::string text;
  bool flag = false;
  int32_t seconds = 0;
  std::vector<std::string> list;
  EXPECT_FALSE(GetMailKey(nullptr, text));
  EXPECT_FALSE(IsMailSentByUser(nullptr, flag));
  EXPECT_FALSE(IsMailSent(nullptr, flag));
  EXPECT_FALSE(GetMailTime(nullptr, seconds));
  EXPECT_FALSE(GetMailSubject(nullptr, text));
  EXPECT_FALSE(GetSenderAddress(nullptr, text));
  EXPECT_FALSE(GetMailRecipients(nullptr, list));
  EXPECT_FALSE(GetMailId(nullptr, text));
}

}  // namespace
