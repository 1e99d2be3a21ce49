#include "ContactSync.h"

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_set>

#include "ActiveSyncStatus.h"
#include "ComActivation.h"
#include "ContactMgr.h"
#include "LogFile.h"

namespace {

constexpr int32_t kPersonalCollectionType = 9;
constexpr int32_t kCompanyCollectionType = 14;

// Allocations from this size on are mapped on their own (see InitContactSync).
constexpr int kLargeBufferBytes = 512 * 1024;

std::unique_ptr<TContactStorage> gStorage;
TContactMgr* gTree = nullptr;  // owned by the main window; outlives the engine
std::atomic<int> gRunningSyncs{0};
std::mutex gMirrorCheckLock;
std::function<bool(const std::string&)> gMirrorCheck;  // guarded by gMirrorCheckLock

bool MirrorOk(const std::string& user) {
  std::function<bool(const std::string&)> check;
  {
    std::lock_guard<std::mutex> guard(gMirrorCheckLock);
    check = gMirrorCheck;
  }
  return !check || check(user);
}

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

bool IsPrimingKey(const std::string& key) { return key.empty() || key == "0"; }

// What the error list of one SyncCollection call says.
struct TErrorReview {
  bool any = false;
  bool keyExpired = false;  // the server no longer knows the key sent
  std::string first;        // the first error, for the tray's report
};

TErrorReview ReviewSyncErrors(IASVariantList* errors, IASAccountInfo* account,
                              const TAccountRejectedHandler& onRejected) {
  TErrorReview review;
  if (CountOf(errors) == 0) return review;
  LogError("SyncCollection returned with errors");
  for (int32_t i = 0; i < CountOf(errors); ++i) {
    auto error = ItemAt(errors, i).As<IASErrorInfo>();
    if (!error) continue;
    review.any = true;
    std::string text = ErrorText(error.get());
    if (review.first.empty()) review.first = "Sync " + text;
    LogError("SyncCollection Error: " + text);
    if (IsSyncKeyExpired(error.get())) review.keyExpired = true;
    if (IsCredentialsRefused(StatusOf(error.get())) && onRejected) onRejected(UserOf(account), PasswordOf(account));
  }
  return review;
}

// Keeps the running count up for the life of one sync.
class TSyncRunning {
 public:
  TSyncRunning() { ++gRunningSyncs; }
  ~TSyncRunning() { --gRunningSyncs; }
  TSyncRunning(const TSyncRunning&) = delete;
  TSyncRunning& operator=(const TSyncRunning&) = delete;
};

using TPlacedNodes = std::unordered_set<const TContactRec*>;

std::string TrimBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void NotePlaced(TPlacedNodes* placed, const TContactRec* node) {
  if (placed && node) placed->insert(node);
}

void ApplyAdd(const std::string& user, bool company, IASRespAddCmd* add, TPlacedNodes* placed) {
  TRefPtr<IASApplicationData> data;
  add->get_ApplicationData(data.Receive());
  TContactItem item;
  if (!ConvertAppDataToContactEx(data.get(), item)) return;
  std::string serverId;
  add->get_ServerId(&serverId);
  if (StartsWith(serverId, "PTY_")) {
    std::string head, parent;
    SplitCategory(item.Categories, head, parent);
    NotePlaced(placed, gTree->AddFolder(user, serverId, company, parent, item.LastName));
    return;
  }
  if (!company) {
    NotePlaced(placed, gTree->AddContact(user, serverId, false, item.Email1Address, ContactDisplayName(item),
                                         kPersonalFolderId));
    return;
  }
  // One node per department the colleague belongs to; the list is read from
  // the objects, as the joined text cannot be split back.
  TRefPtr<IASContact> contact;
  data->get_Contact(contact.Receive());
  TRefPtr<IASVariantList> categories;
  contact->get_Categories(categories.Receive());
  const std::string name = ContactDisplayName(item);
  for (int32_t i = 0; i < CountOf(categories.get()); ++i) {
    auto s = ItemAt(categories.get(), i).As<IASString>();
    std::string text, head, parent;
    if (!s || Failed(s->get_StringValue(&text))) continue;
    SplitCategory(text, head, parent);
    if (head == "ADD")
      NotePlaced(placed, gTree->AddContact(user, serverId, true, item.Email1Address, name, parent));
  }
}

// Removes from the book what a whole download did not bring, as one apply
// of the account (its observers, the Outlook view, work between AccountAdded
// and AccountDone).
int RemoveWhatIsGone(const std::string& user, bool company, const TPlacedNodes& placed) {
  TContactStorage* storage = GetContactStorage();
  if (!storage || !gTree->FindAccount(user)) return 0;
  std::lock_guard<std::recursive_mutex> guard(storage->Lock());
  gTree->AddAccount(user);
  int removed = gTree->RemoveNodesNotIn(user, company, placed);
  gTree->EndAccountUpdate(user);
  return removed;
}

void ApplyChange(const std::string& user, IASRespChangeCmd* change) {
  TRefPtr<IASApplicationData> data;
  change->get_ApplicationData(data.Receive());
  TContactItem item;
  if (!ConvertAppDataToContactEx(data.get(), item)) return;
  std::string serverId;
  change->get_ServerId(&serverId);
  if (StartsWith(serverId, "PTY_")) gTree->ModifyContactItem(user, serverId, "", item.LastName);
  else gTree->ModifyContactItem(user, serverId, item.Email1Address, ContactDisplayName(item));
}

}  // namespace

std::string ContactDisplayName(const TContactItem& item) {
  std::string fileAs = TrimBlanks(item.FileAs);
  if (!fileAs.empty()) return fileAs;
  std::string first = TrimBlanks(item.FirstName), last = TrimBlanks(item.LastName);
  if (!first.empty() && !last.empty()) return first + " " + last;
  return first.empty() ? last : first;
}

void TSyncStop::Stop() {
  stopped_ = true;
  std::lock_guard<std::mutex> guard(lock_);
  if (current_) current_->Cancel();
}

void TSyncStop::Attach(IActiveSyncProtocol* protocol) {
  TRefPtr<IASCancel> cancel;
  if (protocol) cancel = TRefPtr<IActiveSyncProtocol>(protocol).As<IASCancel>();
  std::lock_guard<std::mutex> guard(lock_);
  current_ = cancel;
  if (current_ && stopped_) current_->Cancel();
}

void InitContactSync(TContactMgr* tree, const std::string& sInfoFileName) {
  // A sync's answers pass through buffers of several hundred KiB. Left to
  // the allocator's sliding threshold they land in the heap, and the tree's
  // nodes settle between their holes, so after a directory's first sync tens
  // of MiB could never go back to the system. A fixed threshold keeps them
  // mapped apart and returned when freed.
  ::mallopt(M_MMAP_THRESHOLD, kLargeBufferBytes);
  gTree = tree;
  gStorage = std::make_unique<TContactStorage>(sInfoFileName);
  if (tree && tree->FileWasDamaged()) {
    LogWarn("InitContactSync: the contacts file was damaged, every book is synced anew");
    gStorage->ForgetSyncKeys();
  }
  // A book left out at load comes back whole with the next sync.
  for (const std::string& account : tree ? tree->DroppedAccounts() : std::vector<std::string>()) {
    LogWarn("InitContactSync: the books of " + account + " left the tree, they are synced anew");
    gStorage->ForgetSyncKeys(account);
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

void SetMirrorCheck(std::function<bool(const std::string& account)> check) {
  std::lock_guard<std::mutex> guard(gMirrorCheckLock);
  gMirrorCheck = std::move(check);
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

bool ApplyRemoteChange(IASAccountInfo* account, bool company, IASVariantList* changes, TPlacedNodes* placed) {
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
        ApplyAdd(user, company, add.get(), placed);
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
  // Both books are taken from this one folder list: a server that follows
  // the protocol voids every sync key of the device when it sends the list
  // anew, so a second list for the other book would void this book's key.
  std::string personalId, companyId;
  for (int32_t i = 0; i < CountOf(collections.get()); ++i) {
    TRefPtr<IASVariant> item = ItemAt(collections.get(), i);
    if (auto error = item.As<IASErrorInfo>()) {
      LogError("GetContactCollectionId Error: " + ErrorText(error.get()));
      if (IsCredentialsRefused(StatusOf(error.get())) && onRejected) onRejected(user, PasswordOf(account));
      return false;
    }
    auto info = item.As<IASCollectionInfo>();
    int32_t type = 0;
    if (!info || Failed(info->get_CollectionType(&type))) continue;
    std::string* id = type == kPersonalCollectionType  ? &personalId
                      : type == kCompanyCollectionType ? &companyId
                                                       : nullptr;
    if (id && id->empty()) info->get_ServerId(id);  // the first folder of each kind
  }
  if (!personalId.empty()) storage->SetCollectionId(user, false, personalId);
  if (!companyId.empty()) storage->SetCollectionId(user, true, companyId);
  // A list that shows the personal book but no company book is taken at its word.
  else if (company || !personalId.empty()) storage->SetHasBizAddr(user, false);
  return !(company ? companyId : personalId).empty();
}

bool _SyncContacts(IActiveSyncProtocol* protocol, IASAccountInfo* account, bool company, int& changeCount,
                   const TAccountRejectedHandler& onRejected, TSyncRunInfo* info) {
  changeCount = 0;
  TContactStorage* storage = GetContactStorage();
  std::string user = UserOf(account);
  auto fail = [&](const std::string& why) {
    if (info && info->failure.empty()) info->failure = why;
    return false;
  };
  // A server whose folder list has no company folder (SOGo, for one) has
  // no company book: nothing to sync, and nothing failed.
  if (company && storage && !storage->GetHasBizAddr(user)) {
    LogInfo("_SyncContacts: " + user + " has no company address book");
    return true;
  }
  if (LogCheck(!storage, "_SyncContacts: storage = nil")) return fail("no sync state");
  std::string collectionId = storage->GetCollectionId(user, company);
  if (collectionId.empty()) {
    LogInfo(user + ": CollectionId is unknown, try GetCollectionInfo");
    if (!GetContactCollectionId(account, company, onRejected)) {
      if (company && !storage->GetHasBizAddr(user)) {
        LogInfo("_SyncContacts: " + user + " has no company address book");
        return true;
      }
      LogError(user + ": GetCollectionInfo failed");
      return fail("FolderSync failed");
    }
    collectionId = storage->GetCollectionId(user, company);
    // A key kept without its collection id belongs to no folder we know:
    // the book is downloaded whole and compared with the tree.
    if (!storage->GetSyncKey(user, company).empty()) storage->SetSyncKey(user, company, "");
  }
  TSyncStop* stop = info ? info->stop : nullptr;
  std::string syncKey = storage->GetSyncKey(user, company);
  // At most one new download after the server refused the key, so a server
  // that refuses every key cannot keep the sync going.
  for (int attempt = 0;; ++attempt) {
    if (stop && stop->Stopped()) return fail("stopped");
    bool priming = IsPrimingKey(syncKey);
    std::string newSyncKey;
    TRefPtr<IASVariantList> changes, responses, errors;
    TRefPtr<IASProgress> reporter;
    if (info && info->progress) {
      reporter = TRefPtr<IActiveSyncProtocol>(protocol).As<IASProgress>();
      info->progress(company, 0);
      if (reporter) reporter->SetProgressHandler([info, company](int32_t items) { info->progress(company, items); });
    }
    protocol->SyncCollection(account, collectionId, syncKey, nullptr, &newSyncKey, changes.Receive(),
                             responses.Receive(), errors.Receive());
    if (reporter) reporter->SetProgressHandler({});
    LogInfo("SyncCollection finished");
    TErrorReview review = ReviewSyncErrors(errors.get(), account, onRejected);
    bool stopped = stop && stop->Stopped();
    // A whole book: no error and not broken off.
    bool complete = !review.any && !stopped;

    CommitRemoteResponse(account, responses.get());
    TPlacedNodes placed;
    ApplyRemoteChange(account, company, changes.get(), priming ? &placed : nullptr);
    int applied = CountOf(changes.get());
    changes.reset();  // the answers' objects are not needed any more
    int removed = 0;
    if (priming && complete && gTree) {
      // The book came whole: what the tree holds beyond it is gone on the server.
      removed = RemoveWhatIsGone(user, company, placed);
      if (removed > 0) LogInfo(user + ": " + std::to_string(removed) + " items the server no longer has removed");
    }
    changeCount += applied + removed;

    // State before keys: the key is stored only once the tree it stands for
    // is in the file.
    if ((applied > 0 || removed > 0) && gTree && !gTree->SaveContacts()) {
      LogError("_SyncContacts: the contacts file cannot be saved, the sync key is not stored");
      return fail("contacts file not saved");
    }
    // Changes the Outlook view could not mirror come again with the old key.
    if ((applied > 0 || removed > 0) && !MirrorOk(user)) {
      LogError(user + ": changes could not be mirrored, the sync key stays");
      return fail("changes not mirrored");
    }
    if (review.keyExpired) {
      storage->SetSyncKey(user, company, "");
    } else if (!priming || complete) {
      storage->SetSyncKey(user, company, newSyncKey);
    }
    // A download from scratch that broke off keeps no key: the next sync
    // brings the book whole again and can then remove what is gone.

    if (review.keyExpired && attempt == 0 && !stopped) {
      LogWarn(user + ": the server no longer knows the sync key of the " + (company ? "company" : "personal") +
              " book, it is downloaded anew");
      if (info) info->refreshed = true;
      syncKey.clear();
      continue;
    }
    if (!complete) return fail(stopped ? "stopped" : review.first);
    LogInfo("_SyncContacts() finished");
    return true;
  }
}

// The account's device policy key and moved-mailbox host from "sInfo.ini"
// into the account object; the library hands back the ones in force.
static void LoadServerState(IASAccountInfo* account, std::string& configuredHost) {
  TContactStorage* storage = GetContactStorage();
  if (!storage) return;
  std::string user = UserOf(account);
  account->get_ServerUrl(&configuredHost);
  std::string movedTo = storage->GetMovedTo(user, configuredHost);
  if (!movedTo.empty()) account->put_ServerUrl(movedTo);
  account->put_PolicyKey(storage->GetPolicyKey(user));
}

static void StoreServerState(IASAccountInfo* account, const std::string& configuredHost) {
  TContactStorage* storage = GetContactStorage();
  if (!storage) return;
  std::string user = UserOf(account), policyKey, host;
  account->get_PolicyKey(&policyKey);
  account->get_ServerUrl(&host);
  if (policyKey != storage->GetPolicyKey(user)) storage->SetPolicyKey(user, policyKey);
  if (host != configuredHost && host != storage->GetMovedTo(user, configuredHost)) {
    LogInfo(user + ": the mailbox moved to " + host);
    storage->SetMoved(user, configuredHost, host);
  }
}

bool SyncContacts(IASAccountInfo* account, int& changeCount, const TAccountRejectedHandler& onRejected,
                  TSyncRunInfo* info) {
  TSyncRunning running;
  changeCount = 0;
  auto fail = [&](const std::string& why) {
    if (info && info->failure.empty()) info->failure = why;
    return false;
  };
  if (LogCheck(!account, "SyncContacts: account=nil")) return fail("no account");
  std::string configuredHost;
  LoadServerState(account, configuredHost);
  TRefPtr<IActiveSyncProtocol> protocol;
  if (Failed(CoCreate(CLSID_ActiveSyncProtocol, protocol))) {
    LogError("SyncContacts: ActiveSyncProtocol cannot be created");
    return fail("ActiveSync library missing");
  }
  TSyncStop* stop = info ? info->stop : nullptr;
  if (stop) stop->Attach(protocol.get());
  int personal = 0, business = 0;
  bool personalOk = _SyncContacts(protocol.get(), account, false, personal, onRejected, info);
  bool businessOk = _SyncContacts(protocol.get(), account, true, business, onRejected, info);
  if (stop) stop->Attach(nullptr);
  protocol.reset();
  changeCount = personal + business;
  StoreServerState(account, configuredHost);
  if (gTree) gTree->SaveContacts();
  if (!personalOk || !businessOk)
    LogError("SyncContacts: " + UserOf(account) + " failed: " + (info ? info->failure : std::string("see above")));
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
