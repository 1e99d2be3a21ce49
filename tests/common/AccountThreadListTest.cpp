/*
 * Checks TAccountList: how account names are normalized with a consumer domain, that adding,
 * finding and marking all key on the normalized name, walking, clearing, and concurrent adds.
 */
#include "AccountThreadList.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Only names made purely of digits, the empty name included, get "@" plus the domain; a letter or
// a space leaves the name as it is.
TEST(AccountThreadListTest, DigitsOnlyNamesGetTheConsumerDomain) {
  TAccountList list;
  list.SetConsumerDomain("zentra.example");
  struct Case {
    const char* name;
    const char* normalized;
  } cases[] = {
      {"12345", "12345@zentra.example"},
      {"", "@zentra.example"},
      {"0", "0@zentra.example"},
      {"12345@zentra.example", "12345@zentra.example"},
      {"123a", "123a"},
      {" 123", " 123"},
      {"ann@corp.example", "ann@corp.example"},
  };
  for (const Case& c : cases) EXPECT_EQ(list.NormalizeAccountName(c.name), c.normalized) << c.name;
}

TEST(AccountThreadListTest, AddFindAndMarkWorkOnNormalisedNames) {
  TAccountList list;
  list.SetConsumerDomain("zentra.example");
  list.AddAccountPassword("12345", "pw1");
  ASSERT_TRUE(list.FindAccount("12345"));
  EXPECT_EQ(list.FindAccount("12345")->Name, "12345@zentra.example");
  EXPECT_EQ(list.FindAccount("12345@zentra.example")->Password, "pw1");
  EXPECT_FALSE(list.FindAccount("12345@ZENTRA.example"));  // exact, case-sensitive

  // Marking an existing account and re-adding it with a new password update that one entry.
  // Marking an unknown name creates a new entry with an empty password, which is why the count is
  // 2.
  list.MarkServiceAccount("12345@zentra.example", 1);
  list.AddAccountPassword("12345", "pw2");
  list.MarkServiceAccount("bob@corp.example", 1);
  ASSERT_EQ(list.Count(), 2);
  TAccount first = *list.FindAccount("12345");
  EXPECT_EQ(first.Password, "pw2");
  EXPECT_EQ(first.ServiceFlag, 1);
  TAccount bob = *list.FindAccount("bob@corp.example");
  EXPECT_EQ(bob.Password, "");
  EXPECT_EQ(bob.ServiceFlag, 1);

  {
    // The walk lists entries in the order they were added.
    TAccountList::TWalk walk(list);
    ASSERT_EQ(walk.Items().size(), 2u);
    EXPECT_EQ(walk.Items()[0].Name, "12345@zentra.example");
    EXPECT_EQ(walk.Items()[1].Name, "bob@corp.example");
    // The list's own operations may be used during a walk.
    EXPECT_TRUE(list.FindAccount("bob@corp.example"));
  }
  list.ClearAccounts();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.FindAccount("12345"));
}

// Four threads add the same 50 names; however the adds interleave, each name must end up with
// exactly one entry.
TEST(AccountThreadListTest, ConcurrentAddsKeepOneEntryPerName) {
  TAccountList list;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&list, t] {
      for (int i = 0; i < 50; ++i) list.AddAccountPassword("user" + std::to_string(i) + "@x.example", std::to_string(t));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(list.Count(), 50);
  EXPECT_EQ(list.Snapshot().size(), 50u);
}

}  // namespace
