// The simulated ActiveSync host: answers FolderSync and Sync (protocol 12.0,
// WBXML) for the simulator's accounts, checks Basic credentials, applies the
// failure switches and records every request.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "RequestRecorder.h"
#include "SimAddressBook.h"
#include "SimControl.h"
#include "SimHttpServer.h"
#include "SimProvisioning.h"
#include "SimSyncState.h"

namespace pugi {
class xml_node;
}

namespace sim {

// Folder server ids the host lists for every account.
constexpr const char* kPersonalFolderId = "4";
constexpr const char* kCompanyFolderId = "5";

struct TCollectionAnswer;

// One folder's items as a Sync answer sees them.
struct TFolderContent {
  bool exists = false;
  bool writable = false;  // only the personal book takes the device's own changes
  std::string className;
  std::shared_ptr<const TFolderItems> folder;  // the same object until the folder changes
};

class TActiveSyncService {
 public:
  // `control` and `recorder` must outlive the service.
  TActiveSyncService(TSimControl& control, TRequestRecorder& recorder);
  TActiveSyncService(const TActiveSyncService&) = delete;
  TActiveSyncService& operator=(const TActiveSyncService&) = delete;

  // Sets the data source: the built-in demo when `dataFile` is empty, else
  // the file (re-read whenever it changes). directorySize > 0 replaces the
  // company book by a generated one. False with a message when the file is unusable.
  bool Configure(const std::string& dataFile, int directorySize, std::string& error);

  // "https" (the default) or "http": the scheme of the addresses the host
  // names in its own answers (a moved mailbox).
  void SetPublicScheme(const std::string& scheme) { scheme_ = scheme; }

  // The HTTP handler; safe on several connection threads at once. Requests
  // of the ActiveSync commands without MS-ASProtocolVersion, the WBXML
  // Content-Type, DeviceId or DeviceType are refused with 400, as real
  // servers do.
  void Handle(const THttpRequest& request, THttpResponse& response);

 private:
  struct TCallContext {
    std::string user;
    std::string deviceId;
    TSimAccount* account = nullptr;
  };

  bool Authenticate(const THttpRequest& request, TCallContext& call, std::string& user);
  void ReloadDataIfChanged();
  // The folder's items, built once per version of the data and reused by
  // every request until the data or the personal book changes.
  TFolderContent FolderContent(const TSimAccount& account, const std::string& collectionId);
  std::string HandleFolderSync(const pugi::xml_node& root, TCallContext& call, bool folderReset);
  // The Sync answer's XML; empty for an answer without body (nothing to
  // send, with the "empty-answers" switch). `switches` are those in force
  // for this command.
  std::string HandleSync(const pugi::xml_node& root, TCallContext& call, const TSimSwitches& switches);
  // Applies a device's Add/Change/Delete to the personal book (refused in
  // the read-only folders), answers them and its Fetches in `answer`, and
  // records in `held` what the device now has. `content` is rebuilt when the
  // book changed.
  void ApplyDeviceCommands(const pugi::xml_node& commands, TCallContext& call, TFolderContent& content,
                           TSnapshot& held, TCollectionAnswer& answer);
  void AnswerWbxml(const std::string& xml, THttpResponse& response);
  // True (once per setting of the switch) when this Sync request is the
  // data request the "fail-sync-page" switch `text` names; `fault` says how.
  bool TakePageFault(const pugi::xml_node& root, const TCallContext& call, const std::string& text,
                     TPageFault& fault);

  TSimControl& control_;
  TRequestRecorder& recorder_;
  std::string scheme_ = "https";
  std::mutex busyLock_;  // guards the two below
  int busyCycle_ = 0;    // the "unavailable" value the count belongs to
  unsigned busyCount_ = 0;

  std::mutex lock_;  // guards everything below
  TSimData data_;
  std::string dataFile_;
  std::string dataText_;      // the data file's text data_ was read from
  std::string rejectedText_;  // the last text that failed to parse (logged once)
  int directorySize_ = 0;
  TSyncStateStore states_;
  int expiredGeneration_ = 0;  // the "expire-keys" value last acted on
  TSimProvisioning provisioning_;
  // (account address, folder id) -> its items as last built.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const TFolderItems>> folders_;
  uint64_t nextClientItem_ = 0;
  // The "fail-sync-page" switch as last seen, data requests counted since
  // it was set (per user and folder), and whether it has fired.
  std::string pageFaultText_;
  std::map<std::string, int> pageCounts_;
  bool pageFaultSpent_ = false;
};

}  // namespace sim
