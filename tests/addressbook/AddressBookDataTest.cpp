/*
 * Tests the address-book snapshot, a flat pre-order copy of the contact tree. They cover node
 * queries (name, kind, depth, parent, children, row), the flat contact list, case-insensitive
 * search capped at fifty results, expansion of selected groups into a recipient string, and
 * completion offers that skip entries already in the box. Each test fills the contacts through the
 * shared fixture helpers and calls Build before any query. The last test saves and reloads the
 * contacts, so the loaded count makes the selector start with busy branches collapsed.
 */
#include <QTreeView>

#include "AddressBookData.h"
#include "AddressTreeModel.h"
#include "SelectorTestSupport.h"

namespace {

class AddressBookDataTest : public TSelectorTest {
 protected:
  // The shared company plus a colleague without address in Sales East and a personal contact.
  void BuildCompany() {
    AddSalesAndSupport();
    AddColleague("c4", "PTY_11", "", "Dora NoMail");
    AddPersonal("p1", "friend@mail.example", "Frank Friend");
  }
  // Scans nodes in pre-order and returns the first whose name matches. A missing name records a
  // failure and returns 0, the root, so the test can go on.
  uint32_t NodeNamed(const std::string& name) {
    for (uint32_t node = 0; node < snapshot_.NodeCount(); ++node)
      if (snapshot_.Name(node) == name) return node;
    ADD_FAILURE() << "no node " << name;
    return 0;
  }
  // Keeps the given order and any empty addresses, so comparisons also check order and duplicates.
  std::vector<std::string> Emails(const std::vector<uint32_t>& nodes) {
    std::vector<std::string> out;
    for (uint32_t node : nodes) out.emplace_back(snapshot_.Email(node));
    return out;
  }

  TAddressBookSnapshot snapshot_;
};

TEST_F(AddressBookDataTest, CopiesTheTreeInPreOrderWithKindsAndDepths) {
  BuildCompany();
  snapshot_.Build(contacts_.get());
  // Groups and contacts are all nodes; a contact filed in two departments appears as two separate
  // nodes.
  ASSERT_EQ(snapshot_.NodeCount(), 13u);
  EXPECT_EQ(snapshot_.Name(0), "Address Books");
  EXPECT_EQ(snapshot_.Depth(0), 0);
  uint32_t account = snapshot_.Child(0, 0);
  EXPECT_EQ(snapshot_.Name(account), kAccount);
  EXPECT_EQ(snapshot_.Kind(account), snkGroup);
  uint32_t sales = NodeNamed("Sales");
  // Sales sits at depth 3 directly under the company book, so the company book is at depth 2.
  EXPECT_EQ(snapshot_.Depth(sales), 3);
  EXPECT_EQ(snapshot_.Name(snapshot_.Parent(sales)), "Company Address Book");
  EXPECT_EQ(snapshot_.ChildCount(sales), 2u);
  EXPECT_EQ(snapshot_.Name(snapshot_.Child(sales, 0)), "Sales East");
  // Row is the index among siblings, so the second child reports 1.
  EXPECT_EQ(snapshot_.Row(snapshot_.Child(sales, 1)), 1u);
  EXPECT_EQ(snapshot_.Kind(NodeNamed("Bob Stone")), snkContact);
  EXPECT_EQ(snapshot_.Email(NodeNamed("Bob Stone")), "bob@zentra.example");
  // The flat contact list holds every contact node in tree order, duplicates included.
  std::vector<std::string> names;
  for (uint32_t node : snapshot_.Contacts()) names.emplace_back(snapshot_.Name(node));
  EXPECT_EQ(names, (std::vector<std::string>{"Bob Stone", "Dora NoMail", "Ann Lee", "Ann Lee", "Carl Ray",
                                             "Frank Friend"}));
  // The argument indexes the contact list, not the node numbers. The text is the upper-cased
  // address, a space, then the upper-cased name, which is why a search can span the address/name
  // boundary.
  EXPECT_EQ(snapshot_.MatchText(0), "BOB@ZENTRA.EXAMPLE BOB STONE");
}

TEST_F(AddressBookDataTest, SearchListsAtMostFiftyOfEightyMatchesInListOrder) {
  // Each round adds a matching contact and then a non-matching one, so the 80 matches are
  // interleaved with 80 others in list order.
  AddDepartment("PTY_10", "PTY_0", "Sales");
  for (int i = 0; i < 80; ++i) {
    std::string n = std::to_string(100 + i);
    AddColleague("m" + n, "PTY_10", "match" + n + "@zentra.example", "Match " + n);
    AddColleague("o" + n, "PTY_10", "other" + n + "@zentra.example", "Other " + n);
  }
  snapshot_.Build(contacts_.get());
  // The mixed-case text shows that matching ignores case.
  std::vector<uint32_t> results = snapshot_.Search("mAtCh");
  ASSERT_EQ(results.size(), 50u);
  EXPECT_EQ(snapshot_.Email(results.front()), "match100@zentra.example");
  // The cap keeps the first fifty matches in list order: numbers 100 to 149.
  EXPECT_EQ(snapshot_.Email(results.back()), "match149@zentra.example");
  // "other17" matches only numbers 170 to 179, ten results, which is below the cap.
  EXPECT_EQ(snapshot_.Search("other17").size(), 10u);
  EXPECT_TRUE(snapshot_.Search("nobody").empty());
  // Empty text returns nothing rather than every contact.
  EXPECT_TRUE(snapshot_.Search("").empty());
}

TEST_F(AddressBookDataTest, SearchMatchesAddressSpaceNameAndListsEachAddressOnce) {
  BuildCompany();
  snapshot_.Build(contacts_.get());
  struct TCase {
    std::string text;
    std::vector<std::string> emails;
  } cases[] = {
      {"ann", {"ann@zentra.example"}},  // in two departments, listed once
      {"lee", {"ann@zentra.example"}},
      {"example carl", {"carl@zentra.example"}},  // across the address/name boundary
      {"zentra.example", {"bob@zentra.example", "ann@zentra.example", "carl@zentra.example"}},
      {"STONE", {"bob@zentra.example"}},
      {"dora", {""}},
      {"sales", {}},  // departments are not searched
  };
  // A contact without an address still matches by name and shows up as an empty address entry.
  for (const TCase& c : cases) EXPECT_EQ(Emails(snapshot_.Search(c.text)), c.emails) << c.text;
}

TEST_F(AddressBookDataTest, SearchUpperCasesNonAsciiLetters) {
  AddDepartment("PTY_10", "PTY_0", "Vertrieb");
  AddColleague("c1", "PTY_10", "jurgen@zentra.example", "Jürgen Åberg");
  AddColleague("c2", "PTY_10", "li@zentra.example", "李雷");
  snapshot_.Build(contacts_.get());
  // Upper-casing covers letters outside ASCII, so both cases of ü and å match. The CJK name has no
  // case and matches as written.
  EXPECT_EQ(Emails(snapshot_.Search("JÜRGEN")), std::vector<std::string>{"jurgen@zentra.example"});
  EXPECT_EQ(Emails(snapshot_.Search("åberg")), std::vector<std::string>{"jurgen@zentra.example"});
  EXPECT_EQ(Emails(snapshot_.Search("雷")), std::vector<std::string>{"li@zentra.example"});
}

TEST_F(AddressBookDataTest, SelectedAddressesExpandGroupsRecursively) {
  BuildCompany();
  snapshot_.Build(contacts_.get());
  struct TCase {
    std::vector<std::string> selected;
    std::string expected;
  } cases[] = {
      {{"Bob Stone"}, "Bob Stone<bob@zentra.example>;"},
      {{"Sales"}, "Bob Stone<bob@zentra.example>;Dora NoMail<>;Ann Lee<ann@zentra.example>;"},
      {{"Sales East", "Carl Ray"}, "Bob Stone<bob@zentra.example>;Dora NoMail<>;Carl Ray<carl@zentra.example>;"},
      {{"Dora NoMail"}, ""},  // a contact without address gives nothing by itself
      {{"Personal Contacts"}, "Frank Friend<friend@mail.example>;"},
  };
  for (const TCase& c : cases) {
    std::vector<uint32_t> nodes;
    for (const std::string& name : c.selected) nodes.push_back(NodeNamed(name));
    // The message names the first selected node, so a failing case can be identified.
    EXPECT_EQ(snapshot_.SelectedAddresses(nodes), c.expected) << c.selected.front();
  }
  // Selecting the root expands every group. The contact filed in two departments is listed twice,
  // because expansion does not drop repeats.
  std::string all = snapshot_.SelectedAddresses({0});
  EXPECT_EQ(all,
            "Bob Stone<bob@zentra.example>;Dora NoMail<>;Ann Lee<ann@zentra.example>;Ann Lee<ann@zentra.example>;"
            "Carl Ray<carl@zentra.example>;Frank Friend<friend@mail.example>;");
}

TEST_F(AddressBookDataTest, CompletionOffersSkipWhatTheBoxHolds) {
  BuildCompany();
  snapshot_.Build(contacts_.get());
  // Ann, in two departments, is offered once.
  EXPECT_EQ(snapshot_.CompletionOffers("ann", ""), (std::vector<std::string>{"Ann Lee<ann@zentra.example>"}));
  // Box entries are compared without case, so the differently cased entry already in the box is
  // skipped. The leading "x" matches no offer and is ignored.
  EXPECT_EQ(snapshot_.CompletionOffers("ZENTRA", "x;bob stone<BOB@zentra.example>;"),
            (std::vector<std::string>{"Ann Lee<ann@zentra.example>", "Carl Ray<carl@zentra.example>"}));
  // A contact without an address is offered with empty angle brackets.
  EXPECT_EQ(snapshot_.CompletionOffers("nomail", ""), (std::vector<std::string>{"Dora NoMail<>"}));
  EXPECT_TRUE(snapshot_.CompletionOffers("", "").empty());
  EXPECT_TRUE(snapshot_.CompletionOffers("zz", "").empty());
}

// A directory of more than 100 contacts at load: the children of a depth-3
// department with more than 3 children (and everything below) start collapsed.
TEST_F(AddressBookDataTest, BigDirectoryStartsWithBusyBranchesCollapsed) {
  // Busy gets four child departments, which is more than three, and each has an inner department
  // of 30 colleagues. Quiet has one child, so only Busy's subtree should collapse.
  AddDepartment("PTY_100", "PTY_0", "Busy");
  for (int d = 1; d <= 4; ++d) {
    std::string id = "PTY_10" + std::to_string(d);
    AddDepartment(id, "PTY_100", "Busy " + std::to_string(d));
    AddDepartment(id + "9", id, "Busy " + std::to_string(d) + " Inner");
    for (int i = 0; i < 30; ++i)
      AddColleague("b" + std::to_string(d * 100 + i), id + "9", "b" + std::to_string(d * 100 + i) + "@zentra.example",
                   "Busy Colleague");
  }
  AddDepartment("PTY_200", "PTY_0", "Quiet");
  AddDepartment("PTY_201", "PTY_200", "Quiet 1");
  AddDepartment("PTY_2011", "PTY_201", "Quiet 1 Inner");
  AddColleague("q1", "PTY_2011", "q1@zentra.example", "Quiet Colleague");
  // The contacts are saved so the reload below reads them back from the file.
  ASSERT_TRUE(contacts_->SaveContacts());

  // Built in this run, the tree counts no loaded contacts: everything expanded.
  snapshot_.Build(contacts_.get());
  EXPECT_TRUE(snapshot_.StartsExpanded(NodeNamed("Busy 1")));
  EXPECT_TRUE(snapshot_.StartsExpanded(NodeNamed("Busy 1 Inner")));

  // Reloading from the saved file gives the manager a loaded count; the selector reads that count
  // to decide the starting expansion.
  contacts_ = std::make_unique<TContactMgr>(dir_.Path() + "contacts.xml");
  ASSERT_TRUE(contacts_->LoadContacts());
  // Four busy departments of 30 contacts plus one quiet contact give 121, above the threshold of
  // 100.
  ASSERT_EQ(contacts_->GetLoadedContactCount(), 121);
  auto selector = MakeSelector();
  const TAddressBookSnapshot& copy = selector->Snapshot();
  TAddressTreeModel* model = selector->AddressModel();
  // Looks up the node in the selector's own snapshot and asks its tree view whether the model
  // index for that node is expanded. A missing name fails the test and counts as collapsed.
  auto expanded = [&](const std::string& name) {
    for (uint32_t node = 0; node < copy.NodeCount(); ++node)
      if (copy.Name(node) == name) return selector->xlbAddress->isExpanded(model->IndexOfNode(node));
    ADD_FAILURE() << "no node " << name;
    return false;
  };
  struct TCase {
    const char* name;
    bool expanded;
  } cases[] = {
      {"Address Books", true}, {"demo@zentra.example", true}, {"Company Address Book", true},
      {"Busy", true},          {"Busy 1", false},             {"Busy 4", false},
      {"Busy 2 Inner", false}, {"Quiet", true},               {"Quiet 1", true},
      {"Quiet 1 Inner", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(expanded(c.name), c.expanded) << c.name;
  // Focused, not selected: the first node.
  EXPECT_EQ(selector->xlbAddress->currentIndex(), model->IndexOfNode(0));
  EXPECT_TRUE(selector->xlbAddress->selectionModel()->selectedRows().isEmpty());
}

}  // namespace
