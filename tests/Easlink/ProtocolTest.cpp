#include "ActiveSyncProtocol.h"

#include <gtest/gtest.h>

#include <regex>

#include "ActiveSyncConnection.h"
#include "ActiveSyncLog.h"
#include "ActiveSyncXMLConverter.h"
#include "EaslinkTestSupport.h"
#include "support/TestSupport.h"

namespace {

TRefPtr<TASAccountInfo> Account(const std::string& server = "as.zentra.example:8443") {
  TRefPtr<TASAccountInfo> a(new TASAccountInfo());
  a->fServerUrl = server;
  a->fUsername = "user@zentra.example";
  a->fPassword = "pa:ss";
  a->fDeviceId = "dev1";
  return a;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::string CollectionAnswer(const std::string& key, const std::string& inner, const std::string& status = "1") {
  return "<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>" + key + "</SyncKey><CollectionId>7</CollectionId>"
         "<Status>" + status + "</Status>" + inner + "</Collection></Collections></Sync>";
}

std::string ContactAdd(const std::string& id) {
  return "<Add><ServerId>" + id + "</ServerId><ApplicationData><LastName xmlns=\"Contacts:\">" + id +
         "</LastName></ApplicationData></Add>";
}

struct TSyncResult {
  HRESULT hr = E_FAIL;
  std::string newKey;
  TRefPtr<IASVariantList> changes, responses, errors;
};

TSyncResult RunSync(TActiveSyncProtocol* p, IASAccountInfo* account, const std::string& key,
                    IASVariantList* local = nullptr, const std::string& collectionId = "7") {
  TSyncResult r;
  r.hr = p->SyncCollection(account, collectionId, key, local, &r.newKey, r.changes.Receive(), r.responses.Receive(),
                           r.errors.Receive());
  return r;
}

class ProtocolTest : public ::testing::Test {
 protected:
  TTestDir dir_;
  std::shared_ptr<TTransportRecord> record_ = std::make_shared<TTransportRecord>();
  TRefPtr<TActiveSyncProtocol> protocol_{new TActiveSyncProtocol(ScriptedTransport(record_))};
};

TEST_F(ProtocolTest, FolderListIsFetchedWithOneRequest) {
  record_->answers = {{200, "<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status><Changes><Add><ServerId>2</ServerId>"
                            "<ParentId>0</ParentId><DisplayName>Contacts</DisplayName><Type>9</Type></Add>"
                            "<Add><ServerId>3</ServerId><Type>14</Type></Add></Changes></FolderSync>"}};
  TRefPtr<IASVariantList> list;
  ASSERT_EQ(protocol_->GetCollectionInfo(Account().get(), list.Receive()), S_OK);
  ASSERT_EQ(Count(list.get()), 2);
  int32_t type = 0;
  Item<IASCollectionInfo>(list.get(), 1)->get_CollectionType(&type);
  EXPECT_EQ(type, 14);

  ASSERT_EQ(record_->requests.size(), 1u);
  const TASHttpRequest& req = record_->requests[0];
  EXPECT_EQ(req.url, "http://as.zentra.example:8443/Microsoft-Server-ActiveSync?DeviceId=dev1&DeviceType=Tavrin&Cmd=FolderSync");
  EXPECT_FALSE(req.useTls);
  using H = std::pair<std::string, std::string>;
  EXPECT_EQ(req.headers, (std::vector<H>{{"Content-Type", "application/vnd.ms-sync.wbxml"},
                                         {"User-Agent", "Tavrin/1.0"},
                                         {"MS-ASProtocolVersion", "12.0"},
                                         {"Authorization", "Basic dXNlckB6ZW50cmEuZXhhbXBsZTpwYTpzcw=="}}));
  std::string posted = PostedXml(req);
  EXPECT_NE(posted.find("<FolderSync xmlns=\"FolderHierarchy:\">"), std::string::npos) << posted;
  EXPECT_NE(posted.find("<SyncKey>0</SyncKey>"), std::string::npos) << posted;
}

TEST_F(ProtocolTest, FolderListFailures) {
  struct Case {
    TScriptedAnswer answer;
    int errorStatus;  // 0: nil list
  } cases[] = {
      {{401, ""}, 401},
      {{403, "<html/>"}, 403},
      {{500, ""}, 0},
      {{200, "<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status><Changes/></FolderSync>"}, 0},
      {{200, "", "garbage that is no wbxml"}, 0},
  };
  for (const auto& c : cases) {
    record_->answers = {c.answer};
    record_->next = 0;
    TRefPtr<IASVariantList> list;
    ASSERT_EQ(protocol_->GetCollectionInfo(Account().get(), list.Receive()), S_OK);
    if (c.errorStatus == 0) {
      EXPECT_FALSE(list) << c.answer.status;
      continue;
    }
    ASSERT_EQ(Count(list.get()), 1);
    auto error = Item<IASErrorInfo>(list.get(), 0);
    ASSERT_TRUE(error);
    int32_t type = 0, status = 0;
    error->get_ErrorType(&type);
    error->get_Status(&status);
    EXPECT_EQ(type, aseSyncError);
    EXPECT_EQ(status, c.errorStatus);
  }
  TRefPtr<IASVariantList> list;
  size_t before = record_->requests.size();
  EXPECT_EQ(protocol_->GetCollectionInfo(nullptr, list.Receive()), S_OK);
  EXPECT_FALSE(list);
  EXPECT_EQ(record_->requests.size(), before);
}

TEST_F(ProtocolTest, FirstSyncPrimesThenExchanges) {
  // A server that sends items with the new key has counted them as delivered.
  record_->answers = {{200, CollectionAnswer("k1", "<Commands>" + ContactAdd("7:0") + "</Commands>")},
                      {200, CollectionAnswer("k2", "<Commands>" + ContactAdd("7:1") + ContactAdd("7:2") + "</Commands>")}};
  TSyncResult r = RunSync(protocol_.get(), Account().get(), "0");
  EXPECT_EQ(r.hr, S_OK);
  ASSERT_EQ(record_->requests.size(), 2u);
  std::string priming = PostedXml(record_->requests[0]), exchange = PostedXml(record_->requests[1]);
  EXPECT_NE(priming.find("<SyncKey>0</SyncKey>"), std::string::npos);
  EXPECT_EQ(priming.find("GetChanges"), std::string::npos) << priming;
  EXPECT_NE(exchange.find("<SyncKey>k1</SyncKey>"), std::string::npos);
  EXPECT_NE(exchange.find("<GetChanges"), std::string::npos) << exchange;
  EXPECT_EQ(record_->requests[1].url.substr(record_->requests[1].url.size() - 8), "Cmd=Sync");
  EXPECT_EQ(r.newKey, "k2");
  ASSERT_EQ(Count(r.changes.get()), 3);
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    TRefPtr<IASVariant> item;
    r.changes->GetAt(i, item.Receive());
    auto add = item.As<IASRespAddCmd>();
    ASSERT_TRUE(add);
    std::string id;
    add->get_ServerId(&id);
    ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"7:0", "7:1", "7:2"}));
  EXPECT_EQ(Count(r.responses.get()), 0);
  EXPECT_EQ(Count(r.errors.get()), 0);
}

TEST_F(ProtocolTest, LoopFollowsMoreAvailable) {
  record_->answers = {{200, CollectionAnswer("a", "<MoreAvailable/><Commands>" + ContactAdd("1") + "</Commands>")},
                      {200, CollectionAnswer("b", "<MoreAvailable>1</MoreAvailable><Commands>" + ContactAdd("2") + "</Commands>")},
                      {200, CollectionAnswer("c", "<MoreAvailable>0</MoreAvailable><Commands>" + ContactAdd("3") + "</Commands>")},
                      {200, CollectionAnswer("d", "")}};
  TSyncResult r = RunSync(protocol_.get(), Account().get(), "s0");
  EXPECT_EQ(record_->requests.size(), 3u);
  EXPECT_EQ(r.newKey, "c");
  EXPECT_EQ(Count(r.changes.get()), 3);
  EXPECT_NE(PostedXml(record_->requests[2]).find("<SyncKey>b</SyncKey>"), std::string::npos);
}

// A server that reports more but hands back the key it was sent is followed
// while each window brings new items (SOGo pages so within one second); an
// empty or repeated window would be asked for for ever, so the loop stops.
TEST_F(ProtocolTest, LoopWithAnUnmovedKeyGoesOnOnlyWhileWindowsBringNewItems) {
  struct Case {
    const char* name;
    std::vector<TScriptedAnswer> answers;
    size_t requests;
    const char* newKey;
    int changes;
    const char* error;  // empty: none
  } cases[] = {
      {"new items under the same key",
       {{200, CollectionAnswer("a", "<MoreAvailable/><Commands>" + ContactAdd("1") + "</Commands>")},
        {200, CollectionAnswer("a", "<MoreAvailable/><Commands>" + ContactAdd("2") + "</Commands>")},
        {200, CollectionAnswer("b", "<Commands>" + ContactAdd("3") + "</Commands>")}},
       3, "b", 3, ""},
      {"the same window again",
       {{200, CollectionAnswer("a", "<MoreAvailable/><Commands>" + ContactAdd("1") + "</Commands>")},
        {200, CollectionAnswer("a", "<MoreAvailable/><Commands>" + ContactAdd("2") + "</Commands>")},
        {200, CollectionAnswer("a", "<MoreAvailable/><Commands>" + ContactAdd("2") + "</Commands>")},
        {200, CollectionAnswer("b", "")}},
       3, "a", 3, "the sync key did not move"},
      {"an empty window",
       {{200, CollectionAnswer("a", "<MoreAvailable/><Commands>" + ContactAdd("1") + "</Commands>")},
        {200, CollectionAnswer("a", "<MoreAvailable/>")},
        {200, CollectionAnswer("b", "")}},
       2, "a", 1, "the sync key did not move"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_->requests.clear();
    record_->answers = c.answers;
    record_->next = 0;
    TSyncResult r = RunSync(protocol_.get(), Account().get(), "s0");
    EXPECT_EQ(record_->requests.size(), c.requests);
    EXPECT_EQ(r.newKey, c.newKey);
    EXPECT_EQ(Count(r.changes.get()), c.changes);
    if (!*c.error) {
      EXPECT_EQ(Count(r.errors.get()), 0);
      continue;
    }
    ASSERT_EQ(Count(r.errors.get()), 1);
    std::string why;
    Item<IASErrorInfo>(r.errors.get(), 0)->get_Description(&why);
    EXPECT_EQ(why, c.error);
  }
}

TEST_F(ProtocolTest, LocalChangesGoOutInBatchesOfAtMostHundred) {
  struct Case {
    int leadingNonCommands, commands;
    std::vector<size_t> batches;
  } cases[] = {
      {0, 250, {100, 100, 50}},
      {0, 100, {100}},
      {5, 100, {95, 5}},  // skipped elements count toward the distance
  };
  for (const auto& c : cases) {
    record_->requests.clear();
    record_->answers.assign(5, TScriptedAnswer(200, CollectionAnswer("k", "")));
    record_->next = 0;
    TRefPtr<IASVariantList> local = NewASList();
    for (int i = 0; i < c.leadingNonCommands; ++i) local->Add(TRefPtr<TASString>(new TASString()).get());
    for (int i = 0; i < c.commands; ++i) {
      TRefPtr<TASReqDeleteCmd> del(new TASReqDeleteCmd());
      del->fServerId = "7:" + std::to_string(i);
      local->Add(del.get());
    }
    TSyncResult r = RunSync(protocol_.get(), Account().get(), "k0", local.get());
    ASSERT_EQ(record_->requests.size(), c.batches.size()) << c.commands;
    for (size_t i = 0; i < c.batches.size(); ++i)
      EXPECT_EQ(Occurrences(PostedXml(record_->requests[i]), "<Delete>"), c.batches[i]) << c.commands << " batch " << i;
    EXPECT_EQ(Count(r.errors.get()), 0);
  }
}

TEST_F(ProtocolTest, FailuresBecomeErrorItems) {
  struct Case {
    const char* name;
    std::vector<TScriptedAnswer> answers;
    std::string key;
    int type, status;  // type 0: no error expected
    std::string newKey;
  } cases[] = {
      {"sync-level status", {{200, "<Sync xmlns=\"AirSync:\"><Status>3</Status></Sync>"}}, "k0", aseSyncError, 3, "k0"},
      {"folder status", {{200, CollectionAnswer("x", "", "8")}}, "k0", aseCollectionError, 8, "k0"},
      {"http status", {{503, ""}}, "k0", aseSyncError, 503, "k0"},
      {"priming refused", {{401, ""}}, "", aseSyncError, 401, ""},
      {"priming folder status", {{200, CollectionAnswer("x", "", "12")}}, "0", aseCollectionError, 12, "0"},
      // No answer is a failure the caller must see, not a sync without changes.
      {"no response at all", {}, "k0", aseSyncError, 0, "k0"},
      {"answer without Sync", {{200, "<FolderSync xmlns=\"FolderHierarchy:\"/>"}}, "k0", aseSyncError, 200, "k0"},
      {"status 1 is success", {{200, "<Sync xmlns=\"AirSync:\"><Status>1</Status></Sync>"}}, "k0", 0, 0, "k0"},
  };
  for (const auto& c : cases) {
    record_->answers = c.answers;
    record_->next = 0;
    TSyncResult r = RunSync(protocol_.get(), Account().get(), c.key);
    EXPECT_EQ(r.hr, S_OK) << c.name;
    EXPECT_EQ(r.newKey, c.newKey) << c.name;
    if (c.type == 0) {
      EXPECT_EQ(Count(r.errors.get()), 0) << c.name;
      continue;
    }
    ASSERT_EQ(Count(r.errors.get()), 1) << c.name;
    int32_t type = 0, status = 0;
    auto e = Item<IASErrorInfo>(r.errors.get(), 0);
    e->get_ErrorType(&type);
    e->get_Status(&status);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

TEST_F(ProtocolTest, MissingArgumentsReturnAtOnce) {
  TSyncResult a = RunSync(protocol_.get(), nullptr, "0");
  TSyncResult b = RunSync(protocol_.get(), Account().get(), "0", nullptr, "");
  TSyncResult c = RunSync(protocol_.get(), Account("").get(), "0");
  for (const TSyncResult* r : {&a, &b, &c}) {
    EXPECT_EQ(r->hr, S_OK);
    EXPECT_FALSE(r->changes);
    EXPECT_FALSE(r->errors);
  }
  EXPECT_TRUE(record_->requests.empty());
}

TEST_F(ProtocolTest, ConnectionTakesItsSettingsFromTheAccount) {
  auto record = std::make_shared<TTransportRecord>();
  TRefPtr<TASAccountInfo> account = Account("mail.zentra.example");
  account->fDeviceId = "";
  account->fUseSSL = 2;
  account->fUsername = std::string(40, 'u');
  account->fPassword = std::string(40, 'p');
  TRefPtr<TASProxyInfo> proxy(new TASProxyInfo());
  proxy->fPort = 3128;  // without a server: no proxy
  account->fProxy = proxy.get();

  TASConnection connection(ScriptedTransport(record)());
  connection.SetAccountInfo(account.get());
  connection.SetAccountInfo(account.get());
  EXPECT_EQ(connection.BuildUrl("Sync"),
            "https://mail.zentra.example/Microsoft-Server-ActiveSync?DeviceId=" + std::string(40, 'u') +
                "&DeviceType=Tavrin&Cmd=Sync");
  int authorizations = 0;
  for (const auto& [name, value] : connection.Headers()) {
    if (name != "Authorization") continue;
    ++authorizations;
    EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(value.size(), 6u + 108u);  // "Basic " and the Base64 of 81 bytes on one line
  }
  EXPECT_EQ(authorizations, 1);

  pugi::xml_document answer;
  connection.PostRawRequest("<FolderSync xmlns=\"FolderHierarchy:\"><SyncKey>0</SyncKey></FolderSync>", "FolderSync", answer);
  ASSERT_EQ(record->requests.size(), 1u);
  EXPECT_TRUE(record->requests[0].useTls);
  EXPECT_TRUE(record->requests[0].proxy.host.empty());
  EXPECT_FALSE(record->requests[0].proxy.autoDetect);
  EXPECT_EQ(connection.ResponseCode(), -1);

  proxy->fServer = "proxy.zentra.example";
  connection.SetAccountInfo(account.get());
  connection.PostRawRequest("<FolderSync xmlns=\"FolderHierarchy:\"><SyncKey>0</SyncKey></FolderSync>", "FolderSync", answer);
  EXPECT_EQ(record->requests[1].proxy.host, "proxy.zentra.example");
  EXPECT_EQ(record->requests[1].proxy.port, 3128);
  proxy->fUseAutoProxy = 1;
  connection.SetAccountInfo(account.get());
  connection.PostRawRequest("<FolderSync xmlns=\"FolderHierarchy:\"><SyncKey>0</SyncKey></FolderSync>", "FolderSync", answer);
  EXPECT_TRUE(record->requests[2].proxy.autoDetect);
}

TEST_F(ProtocolTest, LogHoldsRequestsButNoCredentials) {
  record_->answers = {{401, ""}};
  TRefPtr<IASVariantList> list;
  protocol_->GetCollectionInfo(Account().get(), list.Receive());
  std::string log = ReadFileText(dir_.Path() + "temp/Tavrin/ActiveSyncCOM.log");
  EXPECT_EQ(GetActiveSyncLogFileName(), dir_.Path() + "temp/Tavrin/ActiveSyncCOM.log");
  EXPECT_NE(log.find("URL: http://as.zentra.example:8443/Microsoft-Server-ActiveSync?DeviceId=dev1"), std::string::npos);
  EXPECT_NE(log.find("MS-ASProtocolVersion: 12.0\r\n"), std::string::npos);
  EXPECT_NE(log.find("TASConnection.PostRawRequest Exception: HTTP 401"), std::string::npos);
  EXPECT_EQ(log.find("Authorization"), std::string::npos);
  EXPECT_EQ(log.find("dXNlckB6ZW50cmEuZXhhbXBsZTpwYTpzcw"), std::string::npos);
  EXPECT_EQ(log.find("pa:ss"), std::string::npos);
  std::regex entry(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} <\d{4,}> \[(INFO|ERROR)\]:\r\n)");
  EXPECT_TRUE(std::regex_search(log, entry));
  EXPECT_EQ(FormatActiveSyncLogEntry(1, "msg", 42, 2026, 1, 2, 3, 4, 5), "2026-01-02 03:04:05 <0042> [WARNING]:\r\nmsg\r\n");
}

TEST_F(ProtocolTest, LogStartsAfreshPastItsLimit) {
  std::string file = GetActiveSyncLogFileName();
  WriteFileText(file, std::string(kActiveSyncLogRestartSize + 1, 'x'));
  WriteActiveSyncLog(asLogInfo, "fresh");
  std::string log = ReadFileText(file);
  EXPECT_LT(log.size(), 200u);
  EXPECT_NE(log.find("[INFO]:\r\nfresh\r\n"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ProtocolTest, BusyAndMovedAnswersAreFollowedWithinBounds) {
  const std::string folders = "<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status></FolderSync>";
  using H = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::vector<TScriptedAnswer> answers;
    bool ok;
    std::vector<long> waits;  // seconds asked of the waiter
    std::string host;         // the account's ServerUrl afterwards
  } cases[] = {
      {"Retry-After in seconds", {{503, "", "", H{{"Retry-After", "2"}}}, {200, folders}}, true, {2}, "as.example:8443"},
      {"a Retry-After too long is cut",
       {{503, "", "", H{{"Retry-After", "86400"}}}, {200, folders}}, true, {kMaxRetryAfterSeconds}, "as.example:8443"},
      {"503 without Retry-After stays an error", {{503, ""}}, false, {}, "as.example:8443"},
      {"busy longer than the retries",
       std::vector<TScriptedAnswer>(kMaxServiceRetries + 1, TScriptedAnswer(503, "", "", H{{"Retry-After", "0"}})),
       false, std::vector<long>(kMaxServiceRetries, 0), "as.example:8443"},
      {"moved to another host",
       {{451, "", "", H{{"X-MS-Location", "https://new.example/Microsoft-Server-ActiveSync"}}}, {200, folders}}, true,
       {}, "new.example:443"},
      {"moved from https to http is refused",
       {{451, "", "", H{{"X-MS-Location", "http://new.example/Microsoft-Server-ActiveSync"}}}}, false, {},
       "as.example:8443"},
      {"moved without a location stays an error", {{451, ""}}, false, {}, "as.example:8443"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    record_->requests.clear();
    record_->answers = c.answers;
    record_->next = 0;
    auto account = Account("as.example:8443");
    account->fUseSSL = 1;
    TASConnection connection(ScriptedTransport(record_)());
    connection.SetAccountInfo(account.get());
    std::vector<long> waits;
    connection.SetWaiter([&](std::chrono::seconds s) {
      waits.push_back(static_cast<long>(s.count()));
      return true;
    });
    pugi::xml_document answer;
    EXPECT_EQ(connection.PostRawRequest(kFolderSyncRequest, "FolderSync", answer), c.ok);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(record_->requests.size(), c.answers.size());
    std::string host;
    account->get_ServerUrl(&host);
    EXPECT_EQ(host, c.host);
    if (c.ok && std::string(c.name).rfind("moved", 0) == 0) {
      EXPECT_EQ(record_->requests.back().url.rfind("https://new.example:443/Microsoft-Server-ActiveSync?", 0), 0u)
          << record_->requests.back().url;
    }
  }
}

TEST_F(ProtocolTest, AStopRequestEndsTheWaitForABusyServer) {
  using H = std::vector<std::pair<std::string, std::string>>;
  record_->answers = {{503, "", "", H{{"Retry-After", "5"}}}, {200, ""}};
  TASConnection connection(ScriptedTransport(record_)());
  connection.SetAccountInfo(Account().get());
  connection.SetWaiter([](std::chrono::seconds) { return false; });
  pugi::xml_document answer;
  EXPECT_FALSE(connection.PostRawRequest(kFolderSyncRequest, "FolderSync", answer));
  EXPECT_EQ(record_->requests.size(), 1u);
  EXPECT_EQ(connection.ResponseCode(), 503);
}

}  // namespace
