// Easlink's type library: the interfaces of the ActiveSync library with
// their ids and members in slot order, the component class ids and the error
// type enumeration. Shared by the library and the tray program's sync engine.
//
// Every property has a get slot and a put slot, in that order; all members
// return HRESULT. Text is UTF-8, integers are 32-bit, dates are doubles in the
// OLE automation form (days since 1899-12-30). Interface-valued gets return a
// new reference (nil when absent).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ComTypes.h"

constexpr TGuid LIBID_Easlink = MakeGuid("{D3833D70-5C1D-4EC5-823F-F9D533675D66}");

enum TASErrorType : int32_t {
  aseUndefined = 0,
  aseSyncError = 1,
  aseCollectionError = 2,
  aseAddResponseError = 3,
  aseChangeResponseError = 4,
  aseFetchResponseError = 5,
};
constexpr TGuid GUID_TASErrorType = MakeGuid("{DA3838B9-CB90-4A17-840A-5022CDF6567E}");

// Property lists: X(kind, type, name, dispid). VAL properties hold their
// value; REF properties hold a reference to the named interface.
#define EASLINK_DECLARE_PROP(kind, type, name, id) EASLINK_DECLARE_##kind(type, name)
#define EASLINK_DECLARE_VAL(type, name)           \
  virtual HRESULT get_##name(type* out) = 0; \
  virtual HRESULT put_##name(type value) = 0;
#define EASLINK_DECLARE_REF(type, name)            \
  virtual HRESULT get_##name(type** out) = 0; \
  virtual HRESULT put_##name(type* value) = 0;

class IASVariantList;
class IASApplicationData;
class IASContact;
#define EASLINK_ASPROXYINFO_PROPS(X) \
  X(VAL, std::string, Server, 201) \
  X(VAL, int32_t, Port, 202) \
  X(VAL, std::string, Username, 203) \
  X(VAL, std::string, Password, 204) \
  X(VAL, int32_t, UseAutoProxy, 301)
// The account is read and written by the library: PolicyKey is the device
// policy key the caller stored (sent as X-MS-PolicyKey; empty before the
// first provisioning) and comes back as the one in force after the call;
// ServerUrl comes back as the new "host[:port]" when the server said the
// mailbox moved (HTTP 451). Callers keep both per account.
#define EASLINK_ASACCOUNTINFO_PROPS(X) \
  X(VAL, std::string, ServerUrl, 301) \
  X(VAL, int32_t, UseSSL, 302) \
  X(VAL, std::string, Username, 303) \
  X(VAL, std::string, Password, 304) \
  X(REF, IASProxyInfo, Proxy, 305) \
  X(VAL, std::string, DeviceId, 306) \
  X(VAL, std::string, PolicyKey, 307)
#define EASLINK_ASCOLLECTIONINFO_PROPS(X) \
  X(VAL, std::string, ServerId, 201) \
  X(VAL, std::string, ParentId, 202) \
  X(VAL, std::string, DisplayName, 203) \
  X(VAL, int32_t, CollectionType, 204)
#define EASLINK_ASERRORINFO_PROPS(X) \
  X(VAL, int32_t, ErrorType, 201) \
  X(VAL, int32_t, Status, 202) \
  X(VAL, std::string, Description, 203)
#define EASLINK_ASRESPSOFTDELETECMD_PROPS(X) \
  X(VAL, std::string, ServerId, 201)
#define EASLINK_ASRESPCHANGECMD_PROPS(X) \
  X(VAL, std::string, CmdClass, 301) \
  X(VAL, std::string, ServerId, 302) \
  X(REF, IASApplicationData, ApplicationData, 303)
#define EASLINK_ASRESPADDCMD_PROPS(X) \
  X(VAL, std::string, ServerId, 301) \
  X(REF, IASApplicationData, ApplicationData, 302)
#define EASLINK_ASRESPDELETECMD_PROPS(X) \
  X(VAL, std::string, CmdClass, 301) \
  X(VAL, std::string, ServerId, 302)
#define EASLINK_ASCHANGERESPONSE_PROPS(X) \
  X(VAL, std::string, CmdClass, 301) \
  X(VAL, std::string, ServerId, 302) \
  X(VAL, int32_t, Status, 303)
#define EASLINK_ASADDRESPONSE_PROPS(X) \
  X(VAL, std::string, CmdClass, 301) \
  X(VAL, std::string, ClientId, 302) \
  X(VAL, std::string, ServerId, 303) \
  X(VAL, int32_t, Status, 304)
#define EASLINK_ASFETCHRESPONSE_PROPS(X) \
  X(VAL, std::string, ServerId, 301) \
  X(VAL, int32_t, Status, 302) \
  X(REF, IASApplicationData, ApplicationData, 303)
#define EASLINK_ASRESPCOLLECTION_PROPS(X) \
  X(VAL, std::string, syncKey, 301) \
  X(VAL, std::string, collectionId, 302) \
  X(VAL, int32_t, Status, 303) \
  X(VAL, int32_t, MoreAvailable, 304) \
  X(REF, IASVariantList, CmdList, 305) \
  X(REF, IASVariantList, ResponseList, 306)
#define EASLINK_ASRESPSYNC_PROPS(X) \
  X(VAL, int32_t, Status, 301) \
  X(VAL, int32_t, Limit, 302) \
  X(REF, IASVariantList, CollectionList, 303)
#define EASLINK_ASCONTACT_PROPS(X) \
  X(VAL, double, Anniversary, 301) \
  X(VAL, std::string, AssistantName, 302) \
  X(VAL, std::string, AssistantPhoneNumber, 303) \
  X(VAL, double, Birthday, 304) \
  X(VAL, std::string, Business2PhoneNumber, 305) \
  X(VAL, std::string, BusinessAddressCity, 306) \
  X(VAL, std::string, BusinessPhoneNumber, 307) \
  X(VAL, std::string, WebPage, 308) \
  X(VAL, std::string, BusinessAddressCountry, 309) \
  X(VAL, std::string, Department, 310) \
  X(VAL, std::string, Email1Address, 311) \
  X(VAL, std::string, Email2Address, 312) \
  X(VAL, std::string, Email3Address, 313) \
  X(VAL, std::string, BusinessFaxNumber, 314) \
  X(VAL, std::string, FileAs, 315) \
  X(VAL, std::string, Alias, 316) \
  X(VAL, int32_t, WeightedRank, 317) \
  X(VAL, std::string, FirstName, 318) \
  X(VAL, std::string, MiddleName, 319) \
  X(VAL, std::string, HomeAddressCity, 320) \
  X(VAL, std::string, HomeAddressCountry, 321) \
  X(VAL, std::string, HomeFaxNumber, 322) \
  X(VAL, std::string, HomePhoneNumber, 323) \
  X(VAL, std::string, Home2PhoneNumber, 324) \
  X(VAL, std::string, HomeAddressPostalCode, 325) \
  X(VAL, std::string, HomeAddressState, 326) \
  X(VAL, std::string, HomeAddressStreet, 327) \
  X(VAL, std::string, MobilePhoneNumber, 328) \
  X(VAL, std::string, Suffix, 329) \
  X(VAL, std::string, CompanyName, 330) \
  X(VAL, std::string, OtherAddressCity, 331) \
  X(VAL, std::string, OtherAddressCountry, 332) \
  X(VAL, std::string, CarPhoneNumber, 333) \
  X(VAL, std::string, OtherAddressPostalCode, 334) \
  X(VAL, std::string, OtherAddressState, 335) \
  X(VAL, std::string, OtherAddressStreet, 336) \
  X(VAL, std::string, PagerNumber, 337) \
  X(VAL, std::string, Title, 338) \
  X(VAL, std::string, BusinessAddressPostalCode, 339) \
  X(VAL, std::string, LastName, 340) \
  X(VAL, std::string, Spouse, 341) \
  X(VAL, std::string, BusinessAddressState, 342) \
  X(VAL, std::string, BusinessAddressStreet, 343) \
  X(VAL, std::string, JobTitle, 344) \
  X(VAL, std::string, YomiFirstName, 345) \
  X(VAL, std::string, YomiLastName, 346) \
  X(VAL, std::string, YomiCompanyName, 347) \
  X(VAL, std::string, OfficeLocation, 348) \
  X(VAL, std::string, RadioPhoneNumber, 349) \
  X(VAL, std::string, Picture, 350) \
  X(REF, IASVariantList, Categories, 351) \
  X(REF, IASVariantList, Children, 352) \
  X(VAL, int32_t, AirSyncBody_Type, 353) \
  X(VAL, int32_t, AirSyncBody_EstimatedDataSize, 354) \
  X(VAL, int32_t, AirSyncBody_Truncated, 355) \
  X(VAL, std::string, AirSyncBody_Data, 356) \
  X(VAL, int32_t, AirSyncBody_Part, 357) \
  X(VAL, std::string, AirSyncBody_Preview, 358) \
  X(VAL, std::string, Contacts2_CustomerId, 359) \
  X(VAL, std::string, Contacts2_GovernmentId, 360) \
  X(VAL, std::string, Contacts2_IMAddress, 361) \
  X(VAL, std::string, Contacts2_IMAddress2, 362) \
  X(VAL, std::string, Contacts2_IMAddress3, 363) \
  X(VAL, std::string, Contacts2_ManagerName, 364) \
  X(VAL, std::string, Contacts2_CompanyMainPhone, 365) \
  X(VAL, std::string, Contacts2_AccountName, 366) \
  X(VAL, std::string, Contacts2_NickName, 367) \
  X(VAL, std::string, Contacts2_MMS, 368) \
  X(VAL, std::string, HomeCity, 369)
#define EASLINK_ASREQSYNC_PROPS(X) \
  X(VAL, int32_t, HeartbeatInterval, 301) \
  X(VAL, int32_t, Partial, 302) \
  X(VAL, int32_t, Wait, 303) \
  X(VAL, int32_t, WindowSize, 304) \
  X(REF, IASVariantList, collections, 305)
#define EASLINK_ASREQCOLLECTION_PROPS(X) \
  X(VAL, std::string, CollectionClass, 301) \
  X(VAL, std::string, collectionId, 302) \
  X(REF, IASVariantList, Commands, 303) \
  X(VAL, int32_t, ConversationMode, 304) \
  X(VAL, int32_t, DeletesAsMoves, 305) \
  X(VAL, int32_t, GetChanges, 306) \
  X(VAL, int32_t, Supported, 307) \
  X(VAL, std::string, syncKey, 308) \
  X(VAL, int32_t, WindowSize, 309) \
  X(REF, IASVariantList, Options, 310)
#define EASLINK_ASREQOPTION_PROPS(X) \
  X(VAL, std::string, OptionClass, 301) \
  X(VAL, int32_t, Conflict, 302)
#define EASLINK_ASREQADDCMD_PROPS(X) \
  X(VAL, std::string, CmdClass, 301) \
  X(VAL, std::string, ClientId, 302) \
  X(REF, IASApplicationData, ApplicationData, 303)
#define EASLINK_ASREQCHANGECMD_PROPS(X) \
  X(VAL, std::string, ServerId, 301) \
  X(REF, IASApplicationData, ApplicationData, 302)
#define EASLINK_ASREQDELETECMD_PROPS(X) \
  X(VAL, std::string, ServerId, 301)
#define EASLINK_ASREQFETCHCMD_PROPS(X) \
  X(VAL, std::string, ServerId, 301)
#define EASLINK_ASSTRING_PROPS(X) \
  X(VAL, std::string, StringValue, 201)

// The common marker of every item object; lists hold items through it.
class IASVariant : public IDispatch {
 public:
  static constexpr TGuid IID = MakeGuid("{545AF81F-A6BD-4D4E-8E92-25F24214EFBB}");
};

// An ordered list of item references. Lists are not items, so lists never hold lists.
class IASVariantList : public IDispatch {
 public:
  static constexpr TGuid IID = MakeGuid("{6B0239D4-4F90-4F88-B224-3B5E72F140B3}");
  // DISPID 201: appends the reference (nil is stored as nil).
  virtual HRESULT Add(IASVariant* val) = 0;
  // DISPID 202.
  virtual HRESULT get_Count(int32_t* out) = 0;
  // DISPID 203: the element queried for IASVariant; nil (and S_OK) for an
  // index out of range or an element that is not an item.
  virtual HRESULT GetAt(int32_t index, IASVariant** out) = 0;
  // DISPID 204: releases and removes every element.
  virtual HRESULT Clear() = 0;
  // DISPID 205: appends the other list's elements as its GetAt reads them; nil appends nothing.
  virtual HRESULT AddList(IASVariantList* list) = 0;
};

// Item data of a command; only contacts are carried. Derives from IDispatch
// only, but its objects also answer IASVariant.
class IASApplicationData : public IDispatch {
 public:
  static constexpr TGuid IID = MakeGuid("{ABB3F6D3-3D02-4715-A1BB-02775D99EA23}");
  EASLINK_DECLARE_REF(IASContact, Contact)  // DISPID 201
};
class IASProxyInfo : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{0547F5DD-340D-457C-A136-8E452EC85E71}");
  EASLINK_ASPROXYINFO_PROPS(EASLINK_DECLARE_PROP)
};
class IASAccountInfo : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{81A1C55D-210C-4D28-8E21-E78402415DF4}");
  EASLINK_ASACCOUNTINFO_PROPS(EASLINK_DECLARE_PROP)
};
class IASCollectionInfo : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{0F641170-ECC0-4482-81AD-0C77253BC4CF}");
  EASLINK_ASCOLLECTIONINFO_PROPS(EASLINK_DECLARE_PROP)
};
class IASErrorInfo : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{0F65513B-04CD-4823-8D40-53D599BF3E70}");
  EASLINK_ASERRORINFO_PROPS(EASLINK_DECLARE_PROP)
};
class IASRespSoftDeleteCmd : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{BCB68A87-B7E0-4C2E-89BB-526E06EA2B4B}");
  EASLINK_ASRESPSOFTDELETECMD_PROPS(EASLINK_DECLARE_PROP)
};
class IASRespChangeCmd : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{85B39C5D-3126-4C21-B1E1-ED95FA71574D}");
  EASLINK_ASRESPCHANGECMD_PROPS(EASLINK_DECLARE_PROP)
};
class IASRespAddCmd : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{ECC46913-04B9-4B11-A0D9-933A6A66EB69}");
  EASLINK_ASRESPADDCMD_PROPS(EASLINK_DECLARE_PROP)
};
class IASRespDeleteCmd : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{6842ABB4-0295-4222-A698-CA8E7229FF39}");
  EASLINK_ASRESPDELETECMD_PROPS(EASLINK_DECLARE_PROP)
};
class IASChangeResponse : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{A6B93776-BEE6-438A-8A1A-FB1253FBCA0B}");
  EASLINK_ASCHANGERESPONSE_PROPS(EASLINK_DECLARE_PROP)
};
class IASAddResponse : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{F24AC769-F4F9-4DCC-BD19-5B4B1284DD26}");
  EASLINK_ASADDRESPONSE_PROPS(EASLINK_DECLARE_PROP)
};
class IASFetchResponse : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{F36CDE32-5189-4412-9EA3-7AF9AE744178}");
  EASLINK_ASFETCHRESPONSE_PROPS(EASLINK_DECLARE_PROP)
};
class IASRespCollection : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{27C7DCD7-CB1A-41A7-83A1-DB9D85A4C92E}");
  EASLINK_ASRESPCOLLECTION_PROPS(EASLINK_DECLARE_PROP)
};
class IASRespSync : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{8B15E83C-C65F-4367-BF06-7BF7F74D7616}");
  EASLINK_ASRESPSYNC_PROPS(EASLINK_DECLARE_PROP)
};
class IASContact : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{4F91538D-C613-43AF-9C91-3F07FC5794C0}");
  EASLINK_ASCONTACT_PROPS(EASLINK_DECLARE_PROP)
};
class IASReqSync : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{7FBEBF6E-05C8-46AB-B141-E2AF9B5F76EC}");
  EASLINK_ASREQSYNC_PROPS(EASLINK_DECLARE_PROP)
};
class IASReqCollection : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{99D4F667-39D6-4347-9638-128CD4FAE3B0}");
  EASLINK_ASREQCOLLECTION_PROPS(EASLINK_DECLARE_PROP)
};
class IASReqOption : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{C540D767-26B7-4B80-9AA6-4B2C5BBDAB6F}");
  EASLINK_ASREQOPTION_PROPS(EASLINK_DECLARE_PROP)
};
class IASReqAddCmd : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{FF7B697E-01CD-4635-915A-9A28864B53D2}");
  EASLINK_ASREQADDCMD_PROPS(EASLINK_DECLARE_PROP)
};
class IASReqChangeCmd : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{37353BEE-9DC6-41FB-8340-94D12593A8CF}");
  EASLINK_ASREQCHANGECMD_PROPS(EASLINK_DECLARE_PROP)
};
class IASReqDeleteCmd : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{4310D3F0-2933-4EA9-BE28-CBAFF6197E3D}");
  EASLINK_ASREQDELETECMD_PROPS(EASLINK_DECLARE_PROP)
};
class IASReqFetchCmd : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{CCEEA03E-8073-4353-BFF7-7BCD450BB912}");
  EASLINK_ASREQFETCHCMD_PROPS(EASLINK_DECLARE_PROP)
};
class IASString : public IASVariant {
 public:
  static constexpr TGuid IID = MakeGuid("{F32B80E7-F880-4C86-ACCD-540534928460}");
  EASLINK_ASSTRING_PROPS(EASLINK_DECLARE_PROP)
};
class IASAccountInfo;

// The operations object (behaviour in ActiveSyncProtocol.h).
class IActiveSyncProtocol : public IDispatch {
 public:
  static constexpr TGuid IID = MakeGuid("{E29028AC-8C17-42DE-AA14-4033B5E650FF}");
  // DISPID 201: the account's folders (IASCollectionInfo items), or one
  // IASErrorInfo when the server refused the credentials; nil otherwise.
  virtual HRESULT GetCollectionInfo(IASAccountInfo* account, IASVariantList** collections) = 0;
  // DISPID 202: synchronises one folder; every out value belongs to the caller.
  virtual HRESULT SyncCollection(IASAccountInfo* account, const std::string& collectionId, const std::string& syncKey,
                                 IASVariantList* localChange, std::string* newSyncKey, IASVariantList** remoteChange,
                                 IASVariantList** remoteResponse, IASVariantList** errors) = 0;
};

// Also answered by the operations object: lets another thread break off the
// object's running and later operations (the program is closing). The
// request in flight fails at once; the operation returns with what it had.
class IASCancel : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{6B1E0F52-8C3D-4A7E-9D21-5F4C8A0B7E36}");
  virtual HRESULT Cancel() = 0;
};

// Also answered by the operations object: a first sync of a large folder
// takes many round trips, so SyncCollection tells `handler`, on the calling
// thread after each answer, how many items the server has sent so far in
// that call. An empty handler stops the reports.
class IASProgress : public IInterface {
 public:
  static constexpr TGuid IID = MakeGuid("{3D7A9C41-52E8-4B6F-A1D3-8E0F6B2C9A57}");
  virtual HRESULT SetProgressHandler(std::function<void(int32_t itemsSoFar)> handler) = 0;
};

// Component class ids.
constexpr TGuid CLSID_ActiveSyncProtocol = MakeGuid("{09577CE3-AAD8-4A8F-B9D0-B7F304F58881}");
constexpr TGuid CLSID_ASVariant = MakeGuid("{B4881312-4DE6-4923-A046-B5D28C1EE0FC}");
constexpr TGuid CLSID_ASVariantList = MakeGuid("{D74553F4-65A5-4471-8622-FF999C2142DE}");
constexpr TGuid CLSID_ASApplicationData = MakeGuid("{D1D954C8-B350-4720-911F-606AB50E25C5}");
constexpr TGuid CLSID_ASProxyInfo = MakeGuid("{8A4FB956-0666-4FD0-94B1-D493267E7F88}");
constexpr TGuid CLSID_ASAccountInfo = MakeGuid("{32407641-29F6-4DC4-8AD0-007F65A33707}");
constexpr TGuid CLSID_ASCollectionInfo = MakeGuid("{FD092873-15AE-4465-92A9-133EAF12F44F}");
constexpr TGuid CLSID_ASErrorInfo = MakeGuid("{66AF526D-6490-4BAF-9AFD-1FB386193FC0}");
constexpr TGuid CLSID_ASRespSoftDeleteCmd = MakeGuid("{7BECF6A0-3D28-4D43-A3E8-E51433AEA614}");
constexpr TGuid CLSID_ASRespChangeCmd = MakeGuid("{7ABCCED7-A4EE-4C3A-B04F-1A2025913152}");
constexpr TGuid CLSID_ASRespAddCmd = MakeGuid("{D3A9AA0B-C4DD-4A40-9177-05BD5872FC70}");
constexpr TGuid CLSID_ASRespDeleteCmd = MakeGuid("{3D715E66-FD1A-42BA-8348-6EB9FF5BAF4E}");
constexpr TGuid CLSID_ASChangeResponse = MakeGuid("{381E88A3-6E71-4080-807D-C8B9C16637EC}");
constexpr TGuid CLSID_ASAddResponse = MakeGuid("{24D805BA-BB3A-4452-8D92-F384C2B2E680}");
constexpr TGuid CLSID_ASFetchResponse = MakeGuid("{18258554-6527-4F6A-A326-AB17E893DD9A}");
constexpr TGuid CLSID_ASRespCollection = MakeGuid("{642BC34B-1A95-4A2C-8D82-E02448FB58FB}");
constexpr TGuid CLSID_ASRespSync = MakeGuid("{B5EA0D6A-26F0-45CE-9398-C1D9440DFF04}");
constexpr TGuid CLSID_ASContact = MakeGuid("{C0B9C21A-6030-4062-9960-8B67099A2286}");
constexpr TGuid CLSID_ASReqSync = MakeGuid("{DB4EF712-3D4D-4E37-9BB2-2887D1695113}");
constexpr TGuid CLSID_ASReqCollection = MakeGuid("{FE85D436-767E-4F4F-A782-E6E659DE34B2}");
constexpr TGuid CLSID_ASReqOption = MakeGuid("{5C01E16A-7385-4E5C-8255-75AD45D7F431}");
constexpr TGuid CLSID_ASReqAddCmd = MakeGuid("{C61FDAAD-3367-42A3-8901-23E36A92DC79}");
constexpr TGuid CLSID_ASReqChangeCmd = MakeGuid("{41DAF45D-D24F-49CE-BA29-A810FF5A4148}");
constexpr TGuid CLSID_ASReqDeleteCmd = MakeGuid("{98CAC0AD-0306-4DF5-9104-C1AE31A57682}");
constexpr TGuid CLSID_ASReqFetchCmd = MakeGuid("{998E126E-B0E5-4AC3-8B77-88419FF6AC5A}");
constexpr TGuid CLSID_ASString = MakeGuid("{F4E7E06D-B530-4C72-8128-5215A1163A0E}");
