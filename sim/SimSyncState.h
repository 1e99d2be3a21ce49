// What each device holds of each collection, by sync key, and the commands
// that bring it up to date. A new sync key records the device's view after
// the answer that carries it, so paging, incremental changes and retries of
// the last request all come from one diff.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "SimAddressBook.h"

namespace sim {

// Server id -> fingerprint of the version the device holds.
using TSnapshot = std::map<std::string, std::string>;

struct TSyncCommand {
  enum class TKind { Add, Change, Delete };
  TKind kind;
  std::string serverId;
  const TSimItem* item = nullptr;  // the current item for Add/Change; points into the caller's list
};

// Commands that turn `held` into `current`: adds and changes in the order of
// `current`, then deletes (colleagues before departments).
std::vector<TSyncCommand> DiffItems(const TSnapshot& held, const std::vector<TSimItem>& current);

// Applies delivered commands to a snapshot.
void ApplyToSnapshot(TSnapshot& snapshot, const std::vector<TSyncCommand>& commands);

// One device's state for one collection.
class TCollectionSyncState {
 public:
  // Starts over (sync key 0): forgets every key and returns a new one whose
  // snapshot is empty.
  std::string Prime();
  // The device's view for a key it was given; null for unknown keys.
  const TSnapshot* Find(const std::string& key) const;
  // Records the view after an answer and returns its key. Only the key the
  // device just used and the new one stay valid, so a device may repeat its
  // last request once, as ActiveSync allows.
  std::string Issue(const std::string& usedKey, TSnapshot snapshot);

 private:
  uint64_t counter_ = 0;
  std::map<std::string, TSnapshot> keys_;
};

// The states of every (user, device, collection).
class TSyncStateStore {
 public:
  TCollectionSyncState& Get(const std::string& user, const std::string& deviceId, const std::string& collectionId) {
    return states_[std::make_tuple(user, deviceId, collectionId)];
  }

 private:
  std::map<std::tuple<std::string, std::string, std::string>, TCollectionSyncState> states_;
};

}  // namespace sim
