#include "SimSyncState.h"

#include <gtest/gtest.h>

namespace {

sim::TSimItem Item(const std::string& id, const std::string& name) {
  sim::TSimItem item;
  item.serverId = id;
  item.fields = {{"LastName", name}};
  return item;
}

std::vector<std::string> Names(const std::vector<sim::TSyncCommand>& commands) {
  static const char* const kKinds[] = {"Add", "Change", "Delete"};
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(std::string(kKinds[static_cast<int>(c.kind)]) + ":" + c.serverId);
  return out;
}

TEST(SimSyncStateTest, DiffGivesAddsChangesThenDeletes) {
  std::vector<sim::TSimItem> before = {Item("PTY_1", "Sales"), Item("PTY_2", "Legal"), Item("U1", "Ann"),
                                       Item("U2", "Bob"), Item("U3", "Cyd")};
  sim::TSnapshot held;
  sim::ApplyToSnapshot(held, sim::DiffItems(held, before));
  EXPECT_EQ(held.size(), 5u);

  std::vector<sim::TSimItem> after = {Item("PTY_1", "Sales"), Item("U1", "Ann"), Item("U2", "Robert"),
                                      Item("U4", "Dan")};
  after[0].categories = {"PARENT:0"};  // a category change is a change too
  std::vector<sim::TSyncCommand> diff = sim::DiffItems(held, after);
  EXPECT_EQ(Names(diff), (std::vector<std::string>{"Change:PTY_1", "Change:U2", "Add:U4", "Delete:U3",
                                                   "Delete:PTY_2"}));
  EXPECT_EQ(diff[1].item, &after[2]);
  EXPECT_EQ(diff[3].item, nullptr);

  sim::ApplyToSnapshot(held, diff);
  EXPECT_TRUE(sim::DiffItems(held, after).empty());
}

TEST(SimSyncStateTest, KeysAdvanceAndOnlyTheLastTwoStayValid) {
  sim::TCollectionSyncState state;
  std::string k1 = state.Prime();
  ASSERT_NE(state.Find(k1), nullptr);
  EXPECT_TRUE(state.Find(k1)->empty());

  std::string k2 = state.Issue(k1, {{"U1", "x"}});
  EXPECT_NE(k2, k1);
  ASSERT_NE(state.Find(k2), nullptr);
  EXPECT_EQ(state.Find(k2)->count("U1"), 1u);
  EXPECT_NE(state.Find(k1), nullptr) << "the device may repeat its last request";

  std::string k3 = state.Issue(k2, {});
  EXPECT_EQ(state.Find(k1), nullptr);
  EXPECT_NE(state.Find(k2), nullptr);
  EXPECT_NE(state.Find(k3), nullptr);
  EXPECT_EQ(state.Find("0"), nullptr);

  std::string k4 = state.Prime();
  EXPECT_EQ(state.Find(k3), nullptr) << "priming starts over";
  EXPECT_NE(k4, k1) << "keys are never reused";
  EXPECT_NE(k4, k3);
}

TEST(SimSyncStateTest, StoreKeepsDevicesAndCollectionsApart) {
  sim::TSyncStateStore store;
  std::string a = store.Get("u", "dev1", "5").Prime();
  store.Get("u", "dev2", "5").Prime();
  store.Get("u", "dev2", "5").Prime();
  EXPECT_NE(store.Get("u", "dev1", "5").Find(a), nullptr);
  EXPECT_EQ(store.Get("u", "dev1", "4").Find(a), nullptr);
  EXPECT_EQ(store.Get("v", "dev1", "5").Find(a), nullptr);
}

}  // namespace
