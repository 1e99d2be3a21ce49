// Builds the XML of the ActiveSync host's answers (FolderSync, Sync) in the
// form libwbxml encodes: namespaces as xmlns attributes where the code page
// changes, the ActiveSync DOCTYPE in front.
#pragma once

#include <string>
#include <vector>

#include "SimSyncState.h"

namespace sim {

struct TFolderInfo {
  std::string serverId;
  std::string parentId;
  std::string displayName;
  int type;  // 9 default contacts, 14 user-created contacts, 2 inbox, ...
};

// The answer to one of the device's own Add/Change/Delete/Fetch commands.
struct TClientResponse {
  enum class TKind { Add, Change, Delete, Fetch };
  TKind kind;
  std::string clientId;  // Add only
  std::string serverId;
  int status = 1;
  const TSimItem* item = nullptr;  // Fetch with status 1
};

struct TCollectionAnswer {
  std::string className = "Contacts";
  std::string syncKey;
  std::string collectionId;
  int status = 1;
  bool moreAvailable = false;
  std::vector<TSyncCommand> commands;
  std::vector<TClientResponse> responses;
};

std::string FolderSyncAnswerXml(int status, const std::string& syncKey, const std::vector<TFolderInfo>& folders);
// A FolderSync answer that carries only a status (errors).
std::string FolderSyncStatusAnswerXml(int status);
std::string SyncAnswerXml(const std::vector<TCollectionAnswer>& collections);
// A Sync answer that carries only a top-level status.
std::string SyncStatusAnswerXml(int status);

}  // namespace sim
