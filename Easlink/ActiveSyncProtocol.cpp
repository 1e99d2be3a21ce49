/*
 * Speaks ActiveSync for the late-bound protocol object. GetCollectionInfo posts one FolderSync and
 * returns either the folder list or a list holding one error. SyncCollection hands off to RunSync,
 * which sends Sync requests for one collection round by round: it sends local commands in batches
 * and pages through server windows until neither side has more, gathering remote commands,
 * responses and errors into three lists. Both entry points log and swallow exceptions and still
 * return S_OK with whatever was gathered. Cancel and the progress handler act on RunSync between
 * rounds, and InvokeMember maps DISPIDs 201 and 202 onto the two calls.
 */
#include "ActiveSyncProtocol.h"

#include <exception>

#include "ActiveSyncConnection.h"
#include "ActiveSyncLog.h"
#include "ActiveSyncStatus.h"
#include "ActiveSyncXMLConverter.h"

namespace {

// Appends an IASErrorInfo unless the status means success (1) or nothing
// (-1); true when one was recorded.
bool RecordError(IASVariantList* errors, int32_t type, int32_t status, const std::string& description = "") {
  // A null list also returns false, so nothing is recorded and the caller is told there was no
  // error.
  if (IsASStatusGood(status) || !errors) return false;
  TRefPtr<TASErrorInfo> error(new TASErrorInfo());
  error->fErrorType = type;
  error->fStatus = status;
  error->fDescription = description;
  errors->Add(error.get());
  return true;
}

// A Sync status, recorded with the text that marks an unknown sync key.
bool RecordSyncStatus(IASVariantList* errors, int32_t type, int32_t status) {
  // Only the invalid-key status gets the expired-key text; every other status gets an empty
  // description.
  return RecordError(errors, type, status, status == kASSyncStatusInvalidSyncKey ? kASSyncKeyExpiredText : "");
}

// The top-level Status of a FolderSync answer; -1 when none.
int32_t FolderSyncStatus(const pugi::xml_document& answer) {
  pugi::xml_node status = answer.child("FolderSync").child("Status");
  // A Status whose text is not a number also reads as -1.
  return status ? status.text().as_int(kASStatusNone) : kASStatusNone;
}

// A failure of the call that has no status of its own (no answer, a loop
// that cannot go on), described for the log and the caller.
void RecordFailure(IASVariantList* errors, const std::string& why) {
  // The log line is written even when there is no list; status 0 marks an error with no server
  // status behind it.
  WriteActiveSyncLog(asLogError, "SyncCollection: " + why);
  if (!errors) return;
  TRefPtr<TASErrorInfo> error(new TASErrorInfo());
  error->fErrorType = aseSyncError;
  error->fStatus = 0;
  error->fDescription = why;
  errors->Add(error.get());
}

bool IsLocalCommand(const TRefPtr<IASVariant>& item) {
  return item.As<IASReqAddCmd>() || item.As<IASReqDeleteCmd>() || item.As<IASReqChangeCmd>() ||
         item.As<IASReqFetchCmd>();
}

// The server ids of a window's commands, in order; what tells one window
// from the next when a server hands back the key it was sent.
std::vector<std::string> CommandServerIds(IASRespCollection* collection) {
  std::vector<std::string> ids;
  TRefPtr<IASVariantList> list;
  collection->get_CmdList(list.Receive());
  int32_t count = 0;
  // A missing list or a failed count gives an empty vector, which RunSync treats as a stuck key.
  if (!list || Failed(list->get_Count(&count))) return ids;
  for (int32_t i = 0; i < count; ++i) {
    TRefPtr<IASVariant> item;
    list->GetAt(i, item.Receive());
    std::string id;
    if (auto add = item.As<IASRespAddCmd>()) add->get_ServerId(&id);
    else if (auto change = item.As<IASRespChangeCmd>()) change->get_ServerId(&id);
    else if (auto del = item.As<IASRespDeleteCmd>()) del->get_ServerId(&id);
    else if (auto soft = item.As<IASRespSoftDeleteCmd>()) soft->get_ServerId(&id);
    // An item of none of the four kinds still adds an empty id, so two windows are compared
    // position by position.
    ids.push_back(std::move(id));
  }
  return ids;
}

// The first collection of a Sync answer, when it is one.
TRefPtr<IASRespCollection> FirstCollection(IASRespSync* response) {
  TRefPtr<IASVariantList> list;
  response->get_CollectionList(list.Receive());
  int32_t count = 0;
  // Null when there is no list or it is empty; a first entry that is not a collection is also null
  // through As.
  if (!list || Failed(list->get_Count(&count)) || count < 1) return {};
  TRefPtr<IASVariant> first;
  list->GetAt(0, first.Receive());
  return first.As<IASRespCollection>();
}

}  // namespace

TActiveSyncProtocol::TActiveSyncProtocol(TASTransportFactory factory) : factory_(std::move(factory)) {
  // An empty factory is replaced here so every later factory_() call can go ahead unchecked.
  if (!factory_) factory_ = [] { return CreateDefaultTransport(); };
}

HRESULT TActiveSyncProtocol::GetCollectionInfo(IASAccountInfo* account, IASVariantList** collections) {
  if (!collections) return E_POINTER;
  *collections = nullptr;
  // No account means S_OK with a null list, the same as most transport failures below.
  if (!account) return S_OK;
  TCancelScope stoppable(cancel_);
  try {
    TASConnection connection(factory_());
    connection.SetAccountInfo(account);
    pugi::xml_document answer;
    if (!connection.PostRawRequest(kFolderSyncRequest, "FolderSync", answer)) {
      int code = connection.ResponseCode();
      // Only a refusal of the credentials becomes an error list; any other failed post returns a
      // null list.
      if (IsCredentialsRefused(code)) {
        TRefPtr<IASVariantList> list = NewASList();
        RecordError(list.get(), aseSyncError, code);
        *collections = list.Detach();
      }
      return S_OK;
    }
    // An expired folder key is returned as an error list in place of the folders.
    if (FolderSyncStatus(answer) == kASFolderSyncStatusInvalidSyncKey) {
      TRefPtr<IASVariantList> list = NewASList();
      RecordError(list.get(), aseSyncError, kASFolderSyncStatusInvalidSyncKey, kASSyncKeyExpiredText);
      *collections = list.Detach();
      return S_OK;
    }
    *collections = ReadFolderSyncResponse(answer).Detach();
  } catch (const std::exception& e) {
    // After an exception *collections stays null, because only the returning paths set it.
    WriteActiveSyncLog(asLogError, std::string("GetCollectionInfo Exception: ") + e.what());
  } catch (...) {
    WriteActiveSyncLog(asLogError, "GetCollectionInfo Exception: unknown");
  }
  return S_OK;
}

HRESULT TActiveSyncProtocol::SyncCollection(IASAccountInfo* account, const std::string& collectionId,
                                            const std::string& syncKey, IASVariantList* localChange,
                                            std::string* newSyncKey, IASVariantList** remoteChange,
                                            IASVariantList** remoteResponse, IASVariantList** errors) {
  if (!newSyncKey || !remoteChange || !remoteResponse || !errors) return E_POINTER;
  newSyncKey->clear();
  *remoteChange = *remoteResponse = *errors = nullptr;
  std::string server;
  if (account) account->get_ServerUrl(&server);
  // A missing account, collection id or server URL gives S_OK with an empty key and null lists.
  if (!account || collectionId.empty() || server.empty()) return S_OK;

  TRefPtr<IASVariantList> changes = NewASList(), responses = NewASList(), errorList = NewASList();
  // RunSync advances this key after each good answer, so a failure or exception returns the last
  // accepted key along with the partial lists.
  std::string key = syncKey;
  TCancelScope stoppable(cancel_);
  try {
    RunSync(account, collectionId, syncKey, localChange, key, changes.get(), responses.get(), errorList.get());
  } catch (const std::exception& e) {
    WriteActiveSyncLog(asLogError, std::string("SyncCollection Exception: ") + e.what());
  } catch (...) {
    WriteActiveSyncLog(asLogError, "SyncCollection Exception: unknown");
  }
  *newSyncKey = key;
  *remoteChange = changes.Detach();
  *remoteResponse = responses.Detach();
  *errors = errorList.Detach();
  return S_OK;
}

void TActiveSyncProtocol::RunSync(IASAccountInfo* account, const std::string& collectionId, const std::string& syncKey,
                                  IASVariantList* localChange, std::string& newSyncKey, IASVariantList* remoteChange,
                                  IASVariantList* remoteResponse, IASVariantList* errors) {
  TASConnection connection(factory_());
  connection.SetAccountInfo(account);

  TRefPtr<TASReqCollection> folder(new TASReqCollection());
  folder->fcollectionId = collectionId;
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
  request->fHeartbeatInterval = request->fPartial = request->fWait = request->fWindowSize = -1;
  request->fcollections = NewASList();
  newSyncKey = syncKey;

  // One round trip of the folder request: the answer's collection when
  // both status levels are good (its key becomes the new one and its
  // commands and answers join the outputs), otherwise null with the failure
  // recorded.
  auto exchange = [&]() -> TRefPtr<IASRespCollection> {
    // Clearing and re-adding the folder makes each request carry exactly this one collection with
    // its current key and commands.
    request->fcollections->Clear();
    request->fcollections->Add(folder.get());
    TRefPtr<IASRespSync> response;
    if (!connection.SendSyncRequest(request.get(), response)) {
      // No answer at all (refused, timed out, broken off) fails the call too.
      if (connection.ResponseCode() == kASStatusNone) RecordFailure(errors, "no answer from the server");
      else RecordError(errors, aseSyncError, connection.ResponseCode());
      return nullptr;
    }
    int32_t status = -1;
    response->get_Status(&status);
    // The top-level status is checked first; a bad one stops the call before any collection is
    // read.
    if (RecordSyncStatus(errors, aseSyncError, status)) return nullptr;
    TRefPtr<IASRespCollection> collection = FirstCollection(response.get());
    // An answer with no collection ends the call without recording an error.
    if (!collection) return nullptr;
    collection->get_Status(&status);
    if (RecordSyncStatus(errors, aseCollectionError, status)) return nullptr;
    // The key is adopted only once both status levels are good.
    collection->get_syncKey(&newSyncKey);
    TRefPtr<IASVariantList> list;
    collection->get_CmdList(list.Receive());
    remoteChange->AddList(list.get());
    collection->get_ResponseList(list.Receive());
    remoteResponse->AddList(list.get());
    if (progress_) {
      int32_t arrived = 0;
      remoteChange->get_Count(&arrived);
      // The handler gets the running total of remote commands across all rounds, not just this
      // window's.
      progress_(arrived);
    }
    return collection;
  };

  // An empty or "0" key first fetches a key without changes; if that fails the call ends with the
  // caller's key, and GetChanges is restored for the rounds that follow.
  if (syncKey == "0" || syncKey.empty()) {
    // Key 0 without GetChanges asks for the key only; a server that sends
    // items anyway has counted them as delivered, so they are kept.
    folder->fsyncKey = "0";
    folder->fGetChanges = 0;
    if (!exchange()) return;
    folder->fGetChanges = 1;
  }

  int32_t localCount = 0;
  // With no local list the count stays 0 and no commands are attached.
  if (localChange) localChange->get_Count(&localCount);
  int32_t start = 0;
  std::vector<std::string> lastWindow;
  for (int round = 1;; ++round) {
    // Cancellation is checked only when a round starts, so a request already sent runs to its end.
    if (cancel_->IsCancelled()) return RecordFailure(errors, "cancelled");
    if (round > kMaxSyncRounds) return RecordFailure(errors, "too many rounds");
    folder->fsyncKey = newSyncKey;
    if (localChange) {
      // A fresh command list each round keeps the previous batch from being sent again.
      folder->fCommands = NewASList();
      int32_t i = start;
      for (; i < localCount; ++i) {
        TRefPtr<IASVariant> item;
        localChange->GetAt(i, item.Receive());
        if (!item || !IsLocalCommand(item)) continue;
        folder->fCommands->Add(item.get());
        // The batch is counted in indices scanned, not commands added, so skipped entries use up
        // room in it. With a batch of 3 and 5 entries, round one scans 0–2 and start becomes 3;
        // round two scans 3–4, i ends at 5 and start becomes 6.
        if (i >= start + kLocalChangeBatch - 1) break;
      }
      // Setting start past localCount marks every local entry as sent.
      start = i < localCount ? i + 1 : localCount + 1;
    }
    TRefPtr<IASRespCollection> collection = exchange();
    if (!collection) return;
    int32_t more = -1;
    collection->get_MoreAvailable(&more);
    // Some servers (SOGo: keys are whole-second stamps) page on with an
    // unchanged key while each window brings new items; only a window that
    // is empty or repeats the last one shows a server stuck on that key.
    if (more > 0 && newSyncKey == folder->fsyncKey) {
      std::vector<std::string> window = CommandServerIds(collection.get());
      if (window.empty() || window == lastWindow) return RecordFailure(errors, "the sync key did not move");
      lastWindow = std::move(window);
    } else {
      // A moved key or a final window resets the comparison.
      lastWindow.clear();
    }
    // Another round follows while the server has more or local entries remain unscanned.
    if (!(more > 0 || (localChange && localCount > start))) return;
  }
}

HRESULT TActiveSyncProtocol::SetProgressHandler(std::function<void(int32_t)> handler) {
  // An empty handler turns progress off, because exchange tests it before calling.
  progress_ = std::move(handler);
  return S_OK;
}

HRESULT TActiveSyncProtocol::Cancel() {
  // RunSync sees the flag at the start of its next round.
  cancel_->Cancel();
  return S_OK;
}

const easlink_detail::TDispName* TActiveSyncProtocol::DispNames(size_t& count) {
  static const easlink_detail::TDispName names[] = {{"GetCollectionInfo", 201}, {"SyncCollection", 202}};
  // The count must match the table above, since FindDispId reads only that many entries.
  count = 2;
  return names;
}

HRESULT TActiveSyncProtocol::InvokeMember(DISPID id, TInvokeKind, std::vector<TVariant>& args, TVariant* result) {
  auto account = [&]() -> TRefPtr<IASAccountInfo> {
    // A missing argument or a non-account object gives null, which both calls answer with S_OK and
    // empty outputs.
    return args.empty() || !args[0].object ? TRefPtr<IASAccountInfo>() : args[0].object.As<IASAccountInfo>();
  };
  auto asObject = [](IASVariantList* list) {
    // Adopt takes over the reference the call handed out, so the variant becomes its owner.
    return TVariant::FromObject(TRefPtr<IInterface>::Adopt(static_cast<IInterface*>(list)));
  };
  if (id == 201) {
    if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
    IASVariantList* collections = nullptr;
    HRESULT hr = GetCollectionInfo(account().get(), &collections);
    if (result) *result = asObject(collections);
    else if (collections) collections->Release();
    return hr;
  }
  if (id == 202) {
    // In: account, collectionId, syncKey, localChange. Out (appended): newSyncKey, remoteChange, remoteResponse, errors.
    if (args.size() != 4) return DISP_E_BADPARAMCOUNT;
    if (args[1].kind != TVariant::vtText || args[2].kind != TVariant::vtText) return DISP_E_TYPEMISMATCH;
    // A localChange object that is not a list becomes null, so only remote changes are fetched.
    TRefPtr<IASVariantList> local = args[3].object ? args[3].object.As<IASVariantList>() : TRefPtr<IASVariantList>();
    std::string newKey;
    IASVariantList *changes = nullptr, *responses = nullptr, *errors = nullptr;
    HRESULT hr = SyncCollection(account().get(), args[1].text, args[2].text, local.get(), &newKey, &changes, &responses,
                                &errors);
    // The outputs are appended after the four inputs, at positions 4 to 7, whatever hr is.
    args.push_back(TVariant::FromText(newKey));
    args.push_back(asObject(changes));
    args.push_back(asObject(responses));
    args.push_back(asObject(errors));
    return hr;
  }
  return DISP_E_MEMBERNOTFOUND;
}

TRefPtr<IInterface> CreateActiveSyncProtocol() {
  TRefPtr<TActiveSyncProtocol> protocol(new TActiveSyncProtocol());
  void* raw = nullptr;
  // QueryInterface adds the reference that Adopt takes over; protocol's own reference is dropped
  // on return, leaving the result as the sole owner.
  protocol->QueryInterface(IInterface::IID, &raw);
  return TRefPtr<IInterface>::Adopt(static_cast<IInterface*>(raw));
}
