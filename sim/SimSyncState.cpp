#include "SimSyncState.h"

#include <set>

namespace sim {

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
  commands.insert(commands.end(), departmentDeletes.rbegin(), departmentDeletes.rend());
  return commands;
}

void ApplyToSnapshot(TSnapshot& snapshot, const std::vector<TSyncCommand>& commands) {
  for (const TSyncCommand& c : commands) {
    if (c.kind == TSyncCommand::TKind::Delete)
      snapshot.erase(c.serverId);
    else
      snapshot[c.serverId] = c.item->Fingerprint();
  }
}

std::string TCollectionSyncState::Prime() {
  keys_.clear();
  std::string key = std::to_string(++counter_);
  keys_[key] = {};
  return key;
}

const TSnapshot* TCollectionSyncState::Find(const std::string& key) const {
  auto found = keys_.find(key);
  return found == keys_.end() ? nullptr : &found->second;
}

std::string TCollectionSyncState::Issue(const std::string& usedKey, TSnapshot snapshot) {
  std::string key = std::to_string(++counter_);
  for (auto it = keys_.begin(); it != keys_.end();) {
    it = it->first == usedKey ? std::next(it) : keys_.erase(it);
  }
  keys_[key] = std::move(snapshot);
  return key;
}

}  // namespace sim
