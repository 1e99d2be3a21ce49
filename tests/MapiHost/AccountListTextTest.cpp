/*
 * Checks the conversion between account record arrays and the JSON list text in both directions.
 * BuildAccountListText writes each record as a member named account1, account2 and so on, with
 * every field as a string in a fixed key order. ParseAccountListText reads text back into records
 * under stricter type rules, and FreeAccountRecords must release what it returns. A fixture fills
 * one record with known ints and texts so the expected output can be written out in full.
 */
#include "AccountListText.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <list>

#include "AccountRecordFields.h"
#include "StringUtils.h"

namespace {

// A record whose texts live in `store`.
struct TRecordFixture {
  // A list rather than a vector, because push_back never moves earlier elements, so the char16_t
  // pointers stored in record stay valid as more texts are added.
  std::list<std::u16string> store;  // stable addresses
  TOlAccountRecord record{};
  TRecordFixture() {
    int i = 0;
    // Int fields get 1, 2, 3 and so on in kRecordIntFields order. The expected text below shows
    // lIncomingPort as 4 but as the second key, so the output key order is not the table order.
    for (const auto& f : kRecordIntFields) record.*f.member = ++i;
    for (const auto& f : kRecordTextFields) {
      // Each text is its field name prefixed with v_, so the expected text can name every field's
      // value.
      store.push_back(Utf8ToUtf16(std::string("v_") + f.name));
      record.*f.member = store.back().data();
    }
  }
  void SetText(char16_t* TOlAccountRecord::*member, const std::string& value) {
    store.push_back(Utf8ToUtf16(value));
    record.*member = store.back().data();
  }
};

TEST(AccountListTextTest, NoAccountGivesAnEmptyObject) {
  EXPECT_EQ(BuildAccountListText(nullptr, 0), "{}");
  TRecordFixture one;
  // A count of zero gives an empty object even when a record is passed.
  EXPECT_EQ(BuildAccountListText(&one.record, 0), "{}");
}

TEST(AccountListTextTest, EveryFieldIsAStringInTheFixedOrder) {
  TRecordFixture r;
  std::string expected =
      "{\"account1\":{\"lAccountID\":\"1\",\"lIncomingPort\":\"4\",\"lIncomingSPA\":\"8\",\"lIncomingSSL\":\"6\","
      "\"lIncomingUseAuthentication\":\"10\",\"lIsExchange\":\"2\",\"lOutgoingPort\":\"5\","
      "\"lOutgoingServerAuthenticationType\":\"3\",\"lOutgoingSPA\":\"9\",\"lOutgoingSSL\":\"7\","
      "\"lOutgoingUseAuthentication\":\"11\",\"lTimeOut\":\"12\",\"szAccountName\":\"v_szAccountName\","
      "\"szAccountStamp\":\"v_szAccountStamp\",\"szAccountType\":\"v_szAccountType\","
      "\"szDeliveryStore\":\"v_szDeliveryStore\",\"szEmailID\":\"v_szEmailID\","
      "\"szIncomingLoginName\":\"v_szIncomingLoginName\",\"szIncomingServer\":\"v_szIncomingServer\","
      "\"szOutgoingServer\":\"v_szOutgoingServer\",\"szOutgoingLoginName\":\"v_szOutgoingLoginName\","
      "\"szSendStamp\":\"v_szSendStamp\",\"szServiceUID\":\"v_szServiceUID\","
      "\"szUserDisplayName\":\"v_szUserDisplayName\",\"szUserDN\":\"v_szUserDN\"}}";
  // Ints come back quoted (lAccountID 1 is written as "1"), and no spaces appear between tokens.
  EXPECT_EQ(BuildAccountListText(&r.record, 1), expected);
}

TEST(AccountListTextTest, EscapedTextsAreReadBackUnchanged) {
  const std::string names[] = {"Wei \"W\" Li", "back\\slash", "line\nbreak\ttab", "\xE7\x8E\x8B\xE8\x8A\xB3",
                               std::string("ctl\x01", 4), ""};
  // Both fixtures sit in a list so their stored texts keep stable addresses; only the second
  // record's display name changes per iteration.
  std::list<TRecordFixture> fixtures(2);
  TRecordFixture& first = fixtures.front();
  TRecordFixture& second = fixtures.back();
  for (const std::string& name : names) {
    second.SetText(&TOlAccountRecord::szUserDisplayName, name);
    second.record.lIncomingPort = -995;
    // The array copies the records, but their text pointers still point into the fixtures' stores.
    TOlAccountRecord array[2] = {first.record, second.record};
    std::string text = BuildAccountListText(array, 2);
    // A newline inside a text must be escaped, so the raw output carries no line break at all.
    EXPECT_EQ(text.find_first_of("\n\r"), std::string::npos) << text;
    // Checks that no space follows the comma after the first record's port value.
    EXPECT_EQ(text.find("\",\"lIncomingPort\":\"4\", "), std::string::npos) << text;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << text;
    EXPECT_EQ(root["account2"]["szUserDisplayName"].asString(), name);
    EXPECT_EQ(root["account2"]["lIncomingPort"].asString(), "-995");
    // Two records give exactly two top-level members, account1 and account2.
    EXPECT_EQ(root.getMemberNames().size(), 2u);
  }
  // A null text field is written as an empty text.
  TRecordFixture r;
  r.record.szUserDN = nullptr;
  // szUserDN is the last key, so its empty value is followed by the closing brace of the record.
  EXPECT_NE(BuildAccountListText(&r.record, 1).find("\"szUserDN\":\"\"}"), std::string::npos);
}

TEST(AccountListTextTest, SetAccountsTextFollowsTheTypeRules) {
  // Each case gives the JSON, the requested count, whether parsing must throw, the expected record
  // count and the first record's lIncomingPort, szEmailID and lIncomingSSL.
  struct TCase {
    const char* json;
    int count;
    bool throws;
    size_t records;
    int32_t port1;
    std::string email1;
    int32_t ssl1;
  } cases[] = {
      {R"({"account1":{"lIncomingPort":995,"szEmailID":"a@x.example","lIncomingSSL":true}})", 1, false, 1, 995,
       "a@x.example", 1},
      {R"({"account1":{"lIncomingPort":110.9,"szEmailID":null,"lIncomingSSL":false}})", 1, false, 1, 110, "", 0},
      {R"({"account1":{"lIncomingPort":null,"szEmailID":true,"lIncomingSSL":null}})", 1, false, 1, 0, "true", 0},
      {R"({"account2":{"lIncomingPort":1},"other":5})", 1, false, 1, 0, "", 0},
      {R"({"account1":{"lIncomingPort":"995"}})", 1, true, 0, 0, "", 0},
      {R"({"account1":{"szEmailID":5}})", 1, true, 0, 0, "", 0},
      {R"({"account1":{"lIncomingPort":[1]}})", 1, true, 0, 0, "", 0},
      {R"({"account1":{"lIncomingPort":99999999999}})", 1, true, 0, 0, "", 0},
      {R"({"account1":{}})", 0, false, 0, 0, "", 0},
      {"", 3, false, 0, 0, "", 0},
      {"{not json", 3, false, 0, 0, "", 0},
  };
  // From the cases: int fields take numbers truncated (110.9 gives 110), true as 1, and false or
  // null as 0. Text fields take strings, null as empty, and true as "true". A string, array or
  // out-of-range number for an int, or a number for a text, throws. Members other than account1 up
  // to the count are ignored, yet count records are still returned; empty or malformed text gives
  // none without throwing.
  for (const TCase& c : cases) {
    if (c.throws) {
      EXPECT_THROW(ParseAccountListText(c.json, c.count), TAccountListError) << c.json;
      continue;
    }
    std::vector<TOlAccountRecord> records = ParseAccountListText(c.json, c.count);
    ASSERT_EQ(records.size(), c.records) << c.json;
    if (!records.empty()) {
      EXPECT_EQ(records[0].lIncomingPort, c.port1) << c.json;
      EXPECT_EQ(Utf16ToUtf8(records[0].szEmailID), c.email1) << c.json;
      EXPECT_EQ(records[0].lIncomingSSL, c.ssl1) << c.json;
    }
    // Records returned by the parser own their texts, so each batch is released here.
    FreeAccountRecords(records);
  }
  // The list text a host hands out is not taken back as it is.
  TRecordFixture r;
  // The built text carries ints as strings, which the int rule rejects.
  EXPECT_THROW(ParseAccountListText(BuildAccountListText(&r.record, 1), 1), TAccountListError);
}

TEST(AccountListTextTest, TwoRecordsFromOneMemberLeaveTheSecondEmpty) {
  std::vector<TOlAccountRecord> records =
      ParseAccountListText(R"({"account1":{"lAccountID":4,"szAccountName":"One"}})", 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].lAccountID, 4);
  EXPECT_EQ(Utf16ToUtf8(records[0].szAccountName), "One");
  // A record with no matching member has every int zero.
  for (const auto& f : kRecordIntFields) EXPECT_EQ(records[1].*f.member, 0) << f.name;
  for (const auto& f : kRecordTextFields) {
    // Its texts are non-null empty strings, not null pointers.
    ASSERT_NE(records[1].*f.member, nullptr) << f.name;
    EXPECT_EQ(Utf16ToUtf8(records[1].*f.member), "") << f.name;
  }
  FreeAccountRecords(records);
}

}  // namespace
