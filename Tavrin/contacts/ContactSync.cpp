#include "ContactSync.h"

#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <exception>
#include <memory>
#include <set>

#include "ComActivation.h"
#include "ContactMgr.h"
#include "LogFile.h"

namespace {

constexpr int32_t kPersonalCollectionType = 9;
constexpr int32_t kCompanyCollectionType = 14;

std::unique_ptr<TContactStorage> gStorage;
TContactMgr* gTree = nullptr;  // owned by the main window; outlives the engine
std::atomic<int> gRunningSyncs{0};

std::string UserOf(IASAccountInfo* account) {
  std::string name;
  if (account) account->get_Username(&name);
  return name;
}

std::string PasswordOf(IASAccountInfo* account) {
  std::string password;
  if (account) account->get_Password(&password);
  return password;
}

bool IsRejectedStatus(int32_t status) { return status == 401 || status == 403; }

std::string ErrorText(IASErrorInfo* error) {
  int32_t type = 0, status = 0;
  std::string description;
  error->get_ErrorType(&type);
  error->get_Status(&status);
  error->get_Description(&description);
  return "Type=" + std::to_string(type) + " Status=" + std::to_string(status) + " Desc=" + description;
}

int32_t StatusOf(IASErrorInfo* error) {
  int32_t status = 0;
  error->get_Status(&status);
  return status;
}

int32_t CountOf(IASVariantList* list) {
  int32_t n = 0;
  if (!list || Failed(list->get_Count(&n))) return 0;
  return n;
}

TRefPtr<IASVariant> ItemAt(IASVariantList* list, int32_t index) {
  TRefPtr<IASVariant> item;
  list->GetAt(index, item.Receive());
  return item;
}

std::string JoinStrings(IASVariantList* list) {
  std::string out;
  for (int32_t i = 0; i < CountOf(list); ++i) {
    auto s = ItemAt(list, i).As<IASString>();
    std::string value;
    if (s && Succeeded(s->get_StringValue(&value))) out += value;
  }
  return out;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Keeps the running count up for the life of one sync.
class TSyncRunning {
 public:
  TSyncRunning() { ++gRunningSyncs; }
  ~TSyncRunning() { --gRunningSyncs; }
  TSyncRunning(const TSyncRunning&) = delete;
  TSyncRunning& operator=(const TSyncRunning&) = delete;
};

void ApplyAdd(const std::string& user, bool company, IASRespAddCmd* add) {
  TRefPtr<IASApplicationData> data;
  add->get_ApplicationData(data.Receive());
  TContactItem item;
  if (!ConvertAppDataToContactEx(data.get(), item)) return;
  std::string serverId;
  add->get_ServerId(&serverId);
  if (StartsWith(serverId, "PTY_")) {
    std::string head, parent;
    SplitCategory(item.Categories, head, parent);
    gTree->AddFolder(user, serverId, company, parent, item.LastName);
    return;
  }
  if (!company) {
    gTree->AddContact(user, serverId, false, item.Email1Address, item.LastName, kPersonalFolderId);
    return;
  }
  // One node per department the colleague belongs to; the list is read from
  // the objects, as the joined text cannot be split back.
  TRefPtr<IASContact> contact;
  data->get_Contact(contact.Receive());
  TRefPtr<IASVariantList> categories;
  contact->get_Categories(categories.Receive());
  for (int32_t i = 0; i < CountOf(categories.get()); ++i) {
    auto s = ItemAt(categories.get(), i).As<IASString>();
    std::string text, head, parent;
    if (!s || Failed(s->get_StringValue(&text))) continue;
    SplitCategory(text, head, parent);
    if (head == "ADD") gTree->AddContact(user, serverId, true, item.Email1Address, item.LastName, parent);
  }
}

void ApplyChange(const std::string& user, IASRespChangeCmd* change) {
  TRefPtr<IASApplicationData> data;
  change->get_ApplicationData(data.Receive());
  TContactItem item;
  if (!ConvertAppDataToContactEx(data.get(), item)) return;
  std::string serverId;
  change->get_ServerId(&serverId);
  if (StartsWith(serverId, "PTY_")) gTree->ModifyContactItem(user, serverId, "", item.LastName);
  else gTree->ModifyContactItem(user, serverId, item.Email1Address, item.LastName);
}

}  // namespace

void InitContactSync(TContactMgr* tree, const std::string& sInfoFileName) {
  gTree = tree;
  gStorage = std::make_unique<TContactStorage>(sInfoFileName);
  if (tree && tree->FileWasDamaged()) {
    LogWarn("InitContactSync: the contacts file was damaged, every book is synced anew");
    gStorage->ForgetSyncKeys();
  }
  LogInfo("InitContactSync");
}

void UnInitContactSync() {
  gStorage.reset();
  gTree = nullptr;
  LogInfo("UnInitContactSync");
}

TContactStorage* GetContactStorage() { return gStorage.get(); }

bool IsSyncRunning() { return gRunningSyncs.load() > 0; }

void SplitCategory(const std::string& text, std::string& head, std::string& reference) {
  size_t at = text.find(':');
  if (at == std::string::npos) at = text.find('_');
  if (at == std::string::npos) {
    head.clear();
    reference = text;
    return;
  }
  head = text.substr(0, at);
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  reference = "PTY_" + text.substr(at + 1);
}

bool ConvertAppDataToContactEx(IASApplicationData* applicationData, TContactItem& item) {
  if (LogCheck(!applicationData, "ConvertAppDataToContactEx: applicationData = nil")) return false;
  TRefPtr<IASContact> contact;
  applicationData->get_Contact(contact.Receive());
  if (LogCheck(!contact, "ConvertAppDataToContactEx: appContact = nil")) return false;
  static const std::set<std::string> kLeftEmpty = {
      "Alias", "WeightedRank", "Picture", "AirSyncBody_Type", "AirSyncBody_EstimatedDataSize",
      "AirSyncBody_Truncated", "AirSyncBody_Data", "AirSyncBody_Part", "AirSyncBody_Preview",
      "Contacts2_IMAddress2", "Contacts2_IMAddress3", "Contacts2_MMS"};
  item = TContactItem{};
#define TAVRIN_COPY_FIELD(kind, type, name, id) TAVRIN_COPY_FIELD_##kind(type, name)
#define TAVRIN_COPY_FIELD_VAL(type, name) \
  if (!kLeftEmpty.count(#name)) contact->get_##name(&item.name);
#define TAVRIN_COPY_FIELD_REF(type, name) \
  {                                        \
    TRefPtr<type> list;                    \
    contact->get_##name(list.Receive());   \
    item.name = JoinStrings(list.get());   \
  }
  EASLINK_ASCONTACT_PROPS(TAVRIN_COPY_FIELD)
#undef TAVRIN_COPY_FIELD_REF
#undef TAVRIN_COPY_FIELD_VAL
#undef TAVRIN_COPY_FIELD
  return true;
}

bool CommitRemoteResponse(IASAccountInfo* account, IASVariantList* responses) {
  if (LogCheck(!account, "CommitRemoteResponse: account = nil")) return false;
  if (LogCheck(CountOf(responses) == 0, "CommitRemoteResponse: no response, just exit")) return false;
  TContactStorage* storage = GetContactStorage();
  if (LogCheck(!storage, "CommitRemoteResponse: storage = nil")) return false;
  std::lock_guard<std::recursive_mutex> guard(storage->Lock());
  // No local changes are ever sent, so nothing is stored; the kinds are only recognised.
  for (int32_t i = 0; i < CountOf(responses); ++i) {
    TRefPtr<IASVariant> item = ItemAt(responses, i);
    if (auto change = item.As<IASChangeResponse>()) {
      int32_t status = 0;
      change->get_Status(&status);
    }
  }
  return true;
}

bool ApplyRemoteChange(IASAccountInfo* account, bool company, IASVariantList* changes) {
  if (LogCheck(!account, "ApplyRemoteChange: account = nil")) return false;
  if (LogCheck(CountOf(changes) == 0, "ApplyRemoteChange: no remote change, just exit")) return false;
  TContactStorage* storage = GetContactStorage();
  if (LogCheck(!storage || !gTree, "ApplyRemoteChange: storage = nil")) return false;
  std::lock_guard<std::recursive_mutex> guard(storage->Lock());
  std::string user = UserOf(account);
  gTree->AddAccount(user);
  int32_t count = CountOf(changes);
  LogInfo("Apply " + std::to_string(count) + " server changes");
  for (int32_t i = 0; i < count; ++i) {
    try {
      TRefPtr<IASVariant> item = ItemAt(changes, i);
      if (auto add = item.As<IASRespAddCmd>()) {
        ApplyAdd(user, company, add.get());
      } else if (auto del = item.As<IASRespDeleteCmd>()) {
        std::string serverId;
        del->get_ServerId(&serverId);
        gTree->DeleteContactItem(user, serverId);
      } else if (auto change = item.As<IASRespChangeCmd>()) {
        ApplyChange(user, change.get());
      }
    } catch (const std::exception& e) {
      LogError(std::string("Exception in ApplyRemoteChange: ") + e.what());
    }
  }
  LogInfo("Finish apply remote change");
  gTree->EndAccountUpdate(user);
  return true;
}

bool GetContactCollectionId(IASAccountInfo* account, bool company, const TAccountRejectedHandler& onRejected) {
  if (LogCheck(!account, "GetContactCollectionId: account = nil")) return false;
  TRefPtr<IActiveSyncProtocol> protocol;
  if (Failed(CoCreate(CLSID_ActiveSyncProtocol, protocol))) {
    LogError("GetContactCollectionId: ActiveSyncProtocol cannot be created");
    return false;
  }
  TRefPtr<IASVariantList> collections;
  protocol->GetCollectionInfo(account, collections.Receive());
  LogInfo("GetCollectionInfo finished");
  if (LogCheck(!collections, "GetCollectionInfo returns nil")) return false;
  TContactStorage* storage = GetContactStorage();
  if (LogCheck(!storage, "GetContactStorage returns nil")) return false;
  std::string user = UserOf(account);
  int32_t wanted = company ? kCompanyCollectionType : kPersonalCollectionType;
  for (int32_t i = 0; i < CountOf(collections.get()); ++i) {
    TRefPtr<IASVariant> item = ItemAt(collections.get(), i);
    if (auto error = item.As<IASErrorInfo>()) {
      LogError("GetContactCollectionId Error: " + ErrorText(error.get()));
      if (IsRejectedStatus(StatusOf(error.get())) && onRejected) onRejected(user, PasswordOf(account));
      return false;
    }
    auto info = item.As<IASCollectionInfo>();
    int32_t type = 0;
    if (!info || Failed(info->get_CollectionType(&type)) || type != wanted) continue;
    std::string serverId;
    info->get_ServerId(&serverId);
    storage->SetCollectionId(user, company, serverId);
    return true;
  }
  if (company) storage->SetHasBizAddr(user, false);
  return false;
}

bool _SyncContacts(IActiveSyncProtocol* protocol, IASAccountInfo* account, bool company, int& changeCount,
                   const TAccountRejectedHandler& onRejected) {
  changeCount = 0;
  TContactStorage* storage = GetContactStorage();
  std::string user = UserOf(account);
  if (company && storage && !storage->GetHasBizAddr(user)) {
    LogError("_SyncContacts: Has no biz addr");
    return false;
  }
  if (LogCheck(!storage, "_SyncContacts: storage = nil")) return false;
  std::string collectionId = storage->GetCollectionId(user, company);
  if (collectionId.empty()) {
    LogInfo(user + ": CollectionId is unknown, try GetCollectionInfo");
    if (!GetContactCollectionId(account, company, onRejected)) {
      LogError(user + ": GetCollectionInfo failed");
      return false;
    }
    collectionId = storage->GetCollectionId(user, company);
  }
  std::string syncKey = storage->GetSyncKey(user, company);
  std::string newSyncKey;
  TRefPtr<IASVariantList> changes, responses, errors;
  protocol->SyncCollection(account, collectionId, syncKey, nullptr, &newSyncKey, changes.Receive(),
                           responses.Receive(), errors.Receive());
  LogInfo("SyncCollection finished");
  if (CountOf(errors.get()) > 0) {
    LogError("SyncCollection returned with errors");
    for (int32_t i = 0; i < CountOf(errors.get()); ++i) {
      auto error = ItemAt(errors.get(), i).As<IASErrorInfo>();
      if (!error) continue;
      LogError("SyncCollection Error: " + ErrorText(error.get()));
      if (IsRejectedStatus(StatusOf(error.get())) && onRejected) onRejected(user, PasswordOf(account));
    }
  }
  storage->SetSyncKey(user, company, newSyncKey);
  CommitRemoteResponse(account, responses.get());
  ApplyRemoteChange(account, company, changes.get());
  changeCount = CountOf(changes.get());
  LogInfo("_SyncContacts() finished");
  return true;
}

bool SyncContacts(IASAccountInfo* account, int& changeCount, const TAccountRejectedHandler& onRejected) {
  TSyncRunning running;
  changeCount = 0;
  if (LogCheck(!account, "SyncContacts: account=nil")) return false;
  TRefPtr<IActiveSyncProtocol> protocol;
  if (Failed(CoCreate(CLSID_ActiveSyncProtocol, protocol))) {
    LogError("SyncContacts: ActiveSyncProtocol cannot be created");
    return false;
  }
  int personal = 0, business = 0;
  bool personalOk = _SyncContacts(protocol.get(), account, false, personal, onRejected);
  bool businessOk = _SyncContacts(protocol.get(), account, true, business, onRejected);
  changeCount = personal + business;
  if (gTree) gTree->SaveContacts();
  LogInfo("SyncContacts() finished");
  return personalOk && businessOk;
}

void ResetLocalData(IASAccountInfo* account) {
  if (!account) return;
  TContactStorage* storage = GetContactStorage();
  if (LogCheck(!storage, "ResetLocalData: storage = nil")) return;
  std::lock_guard<std::recursive_mutex> guard(storage->Lock());
  std::string user = UserOf(account);
  LogInfo("ResetLocalData: " + user);
  storage->EraseAccount(user);
  if (gTree) gTree->ResetAccount(user);
}

bool EnsureEaslinkRegistered(const std::string& libraryPath) {
  TRefPtr<IASAccountInfo> probe;
  if (Succeeded(CoCreate(CLSID_ASAccountInfo, probe))) return true;
  void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    LogError("EnsureEaslinkRegistered: cannot load " + libraryPath);
    return false;
  }
  auto registerServer = reinterpret_cast<TDllRegisterServer>(::dlsym(library, "DllRegisterServer"));
  HRESULT hr = registerServer ? registerServer() : E_FAIL;
  ::dlclose(library);
  if (Failed(hr)) {
    LogError("EnsureEaslinkRegistered: DllRegisterServer failed for " + libraryPath);
    return false;
  }
  return Succeeded(CoCreate(CLSID_ASAccountInfo, probe));
}
