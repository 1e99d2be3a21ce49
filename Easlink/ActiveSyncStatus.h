// Protocol values that the library and its callers judge answers by: the
// ActiveSync statuses (protocol 12.0) and the HTTP codes with a meaning of
// their own. The tray program's sync engine includes this header beside the
// type library, so both sides name the same values.
#pragma once

#include <cstdint>
#include <string>

#include "Easlink_TLB.h"

// Status values of Sync (top level and per collection) and FolderSync.
constexpr int32_t kASStatusNone = -1;  // no Status element in the answer
constexpr int32_t kASStatusSuccess = 1;
// Sync: the server no longer knows the sync key (expired, or never issued).
constexpr int32_t kASSyncStatusInvalidSyncKey = 3;
// FolderSync: the folder hierarchy's sync key is unknown.
constexpr int32_t kASFolderSyncStatusInvalidSyncKey = 9;
// Any command: the device must provision (again) before the server answers.
constexpr int32_t kASStatusDeviceNotProvisioned = 142;
constexpr int32_t kASStatusPolicyRefresh = 143;
constexpr int32_t kASStatusInvalidPolicyKey = 144;

// HTTP codes.
constexpr int kHttpUnauthorized = 401;
constexpr int kHttpForbidden = 403;
constexpr int kHttpNeedsProvisioning = 449;
constexpr int kHttpMailboxMoved = 451;  // X-MS-Location names the new address
constexpr int kHttpServiceUnavailable = 503;

// Description of the IASErrorInfo that reports an unknown sync key, set by
// the library only where the answer means exactly that: a Sync answer's
// collection Status 3 (ErrorType aseCollectionError) or top-level Status 3
// (aseSyncError), and a FolderSync answer's Status 9 (aseSyncError, from
// GetCollectionInfo). Type and status stay those of the answer. The caller's
// way out is the same for all of them: forget the key and prime the
// collection (or look the folders up) again from "0".
constexpr const char* kASSyncKeyExpiredText = "sync key expired";

// True when a status reports success or reports nothing.
inline bool IsASStatusGood(int32_t status) { return status == kASStatusSuccess || status == kASStatusNone; }

// True when the server refused the account's credentials.
inline bool IsCredentialsRefused(int32_t httpStatus) {
  return httpStatus == kHttpUnauthorized || httpStatus == kHttpForbidden;
}

// True when the server asks the device to provision.
inline bool IsProvisioningStatus(int32_t status) {
  return status == kASStatusDeviceNotProvisioned || status == kASStatusPolicyRefresh ||
         status == kASStatusInvalidPolicyKey;
}

// True when an error item of SyncCollection or GetCollectionInfo reports an
// unknown sync key (see kASSyncKeyExpiredText); false for nil.
inline bool IsSyncKeyExpired(IASErrorInfo* error) {
  if (!error) return false;
  std::string description;
  error->get_Description(&description);
  return description == kASSyncKeyExpiredText;
}
