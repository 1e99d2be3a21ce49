// The operations object: folder discovery with one FolderSync request and the
// sync of one folder with a loop of Sync requests. Each call builds its own
// connection through the transport factory and keeps no state.
#pragma once

#include "ActiveSyncObjects.h"
#include "ActiveSyncTransport.h"

// Most local commands one Sync request carries.
constexpr int kLocalChangeBatch = 100;

class TActiveSyncProtocol : public TASItem<IActiveSyncProtocol> {
 public:
  // `factory` makes the transport of each call; the default transport when empty.
  explicit TActiveSyncProtocol(TASTransportFactory factory = {});

  // The folder list (IASCollectionInfo items in document order); one
  // IASErrorInfo for an answer of 401 or 403; nil for every other failure
  // and when the answer lists no folder. Always S_OK.
  HRESULT GetCollectionInfo(IASAccountInfo* account, IASVariantList** collections) override;
  // Primes the folder when syncKey is "0" or empty, then exchanges Sync
  // requests while the server has more or local changes remain (at most
  // kLocalChangeBatch per request). Failures become IASErrorInfo items in
  // `errors`; the call returns S_OK with the outputs as far as it got.
  HRESULT SyncCollection(IASAccountInfo* account, const std::string& collectionId, const std::string& syncKey,
                         IASVariantList* localChange, std::string* newSyncKey, IASVariantList** remoteChange,
                         IASVariantList** remoteResponse, IASVariantList** errors) override;

 protected:
  const easlink_detail::TDispName* DispNames(size_t& count) override;
  HRESULT InvokeMember(DISPID id, TInvokeKind kind, std::vector<TVariant>& args, TVariant* result) override;

 private:
  void RunSync(IASAccountInfo* account, const std::string& collectionId, const std::string& syncKey,
               IASVariantList* localChange, std::string& newSyncKey, IASVariantList* remoteChange,
               IASVariantList* remoteResponse, IASVariantList* errors);

  TASTransportFactory factory_;
};

// The class factory's creator for CLSID_ActiveSyncProtocol.
TRefPtr<IInterface> CreateActiveSyncProtocol();
