// Answers of many elements: the largest shapes the check admits still
// convert completely, and larger ones (which libwbxml would need minutes to
// build its tree for) are refused before libwbxml runs and reach callers as
// the errors and nil lists of any malformed answer.
#include <gtest/gtest.h>

#include "ActiveSyncProtocol.h"
#include "ActiveSyncWBXMLConverter.h"
#include "ActiveSyncXMLConverter.h"
#include "EaslinkTestSupport.h"
#include "WbxmlAnswerBuilder.h"
#include "WbxmlValidator.h"
#include "support/TestSupport.h"

namespace {

using namespace wbxml_answer;

// A root holding `children` empty elements, or texts when `texts` is set.
std::string FlatDocument(int children, bool texts = false) {
  std::string out = Header();
  Open(out, kSync);
  for (int i = 0; i < children; ++i) {
    if (texts) {
      out += std::string("\x02\x41", 2);  // entity 'A'
    } else {
      out.push_back(0x0B);  // SyncKey without content
    }
  }
  Close(out);
  return out;
}

// A document of exactly `items` elements with short sibling lists: the root,
// groups of 100 sections, sections of 50 empty elements.
std::string ManyItemsDocument(unsigned items) {
  std::string out = Header();
  Open(out, kSync);
  unsigned made = 1;
  while (made < items) {
    Open(out, kCollections);
    ++made;
    for (int s = 0; s < 100 && made < items; ++s) {
      Open(out, kCollection);
      ++made;
      for (int e = 0; e < 50 && made < items; ++e, ++made) out.push_back(0x0B);
      Close(out);
    }
    Close(out);
  }
  Close(out);
  return out;
}

// The largest n whose n*(n-1)/2 sibling steps fit the budget.
int MaxFlatChildren() {
  unsigned long long n = 1;
  while ((n + 1) * n / 2 <= kWbxmlMaxSiblingSteps) ++n;
  return static_cast<int>(n);
}

TEST(LargeAnswerTest, SiblingAndItemLimitsHoldExactly) {
  const int flat = MaxFlatChildren();
  ASSERT_GE(flat, 5000);  // folder lists of thousands must fit
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
    const char* reason;  // part of the error when refused
  } cases[] = {
      {"widest element", FlatDocument(flat), true, ""},
      {"one child more", FlatDocument(flat + 1), false, "too many siblings"},
      {"texts count as siblings", FlatDocument(flat + 1, true), false, "too many siblings"},
      {"most items", ManyItemsDocument(kWbxmlMaxItems), true, ""},
      {"one item more", ManyItemsDocument(kWbxmlMaxItems + 1), false, "elements and texts"},
      {"100,000 contacts", SyncAnswer(100000), false, "too many siblings"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ValidateActiveSyncWbxml(c.bytes, &error), c.accepted) << c.name << ": " << error;
    if (!c.accepted) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
      std::string why;
      EXPECT_EQ(WbxmlToXml(c.bytes, &why), "") << c.name;
      EXPECT_EQ(why, error) << c.name;
    }
  }
}

TEST(LargeAnswerTest, WidestAcceptedElementConvertsCompletely) {
  const int flat = MaxFlatChildren();
  std::string xml = WbxmlToXml(FlatDocument(flat));
  ASSERT_FALSE(xml.empty());
  pugi::xml_document doc;
  ASSERT_TRUE(LoadXmlText(doc, RemoveDoctype(xml)));
  int children = 0;
  for (pugi::xml_node n = doc.child("Sync").first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_element && std::string_view(n.name()) == "SyncKey") ++children;
  EXPECT_EQ(children, flat);
}

TEST(LargeAnswerTest, FullSyncWindowAndLargeFolderListAreRead) {
  // More than any window the client can ask for.
  std::string xml = WbxmlToXml(SyncAnswer(2048));
  ASSERT_FALSE(xml.empty());
  pugi::xml_document doc;
  ASSERT_TRUE(LoadXmlText(doc, RemoveDoctype(SanitizeUtf8(xml))));
  TRefPtr<IASRespSync> resp = ReadSyncResponse(doc.child("Sync"));
  ASSERT_TRUE(resp);
  TRefPtr<IASVariantList> collections, cmds;
  resp->get_CollectionList(collections.Receive());
  auto col = Item<IASRespCollection>(collections.get(), 0);
  ASSERT_TRUE(col);
  col->get_CmdList(cmds.Receive());
  ASSERT_EQ(Count(cmds.get()), 2048);
  auto last = Item<IASRespAddCmd>(cmds.get(), 2047);
  ASSERT_TRUE(last);
  TRefPtr<IASApplicationData> data;
  last->get_ApplicationData(data.Receive());
  ASSERT_TRUE(data);
  TRefPtr<IASContact> contact;
  data->get_Contact(contact.Receive());
  ASSERT_TRUE(contact);
  std::string text;
  contact->get_LastName(&text);
  EXPECT_EQ(text, "Last2047");
  contact->get_Email1Address(&text);
  EXPECT_EQ(text, "user2047@zentra.example");

  xml = WbxmlToXml(FolderSyncAnswer(6000));
  ASSERT_FALSE(xml.empty());
  pugi::xml_document folders;
  ASSERT_TRUE(LoadXmlText(folders, RemoveDoctype(xml)));
  TRefPtr<IASVariantList> list = ReadFolderSyncResponse(folders);
  ASSERT_EQ(Count(list.get()), 6000);
  auto folder = Item<IASCollectionInfo>(list.get(), 5999);
  ASSERT_TRUE(folder);
  folder->get_DisplayName(&text);
  EXPECT_EQ(text, "Folder 5999");
}

TRefPtr<TASAccountInfo> Account() {
  TRefPtr<TASAccountInfo> a(new TASAccountInfo());
  a->fServerUrl = "as.zentra.example";
  a->fUsername = "user@zentra.example";
  a->fPassword = "secret";
  a->fDeviceId = "dev1";
  return a;
}

TEST(LargeAnswerTest, RefusedAnswersTakeTheMalformedAnswerPath) {
  TTestDir dir;
  auto record = std::make_shared<TTransportRecord>();
  TRefPtr<TActiveSyncProtocol> protocol(new TActiveSyncProtocol(ScriptedTransport(record)));

  // A Sync answer too wide to decode: one error item with the HTTP status, no changes.
  record->answers = {{200, "", SyncAnswer(100000)}};
  std::string newKey;
  TRefPtr<IASVariantList> changes, responses, errors;
  ASSERT_EQ(protocol->SyncCollection(Account().get(), "7", "k0", nullptr, &newKey, changes.Receive(),
                                     responses.Receive(), errors.Receive()),
            S_OK);
  EXPECT_EQ(newKey, "k0");
  EXPECT_EQ(Count(changes.get()), 0);
  ASSERT_EQ(Count(errors.get()), 1);
  auto error = Item<IASErrorInfo>(errors.get(), 0);
  ASSERT_TRUE(error);
  int32_t type = 0, status = 0;
  error->get_ErrorType(&type);
  error->get_Status(&status);
  EXPECT_EQ(type, aseSyncError);
  EXPECT_EQ(status, 200);

  // A folder list too wide to decode: nil, as for any answer that does not parse.
  record->answers = {{200, "", FolderSyncAnswer(MaxFlatChildren() + 1)}};
  record->next = 0;
  TRefPtr<IASVariantList> folders;
  ASSERT_EQ(protocol->GetCollectionInfo(Account().get(), folders.Receive()), S_OK);
  EXPECT_FALSE(folders);

  std::string log = ReadFileText(dir.Path() + "temp/Tavrin/ActiveSyncCOM.log");
  size_t first = log.find("Answer is no ActiveSync WBXML: ");
  ASSERT_NE(first, std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("too many siblings", first), std::string::npos);
  EXPECT_NE(log.find("Answer is no ActiveSync WBXML: ", first + 1), std::string::npos);
}

}  // namespace
