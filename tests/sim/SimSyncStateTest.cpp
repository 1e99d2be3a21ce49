/*
 * Tests the simulator's sync state. DiffItems compares a held snapshot with folder items and
 * yields commands that ApplyToSnapshot folds back into the snapshot. TCollectionSyncState issues
 * sync keys, each naming a snapshot; TKeyView::TakeWindow pages one round of commands, and
 * IssueView stores the advanced view under a new key. The tests check that windowed rounds equal a
 * fresh diff per window, that a repeated key replays its window, that a changed folder restarts
 * from what the device holds, and that finished rounds release shared data. The last test checks
 * that TSyncStateStore keeps each user, device and collection apart.
 */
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
  // Indexing by the enum's integer value relies on TKind being Add, Change, Delete with the values
  // 0, 1 and 2.
  static const char* const kKinds[] = {"Add", "Change", "Delete"};
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(std::string(kKinds[static_cast<int>(c.kind)]) + ":" + c.serverId);
  return out;
}

TEST(SimSyncStateTest, DiffGivesAddsChangesThenDeletes) {
  std::vector<sim::TSimItem> before = {Item("PTY_1", "Sales"), Item("PTY_2", "Legal"), Item("U1", "Ann"),
                                       Item("U2", "Bob"), Item("U3", "Cyd")};
  sim::TSnapshot held;
  // A diff against an empty snapshot is one Add per item, so applying it loads all five items.
  sim::ApplyToSnapshot(held, sim::DiffItems(held, before));
  EXPECT_EQ(held.size(), 5u);

  std::vector<sim::TSimItem> after = {Item("PTY_1", "Sales"), Item("U1", "Ann"), Item("U2", "Robert"),
                                      Item("U4", "Dan")};
  after[0].categories = {"PARENT:0"};  // a category change is a change too
  std::vector<sim::TSyncCommand> diff = sim::DiffItems(held, after);
  // Changes and adds follow the order of `after`; deletes come last, here U3 before PTY_2.
  EXPECT_EQ(Names(diff), (std::vector<std::string>{"Change:PTY_1", "Change:U2", "Add:U4", "Delete:U3",
                                                   "Delete:PTY_2"}));
  // Commands other than deletes point into `after`, so that vector must outlive the diff; a delete
  // carries no item.
  EXPECT_EQ(diff[1].item, &after[2]);
  EXPECT_EQ(diff[3].item, nullptr);

  sim::ApplyToSnapshot(held, diff);
  EXPECT_TRUE(sim::DiffItems(held, after).empty());
}

TEST(SimSyncStateTest, KeysAdvanceAndOnlyTheLastTwoStayValid) {
  sim::TCollectionSyncState state;
  // Prime issues a key whose snapshot is empty.
  std::string k1 = state.Prime();
  ASSERT_NE(state.Find(k1), nullptr);
  EXPECT_TRUE(state.Find(k1)->empty());

  std::string k2 = state.Issue(k1, {{"U1", "x"}});
  EXPECT_NE(k2, k1);
  ASSERT_NE(state.Find(k2), nullptr);
  EXPECT_EQ(state.Find(k2)->count("U1"), 1u);
  EXPECT_NE(state.Find(k1), nullptr) << "the device may repeat its last request";

  std::string k3 = state.Issue(k2, {});
  // Issuing k3 drops k1, so only the two most recent keys resolve, and "0" is never a key.
  EXPECT_EQ(state.Find(k1), nullptr);
  EXPECT_NE(state.Find(k2), nullptr);
  EXPECT_NE(state.Find(k3), nullptr);
  EXPECT_EQ(state.Find("0"), nullptr);

  std::string k4 = state.Prime();
  // Priming discards every earlier key, including k2 and k3.
  EXPECT_EQ(state.Find(k3), nullptr) << "priming starts over";
  EXPECT_NE(k4, k1) << "keys are never reused";
  EXPECT_NE(k4, k3);
}

// Books for the round tests: `before` is what a device already holds, `after`
// the current folder (changes, adds and deletes of colleagues and departments).
std::vector<sim::TSimItem> BookBefore() {
  return {Item("PTY_1", "Sales"), Item("PTY_2", "Legal"), Item("PTY_3", "Audit"), Item("U1", "Ann"),
          Item("U2", "Bob"),      Item("U3", "Cyd"),      Item("U4", "Dee")};
}
std::shared_ptr<const sim::TFolderItems> BookAfter() {
  auto folder = std::make_shared<sim::TFolderItems>();
  folder->items = {Item("PTY_1", "Sales"), Item("U1", "Ann"), Item("U2", "Robert"), Item("U5", "Eve"),
                   Item("U6", "Fay"),      Item("U7", "Gus")};
  return folder;
}

TEST(SimSyncStateTest, WindowsOfOneRoundMatchRecomputingEveryWindow) {
  std::vector<sim::TSimItem> before = BookBefore();
  sim::TSnapshot start;
  sim::ApplyToSnapshot(start, sim::DiffItems(start, before));
  std::shared_ptr<const sim::TFolderItems> after = BookAfter();

  // Here the full diff has 8 commands: Change U2, Add U5 to U7, and Delete PTY_2, PTY_3, U3 and
  // U4. Window 1 thus gives eight pages, window 3 gives pages of 3, 3 and 2, and windows 9 and up
  // give a single page.
  for (size_t window : {1u, 2u, 3u, 9u, 10u, 100u}) {
    SCOPED_TRACE("window " + std::to_string(window));
    // What answering each window from a fresh diff gives.
    sim::TSnapshot held = start;
    std::vector<std::vector<std::string>> expected;
    for (bool more = true; more;) {
      std::vector<sim::TSyncCommand> diff = sim::DiffItems(held, after->items);
      more = diff.size() > window;
      if (more) diff.resize(window);
      sim::ApplyToSnapshot(held, diff);
      expected.push_back(Names(diff));
      // The cap stops the loop if pages never stop coming.
      ASSERT_LT(expected.size(), 20u);
    }

    sim::TCollectionSyncState state;
    std::string key = state.Prime();
    // The key handed out first stands for a device that already holds `start`.
    key = state.Issue(key, start);
    std::vector<std::vector<std::string>> got;
    for (bool more = true; more;) {
      // TakeWindow works on a copy of the view, and IssueView stores that advanced copy under a
      // new key.
      sim::TKeyView view = *state.FindView(key);
      std::vector<sim::TSyncCommand> page;
      more = view.TakeWindow(after, window, page);
      got.push_back(Names(page));
      for (const auto& c : page) {
        if (c.kind != sim::TSyncCommand::TKind::Delete) {
          EXPECT_EQ(c.item->serverId, c.serverId);
        }
      }
      key = state.IssueView(key, std::move(view));
      ASSERT_LT(got.size(), 20u);
    }
    EXPECT_EQ(got, expected);
    ASSERT_NE(state.Find(key), nullptr);
    // The final key's snapshot must equal what applying each fresh window produced.
    EXPECT_EQ(*state.Find(key), held);
    EXPECT_TRUE(sim::DiffItems(*state.Find(key), after->items).empty());
  }
}

TEST(SimSyncStateTest, RepeatedKeyGetsTheSameWindowAgain) {
  std::shared_ptr<const sim::TFolderItems> after = BookAfter();
  sim::TCollectionSyncState state;
  std::string k1 = state.Prime();
  // A primed key holds nothing, so the round is six Adds, and a window of 2 leaves more to send.
  sim::TKeyView view = *state.FindView(k1);
  std::vector<sim::TSyncCommand> first, second, repeat;
  EXPECT_TRUE(view.TakeWindow(after, 2, first));
  std::string k2 = state.IssueView(k1, view);
  view = *state.FindView(k2);
  EXPECT_TRUE(view.TakeWindow(after, 2, second));
  std::string k3 = state.IssueView(k2, view);

  // The device did not get the answer carrying k3 and repeats k2.
  view = *state.FindView(k2);
  // The view stored under k2 did not change, so asking again from k2 yields the same two commands.
  EXPECT_TRUE(view.TakeWindow(after, 2, repeat));
  EXPECT_EQ(Names(repeat), Names(second));
  std::string k4 = state.IssueView(k2, view);
  // Issuing from k2 again replaces k3 and pushes out k1, so only k2 and k4 remain.
  EXPECT_EQ(state.FindView(k3), nullptr) << "the answer that was lost is superseded";
  EXPECT_EQ(state.FindView(k1), nullptr);
  ASSERT_NE(state.Find(k4), nullptr);
  // k4 holds the two delivered windows of two Adds each, and k2 holds one.
  EXPECT_EQ(state.Find(k4)->size(), 4u);
  EXPECT_EQ(state.Find(k2)->size(), 2u);
}

TEST(SimSyncStateTest, ChangedFolderRestartsTheRoundFromWhatTheDeviceHolds) {
  auto v1 = std::make_shared<sim::TFolderItems>();
  v1->items = BookBefore();
  sim::TCollectionSyncState state;
  std::string key = state.Prime();
  sim::TKeyView view = *state.FindView(key);
  std::vector<sim::TSyncCommand> page;
  ASSERT_TRUE(view.TakeWindow(v1, 4, page));  // PTY_1..3 and U1 delivered
  key = state.IssueView(key, view);

  // The folder changes between two windows of the round.
  std::shared_ptr<const sim::TFolderItems> v2 = BookAfter();
  view = *state.FindView(key);
  // Materialise gives what the device holds at this key: the snapshot plus the part of the round
  // delivered so far.
  sim::TSnapshot held = view.Materialise();
  std::vector<sim::TSyncCommand> expected = sim::DiffItems(held, v2->items);
  // With a new folder version, the window comes from a fresh diff of the held items; all 6
  // commands fit in 100, so nothing more is pending.
  ASSERT_FALSE(view.TakeWindow(v2, 100, page));
  EXPECT_EQ(Names(page), Names(expected));
  // U2 is an Add because it was never delivered; PTY_1 and U1 are unchanged.
  EXPECT_EQ(Names(page), (std::vector<std::string>{"Add:U2", "Add:U5", "Add:U6", "Add:U7", "Delete:PTY_3",
                                                   "Delete:PTY_2"}));
}

TEST(SimSyncStateTest, FinishedAndSupersededRoundsAreReleased) {
  auto folder = std::make_shared<sim::TFolderItems>();
  folder->items = BookBefore();
  // The weak_ptr shows whether anything besides this test still owns the folder version.
  std::weak_ptr<sim::TFolderItems> folderWatch = folder;
  sim::TCollectionSyncState state;
  std::string key = state.Prime();
  std::weak_ptr<const sim::TPendingCommands> roundWatch;
  for (bool more = true; more;) {
    sim::TKeyView view = *state.FindView(key);
    std::vector<sim::TSyncCommand> page;
    more = view.TakeWindow(folder, 3, page);
    // The pending round of the first window is captured once and watched from then on.
    if (!roundWatch.lock()) roundWatch = view.pending;
    key = state.IssueView(key, std::move(view));
  }
  ASSERT_FALSE(roundWatch.expired()) << "the key before the last one may still be repeated";
  EXPECT_EQ(state.FindView(key)->pending, nullptr) << "a finished round is folded into the snapshot";
  EXPECT_EQ(state.Find(key)->size(), 7u);

  // The next answer supersedes the last key that pointed into the round.
  sim::TKeyView view = *state.FindView(key);
  std::vector<sim::TSyncCommand> page;
  EXPECT_FALSE(view.TakeWindow(folder, 3, page));
  EXPECT_TRUE(page.empty());
  // This key replaces the last key that referred to the round, so the round's pending commands are
  // freed.
  state.IssueView(key, std::move(view));
  EXPECT_TRUE(roundWatch.expired());
  folder.reset();
  // Once the test drops its own reference, no stored key keeps the folder alive.
  EXPECT_TRUE(folderWatch.expired()) << "no key keeps an old folder version alive";
}

TEST(SimSyncStateTest, StoreKeepsDevicesAndCollectionsApart) {
  sim::TSyncStateStore store;
  std::string a = store.Get("u", "dev1", "5").Prime();
  store.Get("u", "dev2", "5").Prime();
  // Priming dev2 twice discards only dev2's keys, not those of dev1.
  store.Get("u", "dev2", "5").Prime();
  EXPECT_NE(store.Get("u", "dev1", "5").Find(a), nullptr);
  // A different collection id, or below a different user, gets separate state in which `a` is
  // unknown.
  EXPECT_EQ(store.Get("u", "dev1", "4").Find(a), nullptr);
  EXPECT_EQ(store.Get("v", "dev1", "5").Find(a), nullptr);
}

}  // namespace
