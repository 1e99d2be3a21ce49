// Helpers of the contact tests: an observer that records what it is told and
// builders of the library's change objects.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ContactMgr.h"
#include "ContactSync.h"

// Records every call as one line: "added <account>", "done <account>",
// "reset <account>", "item <op> <serverID> <name>".
class TRecordingObserver : public TInterfaced<IContactObserver> {
 public:
  void AccountAdded(const std::string& account) override { Record("added " + account); }
  void AccountDone(const std::string& account) override { Record("done " + account); }
  void AccountReset(const std::string& account) override { Record("reset " + account); }
  void ItemChanged(const std::string&, TContactRec* node, TContactOperation op) override {
    Record("item " + std::to_string(op) + " " + node->serverID + " " + node->name);
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
  }
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const auto& e : events_) n += e.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  void Record(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back(line);
  }
  std::mutex lock_;
  std::vector<std::string> events_;
};

// "name(serverID)" of each node in depth-first pre-order, children in
// brackets: a compact picture of a subtree to compare against.
std::string DescribeTree(const TContactRec* node);

// Change objects made through the registered library.
TRefPtr<IASVariantList> NewList();
// An add command; `categories` become IASString items.
TRefPtr<IASVariant> AddCommand(const std::string& serverId, const std::string& lastName, const std::string& email,
                               const std::vector<std::string>& categories = {});
TRefPtr<IASVariant> ChangeCommand(const std::string& serverId, const std::string& lastName, const std::string& email);
TRefPtr<IASVariant> DeleteCommand(const std::string& serverId);
TRefPtr<IASAccountInfo> NewAccount(const std::string& user, const std::string& password = "",
                                   const std::string& host = "");

// The MAPI host programs registered for this user in a test's folder, with
// the machine hive (App Paths) there too; forgets the learnt Outlook type.
class TMapiHostEnv {
 public:
  explicit TMapiHostEnv(const std::string& testDir);
  ~TMapiHostEnv();
  TMapiHostEnv(const TMapiHostEnv&) = delete;
  TMapiHostEnv& operator=(const TMapiHostEnv&) = delete;
  bool Registered() const { return registered_; }
  // Names the mail program whose header gives the Outlook type.
  void SetOutlookProgram(const std::string& path);
  // Ends (SIGKILL) the host processes serving this test; how many.
  int KillHosts();

 private:
  std::string dir_;
  bool registered_ = false;
};
