#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ActiveSyncObjects.h"
#include "ComActivation.h"
#include "RegistryStore.h"
#include "support/TestSupport.h"

namespace {

struct TClassCase {
  const char* name;
  TGuid clsid;
  TGuid iid;
  bool isItem;
};

const TClassCase kClasses[] = {
    {"ActiveSyncProtocol", CLSID_ActiveSyncProtocol, IActiveSyncProtocol::IID, false},
    {"ASVariant", CLSID_ASVariant, IASVariant::IID, true},
    {"ASVariantList", CLSID_ASVariantList, IASVariantList::IID, false},
    {"ASApplicationData", CLSID_ASApplicationData, IASApplicationData::IID, true},
    {"ASProxyInfo", CLSID_ASProxyInfo, IASProxyInfo::IID, true},
    {"ASAccountInfo", CLSID_ASAccountInfo, IASAccountInfo::IID, true},
    {"ASCollectionInfo", CLSID_ASCollectionInfo, IASCollectionInfo::IID, true},
    {"ASErrorInfo", CLSID_ASErrorInfo, IASErrorInfo::IID, true},
    {"ASRespSoftDeleteCmd", CLSID_ASRespSoftDeleteCmd, IASRespSoftDeleteCmd::IID, true},
    {"ASRespChangeCmd", CLSID_ASRespChangeCmd, IASRespChangeCmd::IID, true},
    {"ASRespAddCmd", CLSID_ASRespAddCmd, IASRespAddCmd::IID, true},
    {"ASRespDeleteCmd", CLSID_ASRespDeleteCmd, IASRespDeleteCmd::IID, true},
    {"ASChangeResponse", CLSID_ASChangeResponse, IASChangeResponse::IID, true},
    {"ASAddResponse", CLSID_ASAddResponse, IASAddResponse::IID, true},
    {"ASFetchResponse", CLSID_ASFetchResponse, IASFetchResponse::IID, true},
    {"ASRespCollection", CLSID_ASRespCollection, IASRespCollection::IID, true},
    {"ASRespSync", CLSID_ASRespSync, IASRespSync::IID, true},
    {"ASContact", CLSID_ASContact, IASContact::IID, true},
    {"ASReqSync", CLSID_ASReqSync, IASReqSync::IID, true},
    {"ASReqCollection", CLSID_ASReqCollection, IASReqCollection::IID, true},
    {"ASReqOption", CLSID_ASReqOption, IASReqOption::IID, true},
    {"ASReqAddCmd", CLSID_ASReqAddCmd, IASReqAddCmd::IID, true},
    {"ASReqChangeCmd", CLSID_ASReqChangeCmd, IASReqChangeCmd::IID, true},
    {"ASReqDeleteCmd", CLSID_ASReqDeleteCmd, IASReqDeleteCmd::IID, true},
    {"ASReqFetchCmd", CLSID_ASReqFetchCmd, IASReqFetchCmd::IID, true},
    {"ASString", CLSID_ASString, IASString::IID, true},
};

HRESULT CallLibraryExport(const char* name) {
  void* h = ::dlopen(EASLINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!h) return E_FAIL;
  auto fn = reinterpret_cast<TDllRegisterServer>(::dlsym(h, name));
  HRESULT hr = fn ? fn() : E_FAIL;
  ::dlclose(h);
  return hr;
}

// Each test registers the built library in its own per-user hive.
class ObjectModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMachineHivePath(dir_.Path() + "HKLM.ini");
    ASSERT_EQ(CallLibraryExport("DllRegisterServer"), S_OK);
  }
  void TearDown() override { SetMachineHivePath(""); }
  TTestDir dir_;
};

TEST_F(ObjectModelTest, RegistrationWritesEveryClass) {
  EXPECT_EQ(sizeof kClasses / sizeof kClasses[0], 26u);
  for (const auto& c : kClasses) {
    std::string key = "Software\\Classes\\CLSID\\" + c.clsid.ToString(), value;
    ASSERT_TRUE(RegReadString(TRegistryHive::CurrentUser, key + "\\InprocServer32", "", value)) << c.name;
    EXPECT_NE(value.find("/libEaslink.so"), std::string::npos);
    ASSERT_TRUE(RegReadString(TRegistryHive::CurrentUser, key + "\\InprocServer32", "ThreadingModel", value));
    EXPECT_EQ(value, "Apartment");
    ASSERT_TRUE(RegReadString(TRegistryHive::CurrentUser, key + "\\ProgID", "", value));
    EXPECT_EQ(value, std::string("Easlink.") + c.name);
    TGuid byProgId;
    ASSERT_EQ(CLSIDFromProgID(value, &byProgId), S_OK);
    EXPECT_EQ(byProgId, c.clsid);
  }
  std::string help;
  RegReadString(TRegistryHive::CurrentUser, "Software\\Classes\\CLSID\\" + CLSID_ASContact.ToString(), "", help);
  EXPECT_EQ(help, "ASContact Object");
  RegReadString(TRegistryHive::CurrentUser, "Software\\Classes\\CLSID\\" + CLSID_ASVariant.ToString(), "", help);
  EXPECT_EQ(help, "ASItem Object");
  RegReadString(TRegistryHive::CurrentUser, "Software\\Classes\\CLSID\\" + CLSID_ASVariantList.ToString(), "", help);
  EXPECT_EQ(help, "ASList Object");
  EXPECT_TRUE(RegReadString(TRegistryHive::CurrentUser, "Software\\Classes\\TypeLib\\" + LIBID_Easlink.ToString() + "\\1.0", "", help));
  EXPECT_EQ(help, "Easlink Library");

  ASSERT_EQ(CallLibraryExport("DllUnregisterServer"), S_OK);
  TRefPtr<IASContact> contact;
  EXPECT_EQ(CoCreate(CLSID_ASContact, contact), REGDB_E_CLASSNOTREG);
}

TEST_F(ObjectModelTest, EveryClassIsCreatedByItsIdWithItsInterfaces) {
  for (const auto& c : kClasses) {
    void* raw = nullptr;
    ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, c.iid, &raw), S_OK) << c.name;
    auto object = TRefPtr<IInterface>::Adopt(static_cast<IInterface*>(raw));
    EXPECT_EQ(static_cast<bool>(object.As<IASVariant>()), c.isItem) << c.name;
    EXPECT_TRUE(object.As<IDispatch>()) << c.name;
    EXPECT_TRUE(object.As<IInterface>()) << c.name;
    // No class answers a foreign interface.
    EXPECT_FALSE(object.As<IClassFactory>()) << c.name;
  }
  TRefPtr<IASReqAddCmd> add;
  ASSERT_EQ(CoCreate(CLSID_ASReqAddCmd, add), S_OK);
  EXPECT_TRUE(add.As<IASVariant>());
  EXPECT_FALSE(add.As<IASReqChangeCmd>());
  TRefPtr<IASApplicationData> data;
  ASSERT_EQ(CoCreate(CLSID_ASApplicationData, data), S_OK);
  EXPECT_TRUE(data.As<IASVariant>());
}

TEST_F(ObjectModelTest, FreshContactHasEmptyFields) {
  TRefPtr<IASContact> c;
  ASSERT_EQ(CoCreate(CLSID_ASContact, c), S_OK);
  std::string text = "x";
  double date = -1;
  int32_t n = -1;
  TRefPtr<IASVariantList> list;
  c->get_FirstName(&text);
  EXPECT_EQ(text, "");
  c->get_Birthday(&date);
  EXPECT_EQ(date, 0.0);
  c->get_WeightedRank(&n);
  EXPECT_EQ(n, 0);
  c->get_AirSyncBody_Truncated(&n);
  EXPECT_EQ(n, 0);
  c->get_Categories(list.Receive());
  EXPECT_FALSE(list);
  c->put_HomeCity("Xi'an");
  c->get_HomeCity(&text);
  EXPECT_EQ(text, "Xi'an");
}

// Every contact property keeps its own value whatever the others do: texts
// written, rewritten longer and shorter, cleared, late-bound and early-bound,
// checked after each step against a plain model.
TEST(ContactFieldsTest, EveryPropertyKeepsItsOwnValue) {
  TRefPtr<TASContact> contact(new TASContact());
  auto d = TRefPtr<IASContact>(contact.get()).As<IDispatch>();
  ASSERT_TRUE(d);
  const std::vector<DISPID> dates = {301, 304};
  const std::vector<DISPID> ints = {317, 353, 354, 355, 357};
  const std::vector<DISPID> lists = {351, 352};
  auto kindOf = [&](DISPID id) {
    auto in = [&](const std::vector<DISPID>& v) { return std::find(v.begin(), v.end(), id) != v.end(); };
    return in(dates) ? 'd' : in(ints) ? 'i' : in(lists) ? 'l' : 't';
  };
  std::map<DISPID, TVariant> model;
  auto check = [&](int step) {
    for (DISPID id = 301; id <= 369; ++id) {
      if (kindOf(id) == 'l') continue;
      TVariant got;
      std::vector<TVariant> none;
      ASSERT_EQ(d->Invoke(id, TInvokeKind::PropertyGet, none, &got), S_OK) << id;
      auto it = model.find(id);
      switch (kindOf(id)) {
        case 't':
          EXPECT_EQ(got.text, it == model.end() ? "" : it->second.text) << "step " << step << " id " << id;
          break;
        case 'i':
          EXPECT_EQ(got.intValue, it == model.end() ? 0 : it->second.intValue) << "step " << step << " id " << id;
          break;
        case 'd':
          EXPECT_EQ(got.doubleValue, it == model.end() ? 0.0 : it->second.doubleValue) << "step " << step << " id " << id;
          break;
      }
    }
  };
  check(0);
  // Rounds of writes with lengths that grow, shrink and drop to empty.
  for (int step = 1; step <= 6; ++step) {
    for (DISPID id = 301; id <= 369; ++id) {
      if ((id + step) % 3 == 0) continue;  // some fields keep their value this round
      char kind = kindOf(id);
      if (kind == 'l') continue;
      TVariant value = kind == 'i'   ? TVariant::FromInt(id * step)
                       : kind == 'd' ? TVariant::FromDouble(id + step / 8.0)
                                     : TVariant::FromText(std::string((id * 7 + step * 13) % 41, 'a' + id % 26));
      std::vector<TVariant> args{value};
      ASSERT_EQ(d->Invoke(id, TInvokeKind::PropertyPut, args, nullptr), S_OK) << id;
      model[id] = value;
    }
    check(step);
  }
  // The typed members read the same store.
  std::string text;
  contact->get_HomeCity(&text);
  EXPECT_EQ(text, model[369].text);
  contact->put_Email1Address("ann@zentra.example");
  model[311] = TVariant::FromText("ann@zentra.example");
  contact->put_Picture(std::string("\x00\x01\xff", 3));  // bytes, not text
  model[350] = TVariant::FromText(std::string("\x00\x01\xff", 3));
  check(7);
  // Late-bound: nil clears a text, a value of the wrong type changes nothing.
  std::vector<TVariant> args{TVariant()};
  ASSERT_EQ(d->Invoke(311, TInvokeKind::PropertyPut, args, nullptr), S_OK);
  model[311] = TVariant::FromText("");
  args = {TVariant::FromInt(5)};
  EXPECT_EQ(d->Invoke(318, TInvokeKind::PropertyPut, args, nullptr), DISP_E_TYPEMISMATCH);
  args = {TVariant::FromText("5")};
  EXPECT_EQ(d->Invoke(317, TInvokeKind::PropertyPut, args, nullptr), DISP_E_TYPEMISMATCH);
  check(8);
}

TEST(ContactFieldsTest, TextsSurviveBeingSetFromTheirOwnStorage) {
  TContactTexts texts;
  texts.Set(3, "first value");
  texts.Set(9, "second");
  // Views into the store itself, as a caller copying one field to another does.
  texts.Set(12, texts.Get(3));
  texts.Set(3, texts.Get(3).substr(6));
  texts.Set(9, std::string(200, 'x'));
  texts.Set(20, texts.Get(12));
  EXPECT_EQ(texts.Get(3), "value");
  EXPECT_EQ(texts.Get(9), std::string(200, 'x'));
  EXPECT_EQ(texts.Get(12), "first value");
  EXPECT_EQ(texts.Get(20), "first value");
  texts.Set(9, "");
  EXPECT_EQ(texts.Get(9), "");
  EXPECT_EQ(texts.Count(), 3u);
  EXPECT_EQ(texts.Get(63), "");
}

TEST_F(ObjectModelTest, ListRules) {
  TRefPtr<IASVariantList> list, other;
  ASSERT_EQ(CoCreate(CLSID_ASVariantList, list), S_OK);
  ASSERT_EQ(CoCreate(CLSID_ASVariantList, other), S_OK);
  TRefPtr<IASString> s;
  ASSERT_EQ(CoCreate(CLSID_ASString, s), S_OK);
  s->put_StringValue("one");
  list->Add(s.As<IASVariant>().get());
  list->Add(nullptr);
  // A late-bound caller can store a non-item (here a list); it reads back as nil.
  auto dispatch = list.As<IDispatch>();
  DISPID addId = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames("add", &addId), S_OK);
  EXPECT_EQ(addId, 201);
  std::vector<TVariant> args{TVariant::FromObject(TRefPtr<IInterface>(other.get()))};
  ASSERT_EQ(dispatch->Invoke(addId, TInvokeKind::Method, args, nullptr), S_OK);

  int32_t count = 0;
  list->get_Count(&count);
  EXPECT_EQ(count, 3);
  for (int index : {-1, 1, 2, 3, 1000}) {
    TRefPtr<IASVariant> item;
    EXPECT_EQ(list->GetAt(index, item.Receive()), S_OK) << index;
    EXPECT_FALSE(item) << index;
  }
  TRefPtr<IASVariant> first;
  list->GetAt(0, first.Receive());
  EXPECT_TRUE(first.As<IASString>());

  other->AddList(list.get());
  other->AddList(nullptr);
  other->get_Count(&count);
  EXPECT_EQ(count, 3);  // the non-item came over as nil
  TRefPtr<IASVariant> copied;
  other->GetAt(0, copied.Receive());
  EXPECT_EQ(copied.get(), first.get());  // the same object, not a copy
  list->Clear();
  list->get_Count(&count);
  EXPECT_EQ(count, 0);
}

TEST_F(ObjectModelTest, LateBindingUsesTheMemberIds) {
  struct Case {
    TGuid clsid;
    const char* member;
    DISPID id;
  } cases[] = {
      {CLSID_ASProxyInfo, "Server", 201},          {CLSID_ASProxyInfo, "Password", 204},
      {CLSID_ASProxyInfo, "UseAutoProxy", 301},    {CLSID_ASAccountInfo, "serverurl", 301},
      {CLSID_ASAccountInfo, "DeviceId", 306},      {CLSID_ASContact, "Anniversary", 301},
      {CLSID_ASContact, "Categories", 351},        {CLSID_ASContact, "HomeCity", 369},
      {CLSID_ASRespCollection, "syncKey", 301},    {CLSID_ASRespCollection, "ResponseList", 306},
      {CLSID_ASReqCollection, "Options", 310},     {CLSID_ASString, "StringValue", 201},
      {CLSID_ASApplicationData, "Contact", 201},   {CLSID_ActiveSyncProtocol, "SyncCollection", 202},
      {CLSID_ASVariantList, "AddList", 205},       {CLSID_ASErrorInfo, "Description", 203},
  };
  for (const auto& c : cases) {
    TRefPtr<IDispatch> d;
    ASSERT_EQ(CoCreate(c.clsid, d), S_OK) << c.member;
    DISPID id = 0;
    ASSERT_EQ(d->GetIDsOfNames(c.member, &id), S_OK) << c.member;
    EXPECT_EQ(id, c.id) << c.member;
    EXPECT_EQ(d->GetIDsOfNames("NoSuchMember", &id), DISP_E_UNKNOWNNAME);
  }

  TRefPtr<IASAccountInfo> account;
  ASSERT_EQ(CoCreate(CLSID_ASAccountInfo, account), S_OK);
  auto d = account.As<IDispatch>();
  std::vector<TVariant> args{TVariant::FromText("as.zentra.example")};
  ASSERT_EQ(d->Invoke(301, TInvokeKind::PropertyPut, args, nullptr), S_OK);
  std::string url;
  account->get_ServerUrl(&url);
  EXPECT_EQ(url, "as.zentra.example");
  args = {TVariant::FromInt(5)};
  EXPECT_EQ(d->Invoke(301, TInvokeKind::PropertyPut, args, nullptr), DISP_E_TYPEMISMATCH);
  TRefPtr<IASProxyInfo> proxy;
  ASSERT_EQ(CoCreate(CLSID_ASProxyInfo, proxy), S_OK);
  args = {TVariant::FromObject(TRefPtr<IInterface>(proxy.get()))};
  ASSERT_EQ(d->Invoke(305, TInvokeKind::PropertyPut, args, nullptr), S_OK);
  TVariant result;
  std::vector<TVariant> none;
  ASSERT_EQ(d->Invoke(305, TInvokeKind::PropertyGet, none, &result), S_OK);
  EXPECT_EQ(result.object.As<IASProxyInfo>().get(), proxy.get());
  // A reference of the wrong kind is refused.
  args = {TVariant::FromObject(TRefPtr<IInterface>(account.get()))};
  EXPECT_EQ(d->Invoke(305, TInvokeKind::PropertyPut, args, nullptr), DISP_E_TYPEMISMATCH);

  // The protocol late-bound: a nil account gives success and nil results.
  TRefPtr<IDispatch> protocol;
  ASSERT_EQ(CoCreate(CLSID_ActiveSyncProtocol, protocol), S_OK);
  args = {TVariant(), TVariant::FromText("7"), TVariant::FromText("0"), TVariant()};
  ASSERT_EQ(protocol->Invoke(202, TInvokeKind::Method, args, nullptr), S_OK);
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[4].text, "");
  EXPECT_FALSE(args[5].object);
}

TEST_F(ObjectModelTest, LibraryUnloadsOnlyWhenIdle) {
  void* h = ::dlopen(EASLINK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  auto canUnload = reinterpret_cast<TDllCanUnloadNow>(::dlsym(h, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  {
    TRefPtr<IASRespSync> resp;
    ASSERT_EQ(CoCreate(CLSID_ASRespSync, resp), S_OK);
    TRefPtr<IASVariantList> list;
    ASSERT_EQ(CoCreate(CLSID_ASVariantList, list), S_OK);
    resp->put_CollectionList(list.get());
    list.reset();
    EXPECT_EQ(canUnload(), S_FALSE);
  }
  EXPECT_EQ(canUnload(), S_OK);  // releasing the root freed the tree below it
  ::dlclose(h);
}

}  // namespace
