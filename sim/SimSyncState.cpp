/*
 * Computes the commands that turn a device's snapshot into a folder's current items and pages them
 * out by window. DiffItems lists adds and changes in item order, then deletes. A TKeyView keeps
 * one such list per round plus a count of delivered commands. TCollectionSyncState files each view
 * under a numbered sync key. Views share base snapshots and command lists through shared pointers,
 * so issuing a key copies no items.
 */
#include "SimSyncState.h"

#include <algorithm>
#include <set>

namespace sim {

namespace {
// Add and Change store the fingerprint of the item the command points at; a Delete carries no item
// and only removes the id.
void Apply(TSnapshot& snapshot, const TSyncCommand& c) {
  if (c.kind == TSyncCommand::TKind::Delete)
    snapshot.erase(c.serverId);
  else
    snapshot[c.serverId] = c.item->Fingerprint();
}
}  // namespace

std::vector<TSyncCommand> DiffItems(const TSnapshot& held, const std::vector<TSimItem>& current) {
  std::vector<TSyncCommand> commands;
  std::set<std::string> present;
  for (const TSimItem& item : current) {
    present.insert(item.serverId);
    auto found = held.find(item.serverId);
    if (found == held.end())
      commands.push_back({TSyncCommand::TKind::Add, item.serverId, &item});
    else if (found->second != item.Fingerprint())
      commands.push_back({TSyncCommand::TKind::Change, item.serverId, &item});
  }
  // Colleagues go before departments, so a department is gone only after its members.
  std::vector<TSyncCommand> departmentDeletes;
  for (const auto& [serverId, fingerprint] : held) {
    if (present.count(serverId)) continue;
    bool isDepartment = serverId.rfind(kDepartmentPrefix, 0) == 0;
    (isDepartment ? departmentDeletes : commands).push_back({TSyncCommand::TKind::Delete, serverId, nullptr});
  }
  // Department deletes go last and in reverse of the map's ascending id order, so the highest
  // department id is deleted first.
  commands.insert(commands.end(), departmentDeletes.rbegin(), departmentDeletes.rend());
  return commands;
}

void ApplyToSnapshot(TSnapshot& snapshot, const std::vector<TSyncCommand>& commands) {
  for (const TSyncCommand& c : commands) Apply(snapshot, c);
}

TSnapshot TKeyView::Materialise() const {
  TSnapshot snapshot = *base;
  if (pending) {
    for (size_t i = 0; i < delivered; ++i) Apply(snapshot, pending->commands[i]);
  }
  return snapshot;
}

TKeyView TKeyView::Settled() const {
  // With nothing delivered the base snapshot is shared as is instead of copied.
  if (!pending || delivered == 0) return TKeyView{base, nullptr, 0};
  return TKeyView{std::make_shared<const TSnapshot>(Materialise()), nullptr, 0};
}

bool TKeyView::TakeWindow(const std::shared_ptr<const TFolderItems>& folder, size_t window,
                          std::vector<TSyncCommand>& out) {
  if (!pending || pending->folder != folder) {
    // A new round, or the folder changed since this one began: start over
    // from what the device holds now.
    TKeyView settled = Settled();
    auto round = std::make_shared<TPendingCommands>();
    round->folder = folder;
    round->commands = DiffItems(*settled.base, folder->items);
    *this = TKeyView{settled.base, std::move(round), 0};
  }
  const std::vector<TSyncCommand>& commands = pending->commands;
  // delivered never exceeds the list size, so the subtraction cannot wrap; a window of 0 takes
  // nothing and only reports whether commands remain.
  size_t take = std::min(window, commands.size() - delivered);
  out.assign(commands.begin() + static_cast<std::ptrdiff_t>(delivered),
             commands.begin() + static_cast<std::ptrdiff_t>(delivered + take));
  delivered += take;
  return delivered < commands.size();
}

std::string TCollectionSyncState::Prime() {
  // Every earlier key is dropped, so an older key replayed after priming gets null from FindView.
  keys_.clear();
  std::string key = std::to_string(++counter_);
  keys_[key] = TKeyView{};
  return key;
}

const TKeyView* TCollectionSyncState::FindView(const std::string& key) const {
  auto found = keys_.find(key);
  return found == keys_.end() ? nullptr : &found->second;
}

std::shared_ptr<const TSnapshot> TCollectionSyncState::Find(const std::string& key) const {
  const TKeyView* view = FindView(key);
  if (!view) return nullptr;
  return view->Settled().base;
}

std::string TCollectionSyncState::IssueView(const std::string& usedKey, TKeyView view) {
  std::string key = std::to_string(++counter_);
  for (auto it = keys_.begin(); it != keys_.end();) {
    // Only usedKey survives; erase returns the following entry, so the loop advances exactly once
    // per step.
    it = it->first == usedKey ? std::next(it) : keys_.erase(it);
  }
  // A finished round is folded into its snapshot, so the folder version it
  // points into can go once the device has moved on.
  if (view.pending && view.delivered == view.pending->commands.size()) view = view.Settled();
  keys_[key] = std::move(view);
  return key;
}

std::string TCollectionSyncState::Issue(const std::string& usedKey, TSnapshot snapshot) {
  return IssueView(usedKey, TKeyView{std::make_shared<const TSnapshot>(std::move(snapshot)), nullptr, 0});
}

}  // namespace sim
