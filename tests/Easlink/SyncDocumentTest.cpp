/*
 * Checks that Sync requests are written as exact ActiveSync XML and WBXML, that dates are
 * converted in both directions, and that Sync, FolderSync and contact answers are read into the
 * object model. The helpers work together: Bytes and Hex build expected byte strings and show them
 * readably, ReadAnswer runs an answer through WBXML encoding and decoding the way the connection
 * receives it, and FolderRequest builds a one-collection request that each test then changes. Each
 * test builds its own objects and document, so no state is shared between tests.
 */
#include <gtest/gtest.h>

#include "ActiveSyncObjects.h"
#include "ActiveSyncWBXMLConverter.h"
#include "ActiveSyncXMLConverter.h"
#include "EaslinkTestSupport.h"

namespace {

// Each int is narrowed to char, so values from 0x80 to 0xFF come through as single raw bytes
// rather than as UTF-8.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

// Writes each byte as two upper-case hex digits and a space, so a failed comparison prints both
// sides in the same readable form; for example, byte 0x1E becomes "1E ".
std::string Hex(const std::string& s) {
  std::string out;
  // Four bytes hold the two digits, the space and the terminating NUL that snprintf writes.
  char buf[4];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// An answer as the connection sees it: through WBXML and back.
TRefPtr<IASRespSync> ReadAnswer(const std::string& xml, pugi::xml_document& doc) {
  // The order matters: encode, decode, replace bad UTF-8, then cut the DOCTYPE that the decoded
  // text carries (the converter test checks it is there), and only then load the text as XML.
  std::string text = RemoveDoctype(SanitizeUtf8(WbxmlToXml(XmlToWbxml(xml))));
  // The XML is streamed into the failure message, so a round trip that fails to load names the
  // input that caused it.
  EXPECT_TRUE(LoadXmlText(doc, text)) << xml;
  // The document belongs to the caller, so it stays alive for as long as the test reads resp.
  return ReadSyncResponse(doc.child("Sync"));
}

// Builds a request for collection "7" with the given sync key, one option with Conflict 1, and -1
// in ConversationMode and Supported; the byte-for-byte test shows that -1 leaves these elements
// out.
TRefPtr<TASReqSync> FolderRequest(const std::string& syncKey) {
  TRefPtr<TASReqCollection> folder(new TASReqCollection());
  folder->fsyncKey = syncKey;
  folder->fcollectionId = "7";
  folder->fDeletesAsMoves = 1;
  folder->fGetChanges = 1;
  folder->fWindowSize = 100;
  folder->fConversationMode = -1;
  folder->fSupported = -1;
  folder->fOptions = NewASList();
  TRefPtr<TASReqOption> option(new TASReqOption());
  option->fConflict = 1;
  folder->fOptions->Add(option.get());
  TRefPtr<TASReqSync> request(new TASReqSync());
  // The chained assignment sets all four sync-level values to -1, which the range test shows
  // writes none of them.
  request->fHeartbeatInterval = request->fPartial = request->fWait = request->fWindowSize = -1;
  request->fcollections = NewASList();
  request->fcollections->Add(folder.get());
  return request;
}

TEST(SyncDocumentTest, FolderRequestIsWrittenByteForByte) {
  TRefPtr<TASReqSync> request = FolderRequest("0");
  // In the expected text, the flags set to 1 appear as the empty elements DeletesAsMoves and
  // GetChanges, and every field set to -1 is missing.
  EXPECT_EQ(SyncRequestText(request.get()),
            "<?xml version=\"1.0\"?><Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>0</SyncKey>"
            "<CollectionId>7</CollectionId><DeletesAsMoves/><GetChanges/><WindowSize>100</WindowSize>"
            "<Options><Conflict>1</Conflict></Options></Collection></Collections></Sync>");
  // AirSync tokens: Sync 05, Collections 1C, Collection 0F, SyncKey 0B, CollectionId 12,
  // DeletesAsMoves 1E, GetChanges 13, WindowSize 15, Options 17, Conflict 1B.
  std::string expected = Bytes({0x03, 0x01, 0x6A, 0x00, 0x45, 0x5C, 0x4F, 0x4B, 0x03, '0', 0x00, 0x01, 0x52, 0x03,
                                '7',  0x00, 0x01, 0x1E, 0x13, 0x55, 0x03, '1',  '0',  '0',  0x00, 0x01, 0x57, 0x5B,
                                0x03, '1',  0x00, 0x01, 0x01, 0x01, 0x01, 0x01});
  // Both sides go through Hex, so a mismatch shows the differing bytes. Tokens of elements with
  // content carry WBXML's 0x40 bit, so Sync 05 becomes 0x45, while the empty DeletesAsMoves and
  // GetChanges stay 1E and 13. Each text is written as 03, the text, then 00.
  EXPECT_EQ(Hex(XmlToWbxml(SyncRequestText(request.get()))), Hex(expected));
}

// The cases set each value just inside and just outside its range. Wait is written only from 1 to
// 59, HeartbeatInterval from 60 to 3540, and WindowSize from 0 to 512; 0 and 60, 59 and 3541, and
// 513 and -2 are left out.
TEST(SyncDocumentTest, SyncLevelElementsFollowTheirRanges) {
  struct Case {
    int wait, heartbeat, windowSize, partial;
    const char* expectedTail;
  } cases[] = {
      {-1, -1, -1, -1, "</Collections></Sync>"},
      {0, 59, 513, 1, "</Collections></Sync>"},
      {1, 60, 0, 2, "</Collections><Wait>1</Wait><HeartbeatInterval>60</HeartbeatInterval><WindowSize>0</WindowSize><Partial/></Sync>"},
      {59, 3540, 512, 5, "</Collections><Wait>59</Wait><HeartbeatInterval>3540</HeartbeatInterval><WindowSize>512</WindowSize><Partial/></Sync>"},
      {60, 3541, -2, 0, "</Collections></Sync>"},
  };
  // Each case starts from a new request, so no value carries over from the case before it.
  for (const auto& c : cases) {
    TRefPtr<TASReqSync> request = FolderRequest("5");
    request->fWait = c.wait;
    request->fHeartbeatInterval = c.heartbeat;
    request->fWindowSize = c.windowSize;
    request->fPartial = c.partial;
    std::string text = SyncRequestText(request.get());
    // Only the tail is compared, because everything up to the end of Collections is the same in
    // every case.
    EXPECT_TRUE(text.ends_with(c.expectedTail)) << text;
  }
  // No collections: no Collections element.
  TRefPtr<TASReqSync> empty(new TASReqSync());
  // A request built with new and given no collections writes no Collections element, yet it still
  // writes WindowSize 0, because its default window size lies inside the range of 0 to 512.
  EXPECT_EQ(SyncRequestText(empty.get()), "<?xml version=\"1.0\"?><Sync xmlns=\"AirSync:\"><WindowSize>0</WindowSize></Sync>");
  // A null request gives an empty string rather than a document.
  EXPECT_EQ(SyncRequestText(nullptr), "");
}

TEST(SyncDocumentTest, CollectionOptionsAndCommandsAreWrittenInOrder) {
  TRefPtr<TASReqSync> request = FolderRequest("9");
  TRefPtr<IASVariant> first;
  // The collection is fetched back through the list interface, so the changes below go through the
  // interface setters that production code uses.
  request->fcollections->GetAt(0, first.Receive());
  auto folder = first.As<IASReqCollection>();
  folder->put_CollectionClass("Contacts");
  // The expected text shows Supported 2 written as a Supported element that holds
  // contacts2:GhostingProps, and ConversationMode 1 written as an empty element.
  folder->put_Supported(2);
  folder->put_ConversationMode(1);
  TRefPtr<IASVariantList> options;
  folder->get_Options(options.Receive());
  TRefPtr<TASReqOption> second(new TASReqOption()), third(new TASReqOption());
  second->fOptionClass = "Email";
  second->fConflict = 2;  // out of range: left out
  third->fOptionClass = "Ignored";
  options->Add(second.get());
  options->Add(third.get());  // only the first two elements are looked at

  TRefPtr<IASVariantList> commands = NewASList();
  TRefPtr<TASReqAddCmd> add(new TASReqAddCmd());
  add->fClientId = "c1";
  TRefPtr<TASReqChangeCmd> change(new TASReqChangeCmd());
  change->fServerId = "7:2";
  TRefPtr<TASApplicationData> data(new TASApplicationData());
  TRefPtr<TASContact> contact(new TASContact());
  contact->put_LastName("Li");
  data->fContact = contact.get();
  change->fApplicationData = data.get();
  TRefPtr<TASReqDeleteCmd> del(new TASReqDeleteCmd());
  del->fServerId = "7:3";
  TRefPtr<TASReqFetchCmd> fetch(new TASReqFetchCmd());
  fetch->fServerId = "7:4";
  // A string placed among the commands is skipped; the expected Commands hold only Add, Change,
  // Delete and Fetch, in the order they were added.
  TRefPtr<TASString> notACommand(new TASString());
  for (IASVariant* v : std::initializer_list<IASVariant*>{add.get(), notACommand.get(), change.get(), del.get(), fetch.get()})
    commands->Add(v);
  folder->put_Commands(commands.get());

  std::string text = SyncRequestText(request.get());
  // The expected order puts Class before SyncKey and Supported right after CollectionId, whatever
  // order the setters were called in. The Add command has no application data, yet an empty
  // ApplicationData element is still written.
  EXPECT_NE(text.find("<Collection><Class>Contacts</Class><SyncKey>9</SyncKey><CollectionId>7</CollectionId>"
                      "<Supported>contacts2:GhostingProps</Supported><DeletesAsMoves/><GetChanges/>"
                      "<WindowSize>100</WindowSize><ConversationMode/><Options><Conflict>1</Conflict></Options>"
                      "<Options><Class>Email</Class></Options><Commands>"
                      "<Add><ClientId>c1</ClientId><ApplicationData/></Add>"
                      "<Change><ServerId>7:2</ServerId><ApplicationData><LastName xmlns=\"Contacts:\">Li</LastName>"
                      "</ApplicationData></Change>"
                      "<Delete><ServerId>7:3</ServerId></Delete><Fetch><ServerId>7:4</ServerId></Fetch></Commands>"
                      "</Collection>"),
            std::string::npos)
      << text;
  // The written request must also get through the WBXML encoder, which returns an empty string
  // when it fails.
  EXPECT_FALSE(XmlToWbxml(text).empty());
}

TEST(SyncDocumentTest, ContactIsWrittenWithItsConditionsAndOrder) {
  TRefPtr<TASContact> c(new TASContact());
  c->put_Anniversary(1.0);  // not later than 1.0: left out
  c->put_Birthday(1.5);     // noon of 31 December 1899
  c->put_FirstName("Ann");
  c->put_LastName("Lee");
  c->put_Email1Address("ann@zentra.example");
  // The expected text has no Alias or CustomerId, so values set on these fields are never written.
  c->put_Alias("read only");
  c->put_Contacts2_NickName("Annie");
  c->put_Contacts2_CustomerId("read only");
  c->fCategories = NewASList();
  TRefPtr<TASString> cat(new TASString());
  cat->put_StringValue("ADD:3");
  c->fCategories->Add(cat.get());
  // Body data with no body type set is not written; the second half of the test shows the body
  // appearing once a type is given.
  c->put_AirSyncBody_Data("no type, no body");
  TRefPtr<TASApplicationData> data(new TASApplicationData());
  data->fContact = c.get();
  TRefPtr<TASReqChangeCmd> change(new TASReqChangeCmd());
  change->fServerId = "1";
  change->fApplicationData = data.get();
  TRefPtr<TASReqSync> request = FolderRequest("2");
  TRefPtr<IASVariant> first;
  request->fcollections->GetAt(0, first.Receive());
  TRefPtr<IASVariantList> commands = NewASList();
  commands->Add(change.get());
  first.As<IASReqCollection>()->put_Commands(commands.get());

  std::string text = SyncRequestText(request.get());
  // The fields come out in the writer's fixed order (Birthday, Email1Address, FirstName, LastName,
  // Categories, then NickName on the Contacts2 page), not in the order of the put calls.
  EXPECT_NE(text.find("<ApplicationData><Birthday xmlns=\"Contacts:\">1899-12-31T12:00:00.000Z</Birthday>"
                      "<Email1Address xmlns=\"Contacts:\">ann@zentra.example</Email1Address>"
                      "<FirstName xmlns=\"Contacts:\">Ann</FirstName><LastName xmlns=\"Contacts:\">Lee</LastName>"
                      "<Categories><Category>ADD:3</Category></Categories>"
                      "<NickName xmlns=\"Contacts2:\">Annie</NickName></ApplicationData>"),
            std::string::npos)
      << text;

  // With a type the body is written, its integers by their ranges.
  c->put_AirSyncBody_Type(2);
  // EstimatedDataSize 0 is written, Truncated 1 becomes an empty element, and Part -1 is left out,
  // as the expected Body below shows.
  c->put_AirSyncBody_EstimatedDataSize(0);
  c->put_AirSyncBody_Truncated(1);
  c->put_AirSyncBody_Part(-1);
  text = SyncRequestText(request.get());
  EXPECT_NE(text.find("</Categories><Body xmlns=\"AirSyncBase:\"><Type>2</Type><EstimatedDataSize>0</EstimatedDataSize>"
                      "<Truncated/><Data>no type, no body</Data></Body><NickName"),
            std::string::npos)
      << text;

  // A category that is not a string ends the contact there.
  c->fCategories->Add(TRefPtr<TASContact>(new TASContact()).get());
  // The expected text closes Categories after the one string and then ends ApplicationData, so
  // NickName, which came after the bad category, is no longer written.
  text = SyncRequestText(request.get());
  EXPECT_NE(text.find("<Categories><Category>ADD:3</Category></Categories></ApplicationData>"), std::string::npos) << text;
}

// Dates are doubles that count days, and the fraction of a day gives the time. For example, .25 is
// 6 hours, giving 06:00:00.000, and .5005 is 43243.2 seconds, giving 12:00:43.200, which exercises
// the milliseconds.
TEST(SyncDocumentTest, DatesFollowTheProtocolForm) {
  struct Case {
    double date;
    const char* text;
  } cases[] = {
      {1.5, "1899-12-31T12:00:00.000Z"},
      {2.0, "1900-01-01T00:00:00.000Z"},
      {36526.0, "2000-01-01T00:00:00.000Z"},
      {45000.25, "2023-03-15T06:00:00.000Z"},
      {36585.5005, "2000-02-29T12:00:43.200Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatASDate(c.date), c.text);
    // Parsing must return the same day count within 1e-8 days, which is under one millisecond.
    EXPECT_NEAR(ParseASDate(c.text), c.date, 1e-8) << c.text;
  }
  // Each bad text breaks one rule: the time is missing, the milliseconds are missing, a space
  // stands in place of T, the month is out of range, February 29 falls in a year that is not a
  // leap year, the hour is 24, a digit is not a digit, or the zone is wrong.
  const char* bad[] = {"", "2000-01-01", "2000-01-01T00:00:00Z", "2000-01-01 00:00:00.000Z", "2000-13-01T00:00:00.000Z",
                       "2001-02-29T00:00:00.000Z", "2000-01-01T24:00:00.000Z", "20x0-01-01T00:00:00.000Z",
                       "2000-01-01T00:00:00.000+"};
  // Every refused text gives 0.0 rather than a partial result.
  for (const char* t : bad) EXPECT_EQ(ParseASDate(t), 0.0) << t;
}

TEST(SyncDocumentTest, SyncAnswerIsReadIntoObjects) {
  pugi::xml_document doc;
  TRefPtr<IASRespSync> resp = ReadAnswer(
      "<Sync xmlns=\"AirSync:\"><Collections><Collection><SyncKey>k2</SyncKey><CollectionId>7</CollectionId>"
      "<Status>1</Status><MoreAvailable/><Commands>"
      "<Add><ServerId>7:1</ServerId><ApplicationData><Body xmlns=\"AirSyncBase:\"><Type>1</Type><Truncated>0</Truncated>"
      "</Body><LastName xmlns=\"Contacts:\">Lee</LastName><Birthday xmlns=\"Contacts:\">1980-05-04T00:00:00.000Z"
      "</Birthday><WeightedRank xmlns=\"Contacts:\">x</WeightedRank><Categories xmlns=\"Contacts:\"><Category>ADD:3"
      "</Category><Category>ADD:4</Category></Categories><Picture xmlns=\"Contacts:\">aGVs\nbG8=</Picture>"
      "<CustomerId xmlns=\"Contacts2:\">C9</CustomerId><IMAddress xmlns=\"Contacts2:\">im:lee</IMAddress>"
      "</ApplicationData></Add>"
      "<Delete><ServerId>7:9</ServerId></Delete>"
      "<Add><ServerId>7:2</ServerId><ApplicationData><Subject xmlns=\"Calendar:\">meeting</Subject>"
      "</ApplicationData></Add>"
      "<SoftDelete><ServerId>7:8</ServerId></SoftDelete>"
      "<Change><ServerId>7:5</ServerId><ApplicationData><FirstName xmlns=\"Contacts:\">Bo</FirstName>"
      "</ApplicationData></Change>"
      "</Commands><Responses><Add><ClientId>c1</ClientId><ServerId>7:3</ServerId><Status>1</Status></Add>"
      "<Change><ServerId>7:5</ServerId><Status>7</Status></Change></Responses></Collection></Collections></Sync>",
      doc);
  ASSERT_TRUE(resp);
  int32_t status = 0, limit = 0;
  resp->get_Status(&status);
  resp->get_Limit(&limit);
  // With no Status or Limit at the Sync level, both read as -1, which means absent.
  EXPECT_EQ(status, -1);
  EXPECT_EQ(limit, -1);
  TRefPtr<IASVariantList> collections;
  resp->get_CollectionList(collections.Receive());
  ASSERT_EQ(Count(collections.get()), 1);
  auto col = Item<IASRespCollection>(collections.get(), 0);
  ASSERT_TRUE(col);
  std::string text;
  col->get_syncKey(&text);
  EXPECT_EQ(text, "k2");
  int32_t more = 0;
  col->get_MoreAvailable(&more);
  EXPECT_EQ(more, 1);  // present but empty

  // Kinds in the order Delete, SoftDelete, Change, Add; document order within a kind.
  TRefPtr<IASVariantList> cmds;
  col->get_CmdList(cmds.Receive());
  // Five commands are read: both Adds, the Delete, the SoftDelete and the Change.
  ASSERT_EQ(Count(cmds.get()), 5);
  EXPECT_TRUE(Item<IASRespDeleteCmd>(cmds.get(), 0));
  EXPECT_TRUE(Item<IASRespSoftDeleteCmd>(cmds.get(), 1));
  EXPECT_TRUE(Item<IASRespChangeCmd>(cmds.get(), 2));
  auto add = Item<IASRespAddCmd>(cmds.get(), 3);
  auto calendarAdd = Item<IASRespAddCmd>(cmds.get(), 4);
  ASSERT_TRUE(add && calendarAdd);
  TRefPtr<IASApplicationData> data;
  calendarAdd->get_ApplicationData(data.Receive());
  EXPECT_FALSE(data);  // another item class: no application data

  add->get_ApplicationData(data.Receive());
  ASSERT_TRUE(data);
  TRefPtr<IASContact> contact;
  data->get_Contact(contact.Receive());
  ASSERT_TRUE(contact);
  contact->get_LastName(&text);
  EXPECT_EQ(text, "Lee");
  double birthday = 0;
  contact->get_Birthday(&birthday);
  EXPECT_EQ(FormatASDate(birthday), "1980-05-04T00:00:00.000Z");
  int32_t n = 0;
  contact->get_WeightedRank(&n);
  // WeightedRank holds "x", which is not an integer, so it reads as -1, the same as a missing
  // field.
  EXPECT_EQ(n, -1);
  contact->get_AirSyncBody_Type(&n);
  EXPECT_EQ(n, 1);
  contact->get_AirSyncBody_Truncated(&n);
  EXPECT_EQ(n, 0);
  contact->get_AirSyncBody_Part(&n);
  EXPECT_EQ(n, -1);
  contact->get_Picture(&text);
  // The Picture text is split by a newline, yet it comes back as the expected decoded text, so the
  // newline inside it does not stop the read.
  EXPECT_EQ(text, "hello");
  contact->get_Contacts2_CustomerId(&text);
  EXPECT_EQ(text, "C9");
  contact->get_Contacts2_IMAddress(&text);
  EXPECT_EQ(text, "im:lee");
  contact->get_FirstName(&text);
  // FirstName Bo belongs to the Change command, so it must not leak into this Add's contact.
  EXPECT_EQ(text, "");
  TRefPtr<IASVariantList> cats;
  contact->get_Categories(cats.Receive());
  ASSERT_EQ(Count(cats.get()), 2);
  Item<IASString>(cats.get(), 1)->get_StringValue(&text);
  EXPECT_EQ(text, "ADD:4");
  TRefPtr<IASVariantList> children;
  contact->get_Children(children.Receive());
  // The answer has no Children element, so the list is null rather than empty.
  EXPECT_FALSE(children);

  TRefPtr<IASVariantList> responses;
  col->get_ResponseList(responses.Receive());
  // The Change response comes before the Add response, the reverse of document order, so responses
  // are also grouped by kind.
  ASSERT_EQ(Count(responses.get()), 2);
  auto changeResp = Item<IASChangeResponse>(responses.get(), 0);
  auto addResp = Item<IASAddResponse>(responses.get(), 1);
  ASSERT_TRUE(changeResp && addResp);
  changeResp->get_Status(&n);
  EXPECT_EQ(n, 7);
  addResp->get_ClientId(&text);
  EXPECT_EQ(text, "c1");
}

// MoreAvailable reads -1 when absent, 0 or 1 when it has that text, and 1 when empty, as the
// earlier test shows. A Sync-level Status makes Count give -99, whether or not Collections follow,
// while a lone Limit gives 0.
TEST(SyncDocumentTest, MoreAvailableAndStatusRules) {
  struct Case {
    const char* body;
    int status, collections, more;
  } cases[] = {
      {"<Collections><Collection><SyncKey>1</SyncKey><Status>1</Status></Collection></Collections>", -1, 1, -1},
      {"<Collections><Collection><MoreAvailable>0</MoreAvailable></Collection></Collections>", -1, 1, 0},
      {"<Collections><Collection><MoreAvailable>1</MoreAvailable></Collection></Collections>", -1, 1, 1},
      {"<Status>3</Status>", 3, -99, 0},
      {"<Status>3</Status><Collections><Collection/></Collections>", 3, -99, 0},
      {"<Limit>5</Limit>", -1, 0, 0},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    TRefPtr<IASRespSync> resp = ReadAnswer(std::string("<Sync xmlns=\"AirSync:\">") + c.body + "</Sync>", doc);
    int32_t status = 0;
    resp->get_Status(&status);
    EXPECT_EQ(status, c.status) << c.body;
    TRefPtr<IASVariantList> cols;
    resp->get_CollectionList(cols.Receive());
    EXPECT_EQ(Count(cols.get()), c.collections) << c.body;
    // MoreAvailable is read only when the case expects at least one collection, since Item would
    // have nothing to return.
    if (c.collections > 0) {
      int32_t more = 0;
      Item<IASRespCollection>(cols.get(), 0)->get_MoreAvailable(&more);
      EXPECT_EQ(more, c.more) << c.body;
    }
  }
}

TEST(SyncDocumentTest, FolderSyncAnswerGivesCollections) {
  pugi::xml_document doc;
  // The FolderSync answer goes through the WBXML round trip and DOCTYPE removal, but not through
  // SanitizeUtf8, since its text is plain ASCII.
  ASSERT_TRUE(LoadXmlText(doc, RemoveDoctype(WbxmlToXml(XmlToWbxml(
                                   "<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>1</SyncKey>"
                                   "<Changes><Count>2</Count><Add><ServerId>2</ServerId><ParentId>0</ParentId>"
                                   "<DisplayName>Contacts</DisplayName><Type>9</Type></Add><Add><ServerId>3</ServerId>"
                                   "<ParentId>0</ParentId><DisplayName>Company</DisplayName><Type>x</Type></Add>"
                                   "</Changes></FolderSync>")))));
  TRefPtr<IASVariantList> list = ReadFolderSyncResponse(doc);
  ASSERT_EQ(Count(list.get()), 2);
  auto first = Item<IASCollectionInfo>(list.get(), 0);
  auto second = Item<IASCollectionInfo>(list.get(), 1);
  std::string text;
  int32_t type = 0;
  first->get_DisplayName(&text);
  first->get_CollectionType(&type);
  EXPECT_EQ(text, "Contacts");
  EXPECT_EQ(type, 9);
  second->get_ServerId(&text);
  second->get_CollectionType(&type);
  EXPECT_EQ(text, "3");
  // A Type text that is not an integer, here "x", gives -1.
  EXPECT_EQ(type, -1);

  pugi::xml_document none;
  ASSERT_TRUE(LoadXmlText(none, "<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status><Changes/></FolderSync>"));
  EXPECT_FALSE(ReadFolderSyncResponse(none));  // nil, not an empty list
}

}  // namespace

namespace {

// Contact texts as the reader takes them from the XML: trimmed, put together
// from several pieces, the first element of a field winning, the body's texts
// beside the contact's own wherever the body stands.
TEST(SyncDocumentTest, ContactTextsAreReadAsTheDocumentHoldsThem) {
  struct Case {
    const char* data;  // inside ApplicationData
    std::vector<std::pair<const char*, const char*>> expected;  // property -> text
  } cases[] = {
      {"<FirstName xmlns=\"Contacts:\">  Ann \n</FirstName>", {{"FirstName", "Ann"}}},
      {"<FirstName xmlns=\"Contacts:\">An<!-- split -->n</FirstName>", {{"FirstName", "Ann"}}},
      {"<FirstName xmlns=\"Contacts:\"> <![CDATA[<b>]]> tail </FirstName>", {{"FirstName", "<b> tail"}}},
      {"<FirstName xmlns=\"Contacts:\">One</FirstName><FirstName xmlns=\"Contacts:\">Two</FirstName>",
       {{"FirstName", "One"}}},
      {"<FirstName xmlns=\"Contacts:\"/><LastName xmlns=\"Contacts:\">Lee</LastName>",
       {{"FirstName", ""}, {"LastName", "Lee"}}},
      {"<LastName xmlns=\"Contacts:\">Lee</LastName><Body xmlns=\"AirSyncBase:\"><Type>1</Type><Data> note </Data>"
       "<Preview>pre</Preview></Body><JobTitle xmlns=\"Contacts:\">Engineer</JobTitle>",
       {{"LastName", "Lee"}, {"AirSyncBody_Data", "note"}, {"AirSyncBody_Preview", "pre"}, {"JobTitle", "Engineer"}}},
      {"<Body xmlns=\"AirSyncBase:\"><Data>first</Data></Body><Body xmlns=\"AirSyncBase:\"><Data>second</Data></Body>"
       "<NickName xmlns=\"Contacts:\">wrong page</NickName><NickName xmlns=\"Contacts2:\">Annie</NickName>",
       {{"AirSyncBody_Data", "first"}, {"Contacts2_NickName", "Annie"}}},
  };
  for (const auto& c : cases) {
    pugi::xml_document doc;
    // The fragment is wrapped in ApplicationData and loaded directly, without WBXML, so the
    // comments and CDATA sections in it survive to the reader.
    ASSERT_TRUE(LoadXmlText(doc, std::string("<ApplicationData>") + c.data + "</ApplicationData>")) << c.data;
    TRefPtr<IASContact> contact = ReadContact(doc.child("ApplicationData"));
    ASSERT_TRUE(contact);
    // Properties are read by name through IDispatch, so one table of cases can check any text
    // field.
    auto d = contact.As<IDispatch>();
    for (const auto& [name, text] : c.expected) {
      DISPID id = 0;
      ASSERT_EQ(d->GetIDsOfNames(name, &id), S_OK) << name;
      TVariant got;
      std::vector<TVariant> none;
      ASSERT_EQ(d->Invoke(id, TInvokeKind::PropertyGet, none, &got), S_OK);
      EXPECT_EQ(got.text, text) << c.data << " / " << name;
    }
    // Nothing else was filled in.
    size_t filled = 0;
    // Every DISPID in this fixed range is read, and each non-empty text is counted, to show that
    // no field beyond the expected ones was filled.
    for (DISPID id = 301; id <= 369; ++id) {
      TVariant got;
      std::vector<TVariant> none;
      d->Invoke(id, TInvokeKind::PropertyGet, none, &got);
      // The bool adds 1 only for a text result that is not empty.
      filled += got.kind == TVariant::vtText && !got.text.empty();
    }
    size_t expectedFilled = 0;
    // Expected entries with empty text, such as FirstName in the self-closing case, are not
    // counted, to match the check above.
    for (const auto& e : c.expected) expectedFilled += *e.second != 0;
    EXPECT_EQ(filled, expectedFilled) << c.data;
  }
}

}  // namespace
