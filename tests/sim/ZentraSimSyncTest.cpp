// zentra-sim's ActiveSync host through curl: folder list, priming, the
// company book with departments, paging, incremental changes and the
// device's own commands.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "SimDevice.h"
#include "support/TestSupport.h"

namespace {

// Returns an empty string when the path matches nothing, because pugixml gives empty text for a
// null node; callers compare against a value instead of checking that the node exists.
std::string Text(const pugi::xml_node& node, const char* xpath) {
  return node.select_node(xpath).node().text().as_string();
}

// Only the first Collection is returned; every request in these tests names a single folder.
pugi::xml_node Collection(const TAsAnswer& answer) {
  return answer.doc.select_node("/Sync/Collections/Collection").node();
}

// Category texts in document order; an empty vector when the command carries no Categories.
std::vector<std::string> Categories(const pugi::xml_node& command) {
  std::vector<std::string> out;
  for (auto c : command.select_nodes("ApplicationData/Categories/Category")) out.push_back(c.node().text().as_string());
  return out;
}

// Names of the commands in a collection, as "Add:U1", "Delete:U2", ...
std::vector<std::string> CommandList(const TAsAnswer& answer) {
  std::vector<std::string> out;
  // Iterates all children of Commands, so Add, Change and Delete appear in the order the host sent
  // them; a missing Commands node yields an empty list.
  for (auto c : Collection(answer).child("Commands").children())
    out.push_back(std::string(c.name()) + ":" + c.child("ServerId").text().as_string());
  return out;
}

// Each test gets its own temporary directory, a simulator process and a device signed in with the
// demo account. The members are declared in that order, so the device is built after the directory
// and process it takes.
class ZentraSimSyncTest : public ::testing::Test {
 protected:
  // Starts the simulator and primes `collectionId`; returns the first key.
  std::string StartAndPrime(const std::vector<std::string>& args, const std::string& collectionId) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value; a failed start shows up through the later checks and the captured output.
    EXPECT_TRUE(sim_.Start(dir_.Path() + "state", args)) << sim_.Output();
    TAsAnswer primed;
    // Key "0" asks for a new sync state; the answer must have Status 1, hand out a key and carry
    // no Commands.
    device_.Post("Sync", TAsDevice::SyncXml("0", collectionId), primed);
    EXPECT_EQ(primed.httpCode, 200);
    EXPECT_EQ(Text(Collection(primed), "Status"), "1");
    EXPECT_FALSE(Collection(primed).child("Commands")) << "priming carries no data";
    // Empty when priming failed; callers either check for that or see their next Sync refused.
    return Text(Collection(primed), "SyncKey");
  }

  TTestDir dir_;
  TSimProcess sim_;
  TAsDevice device_{sim_, dir_.Path(), "demo@zentra.example", "demo"};
};

TEST_F(ZentraSimSyncTest, FolderSyncListsPersonalAndCompanyContactFolders) {
  ASSERT_TRUE(sim_.Start(dir_.Path() + "state"));
  TAsAnswer answer;
  device_.Post("FolderSync", device_.FolderSyncXml(), answer);
  ASSERT_EQ(answer.httpCode, 200);
  ASSERT_TRUE(answer.decoded) << answer.body.size();
  EXPECT_EQ(Text(answer.doc, "/FolderSync/Status"), "1");
  EXPECT_FALSE(Text(answer.doc, "/FolderSync/SyncKey").empty());
  std::map<std::string, std::string> idByType;
  for (auto add : answer.doc.select_nodes("/FolderSync/Changes/Add"))
    idByType[add.node().child("Type").text().as_string()] = add.node().child("ServerId").text().as_string();
  // The folder of type 9 must have server id 4 and the one of type 14 server id 5; the later tests
  // sync folder 4 as the personal book and folder 5 as the company book.
  EXPECT_EQ(idByType["9"], "4");
  EXPECT_EQ(idByType["14"], "5");
  // The Count element must equal the number of Add entries actually returned.
  EXPECT_EQ(Text(answer.doc, "/FolderSync/Changes/Count"),
            std::to_string(answer.doc.select_nodes("/FolderSync/Changes/Add").size()));
}

TEST_F(ZentraSimSyncTest, AccountWithoutCompanyBookListsNoCompanyFolder) {
  std::string path = dir_.Path() + "data.json";
  // The account turns companyBook off while the data still defines a department, so the missing
  // company folder must come from the account flag and not from an empty company.
  WriteFileText(path, R"({"accounts": [{"address": "solo@zentra.example", "password": "pw", "companyBook": false}],
                          "company": {"departments": [{"id": "1", "name": "A"}]}})");
  ASSERT_TRUE(sim_.Start(dir_.Path() + "state", {"--data", path}));
  TAsDevice solo(sim_, dir_.Path(), "solo@zentra.example", "pw");
  TAsAnswer folders;
  solo.Post("FolderSync", solo.FolderSyncXml(), folders);
  ASSERT_TRUE(folders.decoded);
  EXPECT_TRUE(folders.doc.select_node("/FolderSync/Changes/Add[Type='9']"));
  EXPECT_FALSE(folders.doc.select_node("/FolderSync/Changes/Add[Type='14']"));
  TAsAnswer company;
  solo.Post("Sync", TAsDevice::SyncXml("0", "5"), company);
  // Syncing folder 5 anyway gets Status 8, the same status an unknown folder id gets in the
  // refusal test below.
  EXPECT_EQ(Text(Collection(company), "Status"), "8");
}

TEST_F(ZentraSimSyncTest, DemoCompanyBookCarriesDepartmentsAndMemberships) {
  // With no arguments the simulator serves its built-in demo data, whose departments and people
  // this test pins down.
  std::string key = StartAndPrime({}, "5");
  ASSERT_FALSE(key.empty());
  TAsAnswer answer;
  device_.Post("Sync", TAsDevice::SyncXml(key, "5"), answer);
  ASSERT_TRUE(answer.decoded);
  pugi::xml_node collection = Collection(answer);
  EXPECT_EQ(Text(collection, "Status"), "1");
  // The whole demo book must fit in one answer with the default window.
  EXPECT_FALSE(collection.child("MoreAvailable"));
  std::string next = Text(collection, "SyncKey");
  EXPECT_NE(next, key);

  std::map<std::string, std::vector<std::string>> categories;
  std::map<std::string, std::string> lastName;
  // PTY_0 is seeded as the top of the tree, so departments whose parent is 0 pass the order check;
  // the top itself is never sent.
  std::set<std::string> seenDepartments = {"PTY_0"};
  for (auto add : collection.select_nodes("Commands/Add")) {
    std::string id = add.node().child("ServerId").text().as_string();
    categories[id] = Categories(add.node());
    lastName[id] = Text(add.node(), "ApplicationData/LastName");
    EXPECT_STREQ(add.node().child("ApplicationData").first_child().attribute("xmlns").value(), "Contacts:");
    // A department has an id starting with PTY_ and exactly one PARENT:n category. The parent's id
    // is PTY_ plus the text after the colon, so PARENT:1 gives PTY_1, and that parent must already
    // have been seen in this answer.
    if (id.rfind("PTY_", 0) == 0) {
      ASSERT_EQ(categories[id].size(), 1u) << id;
      std::string parent = "PTY_" + categories[id][0].substr(categories[id][0].find(':') + 1);
      EXPECT_TRUE(seenDepartments.count(parent)) << id << " arrives before its parent " << parent;
      seenDepartments.insert(id);
    } else {
      // A colleague carries one ADD:n category per department; substr(4) drops the ADD: prefix, so
      // ADD:2 requires PTY_2 to have arrived earlier.
      for (const auto& c : categories[id]) {
        EXPECT_EQ(c.rfind("ADD:", 0), 0u) << id << " " << c;
        EXPECT_TRUE(seenDepartments.count("PTY_" + c.substr(4))) << id << " before its department";
      }
    }
  }
  EXPECT_EQ(seenDepartments.size(), 5u);  // four departments and the top
  EXPECT_EQ(lastName["PTY_2"], "Sales");
  EXPECT_EQ(categories["PTY_2"], (std::vector<std::string>{"PARENT:1"}));
  // U4 belongs to two departments, so its membership arrives as two categories in this order.
  EXPECT_EQ(categories["U4"], (std::vector<std::string>{"ADD:2", "ADD:4"}));
  EXPECT_EQ(Text(collection, "Commands/Add[ServerId='U4']/ApplicationData/Email1Address"), "jonas.berg@zentra.example");

  // Nothing new on the next round.
  TAsAnswer quiet;
  // With the key from the full answer and nothing changed, the host must send Status 1 and no
  // commands.
  device_.Post("Sync", TAsDevice::SyncXml(next, "5"), quiet);
  EXPECT_EQ(Text(Collection(quiet), "Status"), "1");
  EXPECT_TRUE(CommandList(quiet).empty());
}

TEST_F(ZentraSimSyncTest, GeneratedDirectoryIsPagedByWindowSize) {
  // The generated directory holds 1000 colleagues and 20 departments. With a window of 100, that
  // is 1020 entries: ten full pages plus a last page of 20, eleven pages in all.
  std::string key = StartAndPrime({"--directory-size", "1000"}, "5");
  std::set<std::string> keys = {key};
  std::set<std::string> departments, colleagues;
  int pages = 0, twoDepartmentPeople = 0;
  // pages is incremented after each loop body, so it ends equal to the number of pages fetched;
  // the guard stops a host that never clears MoreAvailable.
  for (bool more = true; more; ++pages) {
    ASSERT_LT(pages, 20) << "paging does not end";
    TAsAnswer page;
    device_.Post("Sync", TAsDevice::SyncXml(key, "5", 100), page);
    ASSERT_TRUE(page.decoded) << page.httpCode;
    pugi::xml_node collection = Collection(page);
    ASSERT_EQ(Text(collection, "Status"), "1");
    // The node converts to true only when MoreAvailable is present.
    more = collection.child("MoreAvailable");
    size_t count = collection.select_nodes("Commands/Add").size();
    // Every page except the last must be exactly one window; the last carries the remaining 20.
    EXPECT_EQ(count, more ? 100u : 20u) << "page " << pages;
    for (auto add : collection.select_nodes("Commands/Add")) {
      std::string id = add.node().child("ServerId").text().as_string();
      if (id.rfind("PTY_", 0) == 0) {
        // insert().second is false for an id already seen on an earlier page, which catches a
        // window that repeats entries.
        EXPECT_TRUE(departments.insert(id).second) << id << " delivered twice";
        continue;
      }
      EXPECT_TRUE(colleagues.insert(id).second) << id << " delivered twice";
      std::vector<std::string> cats = Categories(add.node());
      if (cats.size() == 2) ++twoDepartmentPeople;
      // Each category of a colleague must name a department delivered on this page or an earlier
      // one.
      for (const auto& c : cats) EXPECT_TRUE(departments.count("PTY_" + c.substr(4))) << id << " " << c;
    }
    key = Text(collection, "SyncKey");
    // Every page must hand out a key that was not used before, including the primed one.
    EXPECT_TRUE(keys.insert(key).second) << "sync key " << key << " repeated";
  }
  EXPECT_EQ(pages, 11);
  EXPECT_EQ(colleagues.size(), 1000u);
  EXPECT_EQ(departments.size(), 20u);
  // Exactly 40 of the 1000 generated colleagues belong to two departments.
  EXPECT_EQ(twoDepartmentPeople, 40);
}

TEST_F(ZentraSimSyncTest, EditedDataFileReachesTheDeviceAsChanges) {
  // Builds a data file with two departments under the top and the given colleague list, so each
  // phase can rewrite the same path.
  auto dataFile = [](const std::string& colleagues) {
    return R"({"accounts": [{"address": "demo@zentra.example", "password": "demo"}],
               "company": {"departments": [{"id": "1", "name": "Sales", "parent": "0"},
                                           {"id": "2", "name": "Legal", "parent": "0"}],
                           "colleagues": [)" + colleagues + "]}}";
  };
  const std::string ann = R"({"id": "U1", "LastName": "Ann", "Email1Address": "ann@zentra.example", "departments": ["1"]})";
  const std::string bob = R"({"id": "U2", "LastName": "Bob", "Email1Address": "bob@zentra.example", "departments": ["1"]})";
  const std::string cyd = R"({"id": "U3", "LastName": "Cyd", "Email1Address": "cyd@zentra.example", "departments": ["2"]})";
  const std::string bobRenamed =
      R"({"id": "U2", "LastName": "Robert", "Email1Address": "bob@zentra.example", "departments": ["1"]})";
  const std::string dan = R"({"id": "U4", "LastName": "Dan", "Email1Address": "dan@zentra.example", "departments": ["2"]})";
  std::string path = dir_.Path() + "data.json";
  WriteFileText(path, dataFile(ann + "," + bob + "," + cyd));

  std::string key = StartAndPrime({"--data", path}, "5");
  TAsAnswer full;
  device_.Post("Sync", TAsDevice::SyncXml(key, "5"), full);
  // Departments come first, then colleagues, all as Adds in the order the file lists them.
  EXPECT_EQ(CommandList(full),
            (std::vector<std::string>{"Add:PTY_1", "Add:PTY_2", "Add:U1", "Add:U2", "Add:U3"}));
  key = Text(Collection(full), "SyncKey");

  // Bob renamed, Cyd gone, Dan new, Legal renamed.
  std::string edited = dataFile(ann + "," + bobRenamed + "," + dan);
  // "Legal" occurs once in the file, so find hits the department name and only that department is
  // renamed.
  edited.replace(edited.find("Legal"), 5, "Legal and Compliance");
  WriteFileText(path, edited);
  TAsAnswer delta;
  device_.Post("Sync", TAsDevice::SyncXml(key, "5"), delta);
  // The delta lists Changes first (the department before the person), then the new colleague, then
  // the Delete for the one removed from the file.
  EXPECT_EQ(CommandList(delta), (std::vector<std::string>{"Change:PTY_2", "Change:U2", "Add:U4", "Delete:U3"}))
      << delta.xml;
  EXPECT_EQ(Text(Collection(delta), "Commands/Change[ServerId='U2']/ApplicationData/LastName"), "Robert");
  EXPECT_EQ(Text(Collection(delta), "Commands/Change[ServerId='PTY_2']/ApplicationData/LastName"),
            "Legal and Compliance");
  key = Text(Collection(delta), "SyncKey");

  // A broken file is ignored; the device sees nothing new.
  WriteFileText(path, "{ not json");
  TAsAnswer quiet;
  // The simulator must keep serving the last data that parsed, so the key from the delta sees no
  // commands.
  device_.Post("Sync", TAsDevice::SyncXml(key, "5"), quiet);
  EXPECT_EQ(Text(Collection(quiet), "Status"), "1");
  EXPECT_TRUE(CommandList(quiet).empty()) << quiet.xml;

  // A second device that starts now gets the current book in one go.
  TAsDevice other(sim_, dir_.Path(), "demo@zentra.example", "demo", "dev2");
  TAsAnswer primed, all;
  other.Post("Sync", TAsDevice::SyncXml("0", "5"), primed);
  other.Post("Sync", TAsDevice::SyncXml(Text(Collection(primed), "SyncKey"), "5"), all);
  EXPECT_EQ(CommandList(all), (std::vector<std::string>{"Add:PTY_1", "Add:PTY_2", "Add:U1", "Add:U2", "Add:U4"}));
}

// Paging takes its windows from one list of commands; a data file edited
// between two windows still reaches the device in the same round.
TEST_F(ZentraSimSyncTest, DataFileEditedBetweenWindowsIsServedFromTheNewData) {
  auto person = [](const std::string& id, const std::string& name, const std::string& department) {
    // JSON for one colleague in one department, without an email address.
    return R"({"id": ")" + id + R"(", "LastName": ")" + name + R"(", "departments": [")" + department + R"("]})";
  };
  auto dataFile = [](const std::vector<std::string>& colleagues) {
    std::string list;
    // Joins the entries with commas, adding none before the first.
    for (const auto& c : colleagues) list += (list.empty() ? "" : ",") + c;
    return R"({"accounts": [{"address": "demo@zentra.example", "password": "demo"}],
               "company": {"departments": [{"id": "1", "name": "Sales", "parent": "0"},
                                           {"id": "2", "name": "Legal", "parent": "0"}],
                           "colleagues": [)" + list + "]}}";
  };
  std::string path = dir_.Path() + "data.json";
  WriteFileText(path, dataFile({person("U1", "Ann", "1"), person("U2", "Bob", "1"), person("U3", "Cyd", "2"),
                                person("U4", "Dee", "2")}));
  std::string key = StartAndPrime({"--data", path}, "5");
  TAsAnswer first;
  // A window of 3 holds the two departments and U1, so MoreAvailable must be set.
  device_.Post("Sync", TAsDevice::SyncXml(key, "5", 3), first);
  EXPECT_EQ(CommandList(first), (std::vector<std::string>{"Add:PTY_1", "Add:PTY_2", "Add:U1"}));
  EXPECT_TRUE(Collection(first).child("MoreAvailable"));
  key = Text(Collection(first), "SyncKey");

  // Ann (delivered) renamed, Cyd (not yet delivered) gone, Eve new.
  WriteFileText(path, dataFile({person("U1", "Ann-Li", "1"), person("U2", "Bob", "1"), person("U4", "Dee", "2"),
                                person("U5", "Eve", "2")}));
  TAsAnswer second, third;
  device_.Post("Sync", TAsDevice::SyncXml(key, "5", 3), second);
  // The change to Ann, who was already delivered, comes first, followed by the still-pending U2
  // and U4. Cyd was removed before being sent, so no Delete is expected for U3.
  EXPECT_EQ(CommandList(second), (std::vector<std::string>{"Change:U1", "Add:U2", "Add:U4"})) << second.xml;
  EXPECT_EQ(Text(Collection(second), "Commands/Change[ServerId='U1']/ApplicationData/LastName"), "Ann-Li");
  EXPECT_TRUE(Collection(second).child("MoreAvailable"));
  device_.Post("Sync", TAsDevice::SyncXml(Text(Collection(second), "SyncKey"), "5", 3), third);
  // The last window carries only the newly added U5 and clears MoreAvailable.
  EXPECT_EQ(CommandList(third), (std::vector<std::string>{"Add:U5"})) << third.xml;
  EXPECT_FALSE(Collection(third).child("MoreAvailable"));
}

TEST_F(ZentraSimSyncTest, DeviceCommandsAreAnswered) {
  // The personal folder of the demo data starts out with P1 to P3.
  std::string key = StartAndPrime({}, "4");
  TAsAnswer first;
  device_.Post("Sync", TAsDevice::SyncXml(key, "4"), first);
  EXPECT_EQ(CommandList(first), (std::vector<std::string>{"Add:P1", "Add:P2", "Add:P3"}));
  key = Text(Collection(first), "SyncKey");

  // One request mixes an Add with a client id, a valid Change, a Change of an unknown id, a Delete
  // and a Fetch.
  const std::string commands =
      "<Add><ClientId>c-1</ClientId><ApplicationData><LastName xmlns=\"Contacts:\">Neu</LastName>"
      "<Email1Address xmlns=\"Contacts:\">neu@example.org</Email1Address></ApplicationData></Add>"
      "<Change><ServerId>P2</ServerId><ApplicationData><LastName xmlns=\"Contacts:\">Becker-Hall</LastName>"
      "</ApplicationData></Change>"
      "<Change><ServerId>P99</ServerId><ApplicationData><LastName xmlns=\"Contacts:\">X</LastName>"
      "</ApplicationData></Change>"
      "<Delete><ServerId>P3</ServerId></Delete>"
      "<Fetch><ServerId>P1</ServerId></Fetch>";
  TAsAnswer answer;
  // A window of 100, with the commands above sent inside the collection.
  device_.Post("Sync", TAsDevice::SyncXml(key, "4", 100, commands), answer);
  ASSERT_TRUE(answer.decoded) << answer.httpCode;
  pugi::xml_node responses = Collection(answer).child("Responses");
  // The Add response echoes the client id and carries the server id the host assigned, which is
  // checked again on the second device.
  EXPECT_EQ(Text(responses, "Add/ClientId"), "c-1");
  EXPECT_EQ(Text(responses, "Add/Status"), "1");
  std::string newId = Text(responses, "Add/ServerId");
  EXPECT_FALSE(newId.empty());
  // Only the Change of the unknown id P99 is answered, with Status 8.
  EXPECT_EQ(Text(responses, "Change[ServerId='P99']/Status"), "8");
  EXPECT_FALSE(responses.select_node("Change[ServerId='P2']")) << "successful changes are not answered";
  EXPECT_EQ(Text(responses, "Fetch/Status"), "1");
  // The Fetch must return P1's stored data.
  EXPECT_EQ(Text(responses, "Fetch/ApplicationData/LastName"), "Lopez");
  // The commands the device just sent must not come back to it as server changes.
  EXPECT_TRUE(CommandList(answer).empty()) << "the device is not sent back its own changes: " << answer.xml;

  // Another device sees the result.
  TAsDevice other(sim_, dir_.Path(), "demo@zentra.example", "demo", "dev2");
  TAsAnswer primed, all;
  other.Post("Sync", TAsDevice::SyncXml("0", "4"), primed);
  other.Post("Sync", TAsDevice::SyncXml(Text(Collection(primed), "SyncKey"), "4"), all);
  // The second device sees P3 gone, P2 renamed and the new contact listed after the existing ones.
  EXPECT_EQ(CommandList(all), (std::vector<std::string>{"Add:P1", "Add:P2", "Add:" + newId}));
  EXPECT_EQ(Text(Collection(all), "Commands/Add[ServerId='P2']/ApplicationData/LastName"), "Becker-Hall");

  // The company book does not take changes from devices.
  TAsAnswer company;
  // Primes the company folder on the first device before trying to add to it.
  device_.Post("Sync", TAsDevice::SyncXml("0", "5"), company);
  TAsAnswer refused;
  device_.Post("Sync",
               TAsDevice::SyncXml(Text(Collection(company), "SyncKey"), "5", 100,
                                  "<Add><ClientId>c-2</ClientId><ApplicationData><LastName xmlns=\"Contacts:\">X"
                                  "</LastName></ApplicationData></Add>"),
               refused);
  // An Add into the company folder must come back with Status 6 instead of 1.
  EXPECT_EQ(Text(Collection(refused), "Responses/Add/Status"), "6");
}

TEST_F(ZentraSimSyncTest, UnknownSyncKeysAndFoldersAreRefused) {
  std::string key = StartAndPrime({}, "5");
  struct {
    // Each case gives a key, a folder and the collection Status expected for that pair.
    std::string key, collection, status;
  } cases[] = {
      {"987", "5", "3"},   // never issued
      {key, "77", "8"},    // no such folder
  };
  for (const auto& c : cases) {
    TAsAnswer answer;
    device_.Post("Sync", TAsDevice::SyncXml(c.key, c.collection), answer);
    EXPECT_EQ(answer.httpCode, 200);
    EXPECT_EQ(Text(Collection(answer), "Status"), c.status) << c.key << "/" << c.collection;
    EXPECT_TRUE(CommandList(answer).empty());
  }
  // A key stays valid for one repeat of the request it answered, then expires.
  TAsAnswer a, repeat, b, stale;
  // a and repeat post the same key; the repeat must return the same commands, so an answer lost in
  // transit can be fetched again.
  device_.Post("Sync", TAsDevice::SyncXml(key, "5", 2), a);
  device_.Post("Sync", TAsDevice::SyncXml(key, "5", 2), repeat);
  EXPECT_EQ(CommandList(a), CommandList(repeat));
  // Moving on with the key from the repeated answer is accepted.
  device_.Post("Sync", TAsDevice::SyncXml(Text(Collection(repeat), "SyncKey"), "5", 2), b);
  EXPECT_EQ(Text(Collection(b), "Status"), "1");
  // Once the next key has been used, the original key is refused with Status 3.
  device_.Post("Sync", TAsDevice::SyncXml(key, "5", 2), stale);
  EXPECT_EQ(Text(Collection(stale), "Status"), "3");
}

}  // namespace

// The control file is rewritten before each FolderSync. An empty file keeps the held key valid,
// and folder-reset voids it with Status 3. With commands=Sync the switch is limited to Sync
// requests, so the FolderSync does not reset and the key stays valid.
TEST_F(ZentraSimSyncTest, NewFolderListVoidsTheDeviceKeysOnlyWithTheSwitch) {
  std::string key = StartAndPrime({}, "4");
  struct {
    const char* control;
    const char* status;  // of a Sync with the key held before the new folder list
  } cases[] = {{"", "1"}, {"folder-reset=1\n", "3"}, {"folder-reset=1\ncommands=Sync\n", "1"}};
  for (const auto& c : cases) {
    // The simulator reads its switches from a control file in its state directory.
    WriteFileText(sim_.StateDir() + "/control", c.control);
    TAsAnswer folders, answer;
    device_.Post("FolderSync", device_.FolderSyncXml(), folders);
    EXPECT_EQ(Text(folders.doc, "/FolderSync/Status"), "1") << c.control;
    device_.Post("Sync", TAsDevice::SyncXml(key, "4"), answer);
    EXPECT_EQ(Text(Collection(answer), "Status"), c.status) << c.control;
    if (std::string(c.status) == "3") {
      // Starting over works as on a first sync.
      device_.Post("Sync", TAsDevice::SyncXml("0", "4"), answer);
      EXPECT_EQ(Text(Collection(answer), "Status"), "1") << c.control;
    }
    // The key for the next case comes from whichever Sync ran last, so every case starts from a
    // key that is currently valid.
    key = Text(Collection(answer), "SyncKey");
  }
}
