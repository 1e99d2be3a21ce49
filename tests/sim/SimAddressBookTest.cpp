/*
 * Checks the simulated server data: the built-in demo, generated company books, JSON parsing and
 * loading, and mail text. ParseSimData fills a TSimData or fails with an error naming the faulty
 * entry. CompanyBookItems turns a company's departments and colleagues into items, each department
 * as PTY_ plus its id. These items are ordered so each parent precedes the entries that name it.
 * ToRfc822 turns a message into CRLF mail.
 */
#include "SimAddressBook.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

TEST(SimAddressBookTest, DemoHasOneColleagueInTwoDepartments) {
  sim::TSimData demo = sim::BuiltInDemoData();
  ASSERT_NE(demo.FindAccount("demo@zentra.example"), nullptr);
  EXPECT_EQ(demo.FindAccount("demo@zentra.example")->password, "demo");
  EXPECT_GE(demo.accounts[0].contacts.size(), 2u);
  EXPECT_GE(demo.accounts[0].mailbox.size(), 2u);
  EXPECT_GE(demo.company.departments.size(), 2u);
  int multi = 0;
  // Counts colleagues listed in more than one department; exactly one is expected.
  for (const auto& c : demo.company.colleagues) multi += c.departments.size() > 1;
  EXPECT_EQ(multi, 1);
}

TEST(SimAddressBookTest, GeneratedBookHasTheAskedSize) {
  struct {
    int colleagues;
    size_t departments;
  } cases[] = {{1, 1}, {49, 1}, {100, 2}, {1000, 20}, {5000, 100}};
  for (const auto& c : cases) {
    sim::TSimCompanyBook book = sim::GenerateCompanyBook(c.colleagues);
    EXPECT_EQ(book.colleagues.size(), static_cast<size_t>(c.colleagues));
    EXPECT_EQ(book.departments.size(), c.departments) << c.colleagues;
    std::set<std::string> ids, emails;
    for (const auto& p : book.colleagues) {
      // Server ids and Email1Address values must be unique across the book.
      EXPECT_TRUE(ids.insert(p.contact.serverId).second);
      EXPECT_TRUE(emails.insert(p.contact.Field("Email1Address")).second);
    }
    // Served in an order where every parent comes first.
    std::set<std::string> placed = {"0"};
    std::vector<sim::TSimItem> items = sim::CompanyBookItems(book);
    ASSERT_EQ(items.size(), book.colleagues.size() + book.departments.size());
    for (const auto& item : items) {
      // Each category is a kind, a colon and an id; that id must already be placed.
      for (const auto& cat : item.categories) EXPECT_TRUE(placed.count(cat.substr(cat.find(':') + 1))) << cat;
      // A department is placed only after its own categories are checked, so it can't vouch for
      // itself.
      if (item.serverId.rfind("PTY_", 0) == 0) placed.insert(item.serverId.substr(4));
    }
  }
}

TEST(SimAddressBookTest, ChildDepartmentsListedFirstAreServedAfterTheirParents) {
  sim::TSimData data;
  std::string error;
  // Departments are listed child first, C under B under A, and the colleague belongs to 3 and 1.
  ASSERT_TRUE(sim::ParseSimData(R"({"accounts": [{"address": "a@x"}],
      "company": {"departments": [{"id": "3", "name": "C", "parent": "2"}, {"id": "2", "name": "B", "parent": "1"},
                                  {"id": "1", "name": "A"}],
                  "colleagues": [{"id": "U1", "LastName": "P", "departments": ["3", "1"]}]}})",
                                data, error))
      << error;
  std::vector<sim::TSimItem> items = sim::CompanyBookItems(data.company);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].serverId, "PTY_1");
  EXPECT_EQ(items[0].categories, (std::vector<std::string>{"PARENT:0"}));
  EXPECT_EQ(items[1].serverId, "PTY_2");
  EXPECT_EQ(items[2].serverId, "PTY_3");
  // A department item carries its name in the LastName field.
  EXPECT_EQ(items[2].Field("LastName"), "C");
  // A colleague's categories keep the order of its departments list.
  EXPECT_EQ(items[3].categories, (std::vector<std::string>{"ADD:3", "ADD:1"}));
}

TEST(SimAddressBookTest, DataFileErrorsNameTheEntry) {
  struct {
    const char* json;
    const char* error;
  } cases[] = {
      {"[1,2", "not valid JSON"},
      {R"({"accounts": []})", "\"accounts\" array"},
      {R"({"accounts": [{"password": "x"}]})", "accounts[0]: missing \"address\""},
      {R"({"accounts": [{"address": "a@x"}, {"address": "a@x"}]})", "accounts[1]: duplicate address"},
      {R"({"accounts": [{"address": "a@x", "contacts": [{"id": "P1", "Nickname": "x"}]}]})",
       "accounts[0].contacts[0]: unknown member \"Nickname\""},
      {R"({"accounts": [{"address": "a@x", "contacts": [{"LastName": "x"}]}]})", "missing \"id\""},
      {R"({"accounts": [{"address": "a@x", "contacts": [{"id": "P1", "LastName": 5}]}]})", "must be a string"},
      {R"({"accounts": [{"address": "a@x"}], "company": {"departments": [{"id": "1", "name": "A", "parent": "9"}]}})",
       "unknown parent \"9\""},
      {R"({"accounts": [{"address": "a@x"}], "company": {"departments": [{"id": "1", "name": "A", "parent": "2"},
          {"id": "2", "name": "B", "parent": "1"}]}})",
       "cycle"},
      {R"({"accounts": [{"address": "a@x"}], "company": {"departments": [{"id": "1", "name": "A"}],
          "colleagues": [{"id": "PTY_7", "departments": ["1"]}]}})",
       "begins with PTY_"},
      {R"({"accounts": [{"address": "a@x"}], "company": {"departments": [{"id": "1", "name": "A"}],
          "colleagues": [{"id": "U1", "departments": ["2"]}]}})",
       "unknown department \"2\""},
      {R"({"accounts": [{"address": "a@x"}], "company": {"departments": [{"id": "1", "name": "A"}],
          "colleagues": [{"id": "U1"}]}})",
       "belongs to no department"},
  };
  for (const auto& c : cases) {
    // Starts from the demo so the last check can see that a failed parse leaves the output as it
    // was.
    sim::TSimData data = sim::BuiltInDemoData();
    std::string error;
    EXPECT_FALSE(sim::ParseSimData(c.json, data, error)) << c.json;
    // Each error must contain its fragment; entries are named by path, such as accounts[1] or
    // accounts[0].contacts[0].
    EXPECT_NE(error.find(c.error), std::string::npos) << "got: " << error;
    EXPECT_NE(data.FindAccount("demo@zentra.example"), nullptr) << "output untouched on failure";
  }
}

TEST(SimAddressBookTest, ContactFieldsKeepSchemaOrderAndPages) {
  sim::TSimData data;
  std::string error;
  ASSERT_TRUE(sim::ParseSimData(R"({"accounts": [{"address": "a@x", "companyBook": false, "contacts": [
      {"id": "P1", "NickName": "Al", "LastName": "Lee", "FirstName": "Al", "Email1Address": "al@x"}]}]})",
                                data, error))
      << error;
  EXPECT_FALSE(data.accounts[0].hasCompanyBook);
  const auto& fields = data.accounts[0].contacts[0].fields;
  std::vector<std::string> names;
  for (const auto& f : fields) names.push_back(f.first);
  // NickName came first in the JSON but comes out last, in this fixed field order.
  EXPECT_EQ(names, (std::vector<std::string>{"Email1Address", "FirstName", "LastName", "NickName"}));
  EXPECT_EQ(sim::ContactFieldPage("NickName"), 2);
  EXPECT_EQ(sim::ContactFieldPage("LastName"), 1);
  EXPECT_EQ(sim::ContactFieldPage("Categories"), 0);
}

TEST(SimAddressBookTest, MessagesBecomeCrlfMail) {
  sim::TSimMessage m{"a@x", "b@y", "Hi", "Mon, 07 Dec 2026 09:00:00 +0000", "line one\nline two"};
  // The number passed becomes the Message-ID, here sim-3.
  std::string text = m.ToRfc822(3);
  EXPECT_NE(text.find("Subject: Hi\r\n"), std::string::npos);
  EXPECT_NE(text.find("Message-ID: <sim-3@zentra.example>\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n\r\nline one\r\nline two\r\n"), std::string::npos);
  // Every newline in the body becomes CRLF, so no bare double newline is left.
  EXPECT_EQ(text.find("\n\n"), std::string::npos);
}

}  // namespace

namespace {

TEST(SimAddressBookTest, ExampleDataFileLoads) {
  sim::TSimData data;
  std::string error;
  // SIM_SOURCE_DIR locates the examples folder of the source tree.
  ASSERT_TRUE(sim::LoadSimData(std::string(SIM_SOURCE_DIR) + "/examples/zentra-sim-data.json", data, error)) << error;
  ASSERT_NE(data.FindAccount("solo@zentra.example"), nullptr);
  EXPECT_FALSE(data.FindAccount("solo@zentra.example")->hasCompanyBook);
  EXPECT_EQ(data.company.colleagues.size(), 2u);
  EXPECT_EQ(data.company.colleagues[1].departments, (std::vector<std::string>{"2", "3"}));
  // A missing file fails with an error containing cannot read.
  EXPECT_FALSE(sim::LoadSimData(std::string(SIM_SOURCE_DIR) + "/examples/missing.json", data, error));
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

}  // namespace
