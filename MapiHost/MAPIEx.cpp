/*
 * Drives a MAPI host object from the tray program by member name and turns the host's JSON account
 * list into TAccountData records. Each TMapiHostLink owns one host reference, and ConnectMapiHost
 * must run first, directly or through MAPI_Initialize or OpenMapiAccount. Every later member goes
 * through Call, which counts calls and marks the link broken when the host is lost or hangs.
 * Arguments travel in one vector: the caller puts the in-values in and the host appends its
 * out-values after them, so each member reads its result at the index just past its inputs. The
 * Outlook type is kept for the whole process in gOutlookType and shared by every link.
 */
#include "MAPIEx.h"

#include <json/json.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "ComActivation.h"
#include "ComLocalServer.h"
#include "LogFile.h"

namespace {

// The Outlook type shared by all links in the process; 0 means it has not been learned yet, so the
// next connect probes again.
std::atomic<int32_t> gOutlookType{0};

// Accepts an optional sign followed only by digits; anything else gives 0. For example, "+25"
// gives 25, "-" gives 0, "12a" gives 0, and "3000000000" gives 0 because it lies outside int32. A
// digit run long enough to saturate strtoll also ends up as 0.
int32_t DecimalOrZero(const std::string& text) {
  if (text.empty()) return 0;
  size_t at = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (at == text.size()) return 0;
  for (size_t i = at; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  return (v < INT32_MIN || v > INT32_MAX) ? 0 : static_cast<int32_t>(v);
}

// Integral numbers become decimal text and booleans become the words true/false. Fractional
// numbers, null, arrays and objects give an empty text, which DecimalOrZero then turns into 0 for
// an int field.
std::string ValueText(const Json::Value& v) {
  if (v.isString()) return v.asString();
  if (v.isIntegral()) return std::to_string(v.asLargestInt());
  if (v.isBool()) return v.asBool() ? "true" : "false";
  return {};
}

void FillAccount(const Json::Value& member, TAccountData& a) {
  struct TText {
    const char* key;
    std::string TAccountData::*field;
  };
  static const TText texts[] = {
      {"szAccountName", &TAccountData::AccountName},       {"szAccountStamp", &TAccountData::AccountStamp},
      {"szAccountType", &TAccountData::AccountType},       {"szDeliveryStore", &TAccountData::DeliveryStore},
      {"szEmailID", &TAccountData::EmailID},               {"szIncomingLoginName", &TAccountData::IncomingLoginName},
      {"szIncomingServer", &TAccountData::IncomingServer}, {"szOutgoingServer", &TAccountData::OutgoingServer},
      {"szSendStamp", &TAccountData::SendStamp},           {"szServiceUID", &TAccountData::ServiceUID},
      {"szUserDisplayName", &TAccountData::UserDisplayName}, {"szUserDN", &TAccountData::UserDN}};
  struct TInt {
    const char* key;
    int32_t TAccountData::*field;
  };
  static const TInt ints[] = {{"lAccountID", &TAccountData::AccountID},
                              {"lIncomingPort", &TAccountData::IncomingPort},
                              {"lIncomingSPA", &TAccountData::IncomingSPA},
                              {"lIncomingSSL", &TAccountData::IncomingSSL},
                              {"lIncomingUseAuthentication", &TAccountData::IncomingUseAuthentication},
                              {"lIsExchange", &TAccountData::IsExchange},
                              {"lOutgoingPort", &TAccountData::OutgoingPort},
                              {"lOutgoingServerAuthenticationType", &TAccountData::OutgoingServerAuthenticationType},
                              {"lOutgoingSPA", &TAccountData::OutgoingSPA},
                              {"lOutgoingSSL", &TAccountData::OutgoingSSL},
                              {"lOutgoingUseAuthentication", &TAccountData::OutgoingUseAuthentication},
                              {"lTimeOut", &TAccountData::TimeOut}};
  // Each member key is compared against both tables. A key found in neither is skipped, and since
  // the table keys differ, each key fills at most one field.
  if (!member.isObject()) return;
  for (const std::string& key : member.getMemberNames()) {
    std::string value = ValueText(member[key]);
    for (const TText& t : texts)
      if (key == t.key) a.*t.field = value;
    for (const TInt& i : ints)
      if (key == i.key) a.*i.field = DecimalOrZero(value);
  }
}

}  // namespace

bool ParseAccountsText(const std::string& text, std::vector<TAccountData>& accounts) {
  accounts.clear();
  Json::Value root;
  Json::CharReaderBuilder builder;
  // Members in the order written: the host numbers them, we take them as they come.
  builder["rejectDupKeys"] = false;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) return false;
  // jsoncpp keeps members sorted by name; the host's names carry their
  // number, so put "account10" after "account9".
  std::vector<std::string> names = root.getMemberNames();
  // Sorts by the number in the first run of digits of each name. A name without digits counts as
  // -1 and goes first, and stable_sort keeps jsoncpp's name order among equal numbers. For
  // example, account10, account2, account9 come out as account2, account9, account10.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    auto number = [](const std::string& s) {
      size_t at = s.find_first_of("0123456789");
      return at == std::string::npos ? -1L : std::strtol(s.c_str() + at, nullptr, 10);
    };
    return number(a) < number(b);
  });
  for (const std::string& name : names) {
    TAccountData a;
    FillAccount(root[name], a);
    accounts.push_back(std::move(a));
  }
  return true;
}

const char* MapiHostProgIdForType(int32_t outlookType) {
  return (outlookType == 2 || outlookType == 3) ? kMapiHost64ProgId : kMapiHost32ProgId;
}

int32_t GetKnownOutlookType() { return gOutlookType.load(); }
void ForgetOutlookType() { gOutlookType.store(0); }

TMapiHostLink::~TMapiHostLink() = default;

void TMapiHostLink::Release() { host_.reset(); }

// Release and the broken_ reset come first, so a reconnect starts from a new host object.
bool TMapiHostLink::ConnectMapiHost() {
  Release();
  broken_ = false;
  if (gOutlookType.load() == 0) {
    TRefPtr<IDispatch> probe;
    // The probe is a separate 32-bit host object that goes out of scope after the call. When the
    // call fails or returns no value, the type stays 0, the 32-bit ProgID is chosen below, and the
    // next connect probes again.
    if (Failed(CreateOleObject(kMapiHost32ProgId, probe))) {
      LogError(std::string("ConnectMapiHost: ") + kMapiHost32ProgId + " cannot be created");
      return false;
    }
    std::vector<TVariant> args;
    ++calls_;
    if (DispatchInvoke(probe.get(), "GetOutlookType", args) == S_OK && !args.empty())
      gOutlookType.store(args[0].intValue);
  }
  const char* progId = MapiHostProgIdForType(gOutlookType.load());
  // On failure host_ is reset, so Connected() is false and every Call returns false without
  // reaching the host.
  if (Failed(CreateOleObject(progId, host_))) {
    LogError(std::string("ConnectMapiHost: ") + progId + " cannot be created");
    host_.reset();
  }
  return host_ != nullptr;
}

bool TMapiHostLink::Call(const char* member, std::vector<TVariant>& args) {
  if (!host_) return false;
  ++calls_;
  HRESULT hr = DispatchInvoke(host_.get(), member, args);
  // Only a disconnected or timed-out call marks the link broken, and it is logged once per
  // connect. Other failing results simply return false.
  if (hr == RPC_E_DISCONNECTED || hr == RPC_E_TIMEOUT) {
    if (!broken_) LogError(std::string("MAPI host lost during ") + member);
    broken_ = true;
  }
  return hr == S_OK;
}

bool TMapiHostLink::MAPI_Initialize() {
  if (!ConnectMapiHost()) return false;
  std::vector<TVariant> args;
  return Call("InitMAPI", args);
}

bool TMapiHostLink::MAPI_Uninitialize() {
  std::vector<TVariant> args;
  bool ok = Call("UninitMAPI", args);
  Release();
  return ok;
}

int32_t TMapiHostLink::OpenMapiAccount(const std::string& account) {
  if (!ConnectMapiHost()) return 0;
  std::vector<TVariant> none;
  if (!Call("InitMAPI", none)) return 0;
  std::vector<TVariant> args{TVariant::FromText(account)};
  // args[0] is the account text; the host appends the cookie after it at index 1.
  if (!Call("InitAccount", args) || args.size() < 2) return 0;
  return args[1].intValue;
}

void TMapiHostLink::CloseMapiAccount(int32_t cookie) {
  std::vector<TVariant> args{TVariant::FromInt(cookie)};
  // Results are ignored so that UninitMAPI and Release still run when the account close fails.
  Call("UnInitAccount", args);
  std::vector<TVariant> none;
  Call("UninitMAPI", none);
  Release();
}

bool TMapiHostLink::MAPI_CreateFolder(int32_t cookie, const std::string& parent, const std::string& name,
                                      std::string& entryId) {
  std::vector<TVariant> args{TVariant::FromInt(cookie), TVariant::FromText(parent), TVariant::FromText(name)};
  // Three inputs are sent, so the new entry id arrives at index 3; an empty id counts as failure.
  if (!Call("CreateFolder", args) || args.size() < 4) return false;
  entryId = args[3].text;
  return !entryId.empty();
}

bool TMapiHostLink::MAPI_DeleteFolder(int32_t cookie, const std::string& entryId) {
  std::vector<TVariant> args{TVariant::FromInt(cookie), TVariant::FromText(entryId)};
  return Call("DeleteFolder", args);
}

bool TMapiHostLink::FindFolder(int32_t cookie, const std::string& name, std::string& entryId) {
  entryId.clear();
  std::vector<TVariant> args{TVariant::FromInt(cookie), TVariant::FromText(name)};
  // Two inputs are sent, so the id arrives at index 2. entryId was cleared first, so it is empty
  // on every failure.
  if (!Call("GetFolderEntryID", args) || args.size() < 3) return false;
  entryId = args[2].text;
  return !entryId.empty();
}

bool TMapiHostLink::CreateContact(int32_t cookie, const std::string& folder, const std::string& contactText,
                                  std::string& entryId) {
  std::vector<TVariant> args{TVariant::FromInt(cookie), TVariant::FromText(folder), TVariant::FromText(contactText)};
  if (!Call("CreateContact", args) || args.size() < 4) return false;
  entryId = args[3].text;
  return !entryId.empty();
}

bool TMapiHostLink::ModifyContact(int32_t cookie, const std::string& entryId, const std::string& contactText) {
  std::vector<TVariant> args{TVariant::FromInt(cookie), TVariant::FromText(entryId), TVariant::FromText(contactText)};
  return Call("ModifyContact", args);
}

bool TMapiHostLink::DeleteContact(int32_t cookie, const std::string& entryId) {
  std::vector<TVariant> args{TVariant::FromInt(cookie), TVariant::FromText(entryId)};
  return Call("DeleteContact", args);
}

bool TMapiHostLink::ShowAsAddressBook(const std::string& folder, bool show) {
  // The automation boolean: true is -1.
  std::vector<TVariant> args{TVariant::FromText(folder), TVariant::FromInt(show ? -1 : 0)};
  return Call("ShowAsOutlookAB", args);
}

bool TMapiHostLink::MAPI_GetAccounts(const std::string& profileName, std::vector<TAccountData>& accounts,
                                     int32_t session) {
  accounts.clear();
  std::vector<TVariant> args{TVariant::FromText(profileName), session ? TVariant::FromInt(session) : TVariant()};
  // With two inputs the host appends the account count at index 2 and the JSON text at index 3. A
  // session of 0 is sent as an empty variant.
  if (!Call("GetAccountsEx", args) || args.size() < 4) return false;
  return ParseAccountsText(args[3].text, accounts);
}
