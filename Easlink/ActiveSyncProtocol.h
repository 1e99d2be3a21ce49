// The operations object: folder discovery with one FolderSync request and the
// sync of one folder with a loop of Sync requests. Each call builds its own
// connection through the transport factory and keeps no state.
#pragma once

#include <memory>

#include "ActiveSyncObjects.h"
#include "ActiveSyncTransport.h"
#include "CancelSignal.h"

// Most local commands one Sync request carries.
constexpr int kLocalChangeBatch = 100;
// Most Sync requests of one SyncCollection call (1,000,000 items at the
// client's window of 100), so a server that always reports more cannot hold
// a sync for ever.
constexpr int kMaxSyncRounds = 10000;

class TActiveSyncProtocol : public TASItem<IActiveSyncProtocol, IASCancel, IASProgress> {
 public:
  // `factory` makes the transport of each call; the default transport when empty.
  explicit TActiveSyncProtocol(TASTransportFactory factory = {});

  // The folder list (IASCollectionInfo items in document order); one
  // IASErrorInfo for an answer of 401 or 403 (ErrorType aseSyncError, Status
  // the HTTP code) or for a FolderSync Status 9 (aseSyncError, Status 9,
  // Description kASSyncKeyExpiredText); nil for every other failure and
  // when the answer lists no folder. Always S_OK.
  HRESULT GetCollectionInfo(IASAccountInfo* account, IASVariantList** collections) override;
  // Primes the folder when syncKey is "0" or empty (a request with key 0 and
  // no GetChanges; commands a server sends in that answer anyway are
  // returned with the others), then exchanges Sync requests while the server
  // has more or local changes remain (at most kLocalChangeBatch per
  // request). Failures become IASErrorInfo items in `errors`: HTTP failures
  // and a top-level Sync Status as aseSyncError, a collection Status as
  // aseCollectionError; a Status 3 at either level (the server no longer
  // knows the key) carries the Description kASSyncKeyExpiredText
  // (ActiveSyncStatus.h, IsSyncKeyExpired) so that the caller can drop the
  // key and prime again. An empty HTTP 200 answer means no changes. The
  // call returns S_OK with the outputs as far as it got: newSyncKey is the
  // last key the server issued.
  HRESULT SyncCollection(IASAccountInfo* account, const std::string& collectionId, const std::string& syncKey,
                         IASVariantList* localChange, std::string* newSyncKey, IASVariantList** remoteChange,
                         IASVariantList** remoteResponse, IASVariantList** errors) override;
  // Breaks off the running and every later operation of this object.
  HRESULT Cancel() override;
  // Set by the thread that runs the operations, between them.
  HRESULT SetProgressHandler(std::function<void(int32_t itemsSoFar)> handler) override;

 protected:
  const easlink_detail::TDispName* DispNames(size_t& count) override;
  HRESULT InvokeMember(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) override;

 private:
  void RunSync(IASAccountInfo* account, const std::string& collectionId, const std::string& syncKey,
               IASVariantList* localChange, std::string& newSyncKey, IASVariantList* remoteChange,
               IASVariantList* remoteResponse, IASVariantList* errors);

  TASTransportFactory factory_;
  // Installed on the calling thread for each operation, so Cancel wakes the
  // request in flight; once cancelled, it stays so.
  std::shared_ptr<TCancelSignal> cancel_ = TCancelSignal::Create();
  std::function<void(int32_t)> progress_;
};

// The class factory's creator for CLSID_ActiveSyncProtocol.
TRefPtr<IInterface> CreateActiveSyncProtocol();
