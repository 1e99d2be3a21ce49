// What each device holds of each collection, by sync key, and the commands
// that bring it up to date. A sync key stands for the device's view after the
// answer that carried it. The commands of an answer in progress are computed
// once, when a round starts; later windows of the same round take the next
// commands from that list, so paging through a large folder costs each
// request only its own window.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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

// A folder's items as one version of the data has them. Every change builds
// a new object, so a round computed from an older one is known stale by
// identity (the round keeps its version alive).
struct TFolderItems {
  std::vector<TSimItem> items;
};

// The commands of one round, computed once from the device's view at its
// start. Holds the items its commands point into.
struct TPendingCommands {
  std::shared_ptr<const TFolderItems> folder;
  std::vector<TSyncCommand> commands;
};

// The device's view for one key: `base` with the first `delivered` commands
// of `pending` applied. Copies share their parts.
struct TKeyView {
  std::shared_ptr<const TSnapshot> base = std::make_shared<const TSnapshot>();
  std::shared_ptr<const TPendingCommands> pending;
  size_t delivered = 0;

  // The view as one snapshot.
  TSnapshot Materialise() const;
  // A view of the same content without pending commands: `base` itself when
  // nothing of a round was delivered, else a materialised copy.
  TKeyView Settled() const;
  // Takes up to `window` commands of a round over `folder` into `out` and
  // advances; the round is (re)computed first when the view has none or one
  // from another version of the folder. True when more commands remain.
  bool TakeWindow(const std::shared_ptr<const TFolderItems>& folder, size_t window, std::vector<TSyncCommand>& out);
};

// One device's state for one collection.
class TCollectionSyncState {
 public:
  // Starts over (sync key 0): forgets every key and returns a new one whose
  // view is empty.
  std::string Prime();
  // The device's view for a key it was given; null for unknown keys.
  const TKeyView* FindView(const std::string& key) const;
  // The same view as one snapshot; null for unknown keys.
  std::shared_ptr<const TSnapshot> Find(const std::string& key) const;
  // Records the view after an answer and returns its key. Only the key the
  // device just used and the new one stay valid, so a device may repeat its
  // last request once, as ActiveSync allows; the pending commands of every
  // other key go with it.
  std::string IssueView(const std::string& usedKey, TKeyView view);
  std::string Issue(const std::string& usedKey, TSnapshot snapshot);

 private:
  uint64_t counter_ = 0;
  std::map<std::string, TKeyView> keys_;
};

// The states of every (user, device, collection).
class TSyncStateStore {
 public:
  TCollectionSyncState& Get(const std::string& user, const std::string& deviceId, const std::string& collectionId) {
    return states_[std::make_tuple(user, deviceId, collectionId)];
  }
  // Forgets every collection state of one device.
  void ForgetDevice(const std::string& user, const std::string& deviceId) {
    std::erase_if(states_, [&](const auto& entry) {
      return std::get<0>(entry.first) == user && std::get<1>(entry.first) == deviceId;
    });
  }
  // Forgets every key of every device.
  void Clear() { states_.clear(); }

 private:
  std::map<std::tuple<std::string, std::string, std::string>, TCollectionSyncState> states_;
};

}  // namespace sim
