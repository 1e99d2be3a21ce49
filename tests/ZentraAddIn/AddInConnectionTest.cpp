// The plug-in's registration and its connection to the mail program: per
// version, per language, the send/receive groups, the helper libraries and
// the failures that stop it or that it steps over.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "AddIn.h"
#include "ComActivation.h"
#include "PlugInTestSupport.h"
#include "RegistryStore.h"
#include "WindowSystem.h"

using olk::TSimOutlook;

namespace {

// Key under which the mail program finds add-ins to load; registration must write its values only
// in the hive the scope variable selects.
const std::string kOutlookKey = "Software\\Microsoft\\Office\\Outlook\\Addins\\ZentraAddIn.AddIn";
const std::string kClassKey = "Software\\Classes\\CLSID\\{6AF67747-EDEF-43A8-9771-BC9379CA5117}";

// Returns the string, or the marker "<missing>" when the key or value is absent, so one EXPECT_EQ
// checks both presence and content; the tests pass an empty name to read a key's unnamed value.
std::string Read(TRegistryHive hive, const std::string& key, const std::string& name) {
  std::string value;
  return RegReadString(hive, key, name, value) ? value : "<missing>";
}

// Folder of the built plug-in with its trailing slash, where the helper libraries lie beside it:
// "/b/lib/libZentraAddIn.so" gives "/b/lib/". With no '/', rfind gives npos, npos + 1 wraps to 0,
// and the result is empty.
std::string LibraryDir() { return PlugInPath().substr(0, PlugInPath().rfind('/') + 1); }

// Whether the library at `path` is loaded in this process.
bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD yields a handle only when the library is already mapped and never loads it; the
  // handle still adds a reference, so it is closed at once to leave the count as it was.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  ::dlclose(handle);
  return true;
}

// The tests take a log mark before acting and read only what was logged after it, so a line from
// an earlier loop case cannot satisfy a later one.
class AddInConnectionTest : public ::testing::Test {
 protected:
  TPlugInEnvironment env_;
};

// Registers twice: with the scope variable unset the keys go to the current user's hive, with
// "machine" to the local machine's, and the other hive must never receive the load entry.
TEST_F(AddInConnectionTest, RegistrationWritesTheClassAndTheMailProgramsKeyAndRemovesThem) {
  struct TCase {
    const char* scope;  // TAVRIN_REGISTRY_SCOPE; null: unset
    TRegistryHive hive;
  };
  const TCase cases[] = {{nullptr, TRegistryHive::CurrentUser}, {"machine", TRegistryHive::LocalMachine}};
  // The plug-in is opened directly so its exported register and unregister functions can be called
  // as an installer would.
  void* plugIn = ::dlopen(PlugInPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugIn, nullptr);
  auto registerServer = reinterpret_cast<TDllRegisterServer>(::dlsym(plugIn, "DllRegisterServer"));
  auto unregisterServer = reinterpret_cast<TDllUnregisterServer>(::dlsym(plugIn, "DllUnregisterServer"));
  ASSERT_TRUE(registerServer && unregisterServer);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.scope ? c.scope : "per user");
    // The hive that must stay untouched in this case.
    TRegistryHive other = c.hive == TRegistryHive::CurrentUser ? TRegistryHive::LocalMachine : TRegistryHive::CurrentUser;
    // Start from nothing in either hive.
    RegEdit(TRegistryHive::CurrentUser, [](TRegistryStore& s) { return s.DeleteKey("Software") >= 0; });
    RegEdit(TRegistryHive::LocalMachine, [](TRegistryStore& s) { return s.DeleteKey("Software") >= 0; });
    // The scope is set or cleared before registerServer runs, because the one loaded library
    // serves both cases.
    if (c.scope)
      ::setenv("TAVRIN_REGISTRY_SCOPE", c.scope, 1);
    else
      ::unsetenv("TAVRIN_REGISTRY_SCOPE");
    ASSERT_EQ(registerServer(), S_OK);

    char resolved[4096];
    // InprocServer32 is compared with the canonical absolute path, so registration must store the
    // resolved path, not the one PlugInPath returns.
    ASSERT_NE(::realpath(PlugInPath().c_str(), resolved), nullptr);
    EXPECT_EQ(Read(c.hive, kClassKey, ""), "AddIn Class");
    EXPECT_EQ(Read(c.hive, kClassKey + "\\InprocServer32", ""), resolved);
    EXPECT_EQ(Read(c.hive, kClassKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Read(c.hive, kClassKey + "\\ProgID", ""), "ZentraAddIn.AddIn.1");
    EXPECT_EQ(Read(c.hive, kClassKey + "\\VersionIndependentProgID", ""), "ZentraAddIn.AddIn");
    EXPECT_EQ(Read(c.hive, "Software\\Classes\\ZentraAddIn.AddIn\\CurVer", ""), "ZentraAddIn.AddIn.1");
    EXPECT_EQ(Read(c.hive, "Software\\Classes\\TypeLib\\{922181E1-C901-48A5-8828-6DACB9379246}\\1.0", ""),
              "ZentraAddIn 1.0 Type Library");
    EXPECT_EQ(Read(c.hive, kOutlookKey, "FriendlyName"), "Tavrin AddIn");
    EXPECT_EQ(Read(c.hive, kOutlookKey, "Description"), "Tavrin AddIn");
    EXPECT_EQ(Read(c.hive, kOutlookKey, "LoadBehavior"), "3");
    EXPECT_EQ(Read(c.hive, kOutlookKey, "CommandLineSafe"), "0");
    // The load entry must not leak into the other hive.
    EXPECT_EQ(Read(other, kOutlookKey, "LoadBehavior"), "<missing>");

    // Both ProgIDs lead to the class, and a host creates it through them.
    for (const char* progId : {"ZentraAddIn.AddIn", "ZentraAddIn.AddIn.1"}) {
      TGuid clsid;
      // The ProgID lookup goes through the keys just written; the versioned and the
      // version-independent name must both map to CLSID_AddIn.
      ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
      EXPECT_EQ(clsid, CLSID_AddIn);
    }
    // Creation goes through the new registration, and the object must answer for the ribbon,
    // dispatch and add-in interfaces besides the connection one.
    TRefPtr<olk::IDTExtensibility2> addIn = TPlugInEnvironment::Create();
    ASSERT_TRUE(addIn);
    EXPECT_TRUE(addIn.As<olk::IRibbonExtensibility>());
    EXPECT_TRUE(addIn.As<IDispatch>());
    EXPECT_TRUE(addIn.As<IAddIn>());
    addIn.reset();

    // After unregistering, each key's unnamed value reads as missing and the ProgID no longer
    // resolves.
    ASSERT_EQ(unregisterServer(), S_OK);
    for (const std::string& key : {kOutlookKey, kClassKey, std::string("Software\\Classes\\ZentraAddIn.AddIn"),
                                   std::string("Software\\Classes\\ZentraAddIn.AddIn.1")})
      EXPECT_EQ(Read(c.hive, key, ""), "<missing>") << key;
    EXPECT_EQ(Read(c.hive, kOutlookKey, "LoadBehavior"), "<missing>");
    TGuid clsid;
    EXPECT_NE(CLSIDFromProgID("ZentraAddIn.AddIn", &clsid), S_OK);
  }
  ::unsetenv("TAVRIN_REGISTRY_SCOPE");
  ::dlclose(plugIn);
}

// Each case connects to one version and checks the hooks installed: version 11 gets a command bar
// plus its OnUpdate sink, 12 a command bar plus the context-menu sink, 14 only the ribbon, and 15
// and later fail.
TEST_F(AddInConnectionTest, ConnectsToVersionsUpTo2010AndRefusesLaterOnes) {
  struct TCase {
    const char* version;
    HRESULT result;
    int logged;         // "Outlook version: N"
    bool commandBar;    // the start button's bar in the main window
    bool onUpdate;      // the command bars' OnUpdate (2003)
    bool menuDisplay;   // ItemContextMenuDisplay (2007)
  };
  // The logged number is the leading digits of the version string: "12b.0" gives 12, while
  // "beta.2" and "" give 0, which is handled like 11.
  const TCase cases[] = {
      {"11.0.8303", S_OK, 11, true, true, false},
      {"12.0.6423.1000", S_OK, 12, true, false, true},
      {"14.0.4760.1000", S_OK, 14, false, false, false},
      {"15.0.4420.1017", E_FAIL, 15, false, false, false},
      {"16.0.1", E_FAIL, 16, false, false, false},
      // No digits before the first ".": an old version, with command bars.
      {"beta.2", S_OK, 0, true, true, false},
      {"", S_OK, 0, true, true, false},
      // A character other than a digit ends the number.
      {"12b.0", S_OK, 12, true, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.version);
    size_t mark = env_.LogMark();
    TSimOutlook outlook(c.version, 1033);
    // After a successful connection the journal must show "sync start 1" and "sync start 2" once
    // each.
    outlook.AddSyncObject();
    TRefPtr<olk::IDTExtensibility2> addIn;
    ASSERT_EQ(Connect(outlook, addIn), c.result);
    std::string log = env_.LogSince(mark);
    // The trailing CRLF makes the match exact, so "version: 1" cannot be found inside "version:
    // 11".
    EXPECT_NE(log.find("[INFO~]: Outlook version: " + std::to_string(c.logged) + "\r\n"), std::string::npos) << log;
    auto explorer = outlook.ActiveExplorer();
    EXPECT_EQ(FindBar(*explorer, "Tavrin") != nullptr, c.commandBar);
    // The explorer's command bars count one OnUpdate sink only on the 2003 path.
    EXPECT_EQ(explorer->Bars().SinkCount(), c.onUpdate ? 1u : 0u);
    // Application-level sinks are the 2007 item context-menu display.
    EXPECT_EQ(outlook.Application().Sinks.Count(), c.menuDisplay ? 1u : 0u);
    if (c.commandBar) {
      auto bar = FindBar(*explorer, "Tavrin");
      ASSERT_EQ(Captions(*bar), std::vector<std::string>{"Tavrin"});
      EXPECT_EQ(bar->Controls().List[0]->Tooltip, "Tavrin");
      EXPECT_TRUE(bar->Controls().List[0]->Temporary);
      EXPECT_EQ(bar->Protection, 1);
    }
    // From version 15 on, connection fails and the journal and every sink list must be empty.
    if (Failed(c.result)) {
      // Nothing of the add-in is left in the mail program.
      EXPECT_EQ(CountJournal(outlook, "bar add"), 0);
      EXPECT_EQ(CountJournal(outlook, "sync start"), 0);
      EXPECT_EQ(outlook.Application().Explorers->Sinks.Count(), 0u);
      EXPECT_EQ(outlook.Application().Inspectors->Sinks.Count(), 0u);
      EXPECT_EQ(explorer->SinkCount(), 0u);
      continue;
    }
    // Each send/receive group started once.
    EXPECT_EQ(CountJournal(outlook, "sync start 1"), 1);
    EXPECT_EQ(CountJournal(outlook, "sync start 2"), 1);
    // The explorers collection is subscribed only on the command-bar path, while the inspectors
    // collection is subscribed for every accepted version.
    EXPECT_EQ(outlook.Application().Explorers->Sinks.Count(), c.commandBar ? 1u : 0u);
    EXPECT_EQ(outlook.Application().Inspectors->Sinks.Count(), 1u);

    // Closing the window takes the bar away; disconnecting drops every
    // connection of the application.
    outlook.CloseExplorer(*explorer);
    EXPECT_EQ(FindBar(*explorer, "Tavrin"), nullptr);
    EXPECT_EQ(explorer->SinkCount(), 0u);
    ASSERT_EQ(addIn->OnDisconnection(0), S_OK);
    EXPECT_EQ(outlook.Application().Explorers->Sinks.Count(), 0u);
    EXPECT_EQ(outlook.Application().Inspectors->Sinks.Count(), 0u);
    EXPECT_EQ(outlook.Application().Sinks.Count(), 0u);
    // Releasing the last reference destroys the add-in; the log is read again afterwards to see
    // its destructor line.
    addIn.reset();
    log = env_.LogSince(mark);
    // Constructor and destructor lines in pairs show the add-in object, and on the command-bar
    // path the explorer and bar wrappers, were both made and destroyed.
    for (const char* line : {"CAddIn", "~CAddIn"})
      EXPECT_NE(log.find(std::string("[INFO~]: ") + line + "\r\n"), std::string::npos) << line;
    if (c.commandBar) {
      for (const char* line : {"COlkExplorer", "~COlkExplorer", "COlkCmdBar", "~COlkCmdBar"})
        EXPECT_NE(log.find(std::string("[INFO~]: ") + line + "\r\n"), std::string::npos) << line;
    }
  }
}

// Only 2052 gives the Chinese start label; 1033, 1031 and 0 all give English.
TEST_F(AddInConnectionTest, TheUserInterfaceSpeaksEnglishOrChinese) {
  struct TCase {
    int32_t languageId;
    const char* startLabel;
  };
  const TCase cases[] = {{1033, "Start Tavrin"}, {2052, "启动Tavrin"}, {1031, "Start Tavrin"}, {0, "Start Tavrin"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.languageId);
    size_t mark = env_.LogMark();
    TSimOutlook outlook("14.0.4760.1000", c.languageId);
    TRefPtr<olk::IDTExtensibility2> addIn;
    ASSERT_EQ(Connect(outlook, addIn), S_OK);
    EXPECT_NE(env_.LogSince(mark).find("Langue Id: " + std::to_string(c.languageId) + "\r\n"), std::string::npos);
    std::string xml;
    // The ribbon XML for the main window must carry the start button's label in the chosen
    // language.
    ASSERT_EQ(addIn.As<olk::IRibbonExtensibility>()->GetCustomUI("Microsoft.Outlook.Explorer", &xml), S_OK);
    EXPECT_NE(xml.find(std::string("label=\"") + c.startLabel + "\""), std::string::npos) << xml;
    ASSERT_EQ(addIn->OnDisconnection(0), S_OK);
  }
}

// A send/receive group that cannot start.
class TFailingGroup : public olk::TSimSyncObject {
 public:
  using TSimSyncObject::TSimSyncObject;
  // Start fails with E_FAIL, logged as the signed decimal -2147467259, and the add-in moves on to
  // the next group.
  HRESULT Start() override { return E_FAIL; }
};

TEST_F(AddInConnectionTest, StartsEverySendReceiveGroupOnceAndStepsOverOneThatFails) {
  TSimOutlook outlook("12.0.6423.1000", 1033);
  outlook.AddSyncObject();
  outlook.AddSyncObject();
  // The session holds three groups here, indexes 0 to 2; the middle one is replaced by a failing
  // group, so 0 and 2 must each start once.
  auto& groups = outlook.Session().SyncObjects->List;
  groups[1] = MakeRef<TFailingGroup>(nullptr, 2);
  size_t mark = env_.LogMark();
  TRefPtr<olk::IDTExtensibility2> addIn;
  ASSERT_EQ(Connect(outlook, addIn), S_OK);
  EXPECT_EQ(groups[0]->Starts(), 1);
  EXPECT_EQ(groups[2]->Starts(), 1);
  // Only two starts reach the journal because the failing group's Start records none.
  EXPECT_EQ(CountJournal(outlook, "sync start"), 2);
  // Only the file name prefix and the code suffix of the error entry are checked, so the source
  // line number between them may change.
  EXPECT_NE(env_.LogSince(mark).find("[ERROR]: AddIn.cpp("), std::string::npos);
  EXPECT_NE(env_.LogSince(mark).find(")FAILED!! GetLastError: -2147467259\r\n"), std::string::npos);
  ASSERT_EQ(addIn->OnDisconnection(0), S_OK);
}

// Each case fails one member of the program. Failing to reach or subscribe to the explorers
// collection, or the 2007 application events, aborts with E_FAIL; other failures are logged and
// stepped over, losing only what depends on them: no explorer or command bars means no bar, no
// namespace or group list means no sync start.
TEST_F(AddInConnectionTest, FailuresOfTheMailProgramStopTheConnectionOnlyWhereTheyMust) {
  struct TCase {
    const char* version;
    const char* member;  // made to fail
    HRESULT result;
    bool commandBar;
    int syncStarts;
  };
  const TCase cases[] = {
      {"11.0", "Application.get_Explorers", E_FAIL, false, 0},
      {"11.0", "Explorers.Advise", E_FAIL, false, 0},
      {"12.0", "Application.Advise", E_FAIL, false, 0},
      {"14.0", "Application.Advise", S_OK, false, 1},
      {"11.0", "Application.get_Inspectors", S_OK, true, 1},
      {"11.0", "Inspectors.Advise", S_OK, true, 1},
      {"11.0", "Application.ActiveExplorer", S_OK, false, 1},
      {"11.0", "Application.ActiveInspector", S_OK, true, 1},
      {"12.0", "Application.get_LanguageID", S_OK, true, 1},
      {"14.0", "Application.get_Version", S_OK, true, 1},  // version 0: command bars
      {"11.0", "Application.GetNamespace", S_OK, true, 0},
      {"11.0", "NameSpace.get_SyncObjects", S_OK, true, 0},
      {"11.0", "SyncObjects.get_Count", S_OK, true, 0},
      {"11.0", "SyncObjects.Item", S_OK, true, 0},
      {"11.0", "Explorer.Advise", S_OK, false, 1},
      {"11.0", "Explorer.get_CommandBars", S_OK, false, 1},
      {"11.0", "CommandBars.Add", S_OK, false, 1},
      {"11.0", "CommandBars.Advise", S_OK, true, 1},
      {"11.0", "CommandBarControls.Add", S_OK, true, 1},
      {"11.0", "CommandBarButton.Advise", S_OK, true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.member);
    TSimOutlook outlook(c.version, 2052);
    outlook.FailMember(c.member);
    size_t mark = env_.LogMark();
    TRefPtr<olk::IDTExtensibility2> addIn;
    ASSERT_EQ(Connect(outlook, addIn), c.result);
    auto explorer = outlook.ActiveExplorer();
    EXPECT_EQ(FindBar(*explorer, "Tavrin") != nullptr, c.commandBar);
    EXPECT_EQ(CountJournal(outlook, "sync start"), c.syncStarts);
    // A failed call leaves its entry (2010 never asks for the application's events).
    EXPECT_EQ(env_.LogSince(mark).find("FAILED!! GetLastError: ") != std::string::npos,
              std::string(c.member) != "Application.Advise" || std::string(c.version) != "14.0");
    // On an aborted connection every sink already advised must have been removed again.
    if (Failed(c.result)) {
      EXPECT_EQ(outlook.Application().Explorers->Sinks.Count(), 0u);
      EXPECT_EQ(outlook.Application().Inspectors->Sinks.Count(), 0u);
      EXPECT_EQ(outlook.Application().Sinks.Count(), 0u);
      EXPECT_EQ(explorer->SinkCount(), 0u);
      continue;
    }
    // Failures are cleared first so closing the window and disconnecting run normally.
    outlook.ClearFailures();
    outlook.CloseExplorer(*explorer);
    EXPECT_EQ(FindBar(*explorer, "Tavrin"), nullptr);
    EXPECT_EQ(addIn->OnDisconnection(0), S_OK);
  }
}

// Without libTavrinBook.so beside the plug-in, or with a file of that name lacking the expected
// entry points, connection returns E_FAIL before reading the version or touching the mail program.
TEST_F(AddInConnectionTest, WithoutTheAddressBookLibraryBesideItTheAddInDoesNotLoad) {
  struct TCase {
    const char* name;
    const char* bookStandIn;  // file copied as libTavrinBook.so; null: none
  };
  const TCase cases[] = {{"no library", nullptr}, {"a library without its entry points", "libTavrinHook.so"}};
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy of the plug-in in a folder of its own, registered there.
    const std::string folder = env_.Path() + "alone" + std::to_string(++n) + "/";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(PlugInPath(), folder + "libZentraAddIn.so");
    // The hook library is copied under the address-book library's name, so the file loads but
    // lacks the entry points the add-in needs.
    if (c.bookStandIn) std::filesystem::copy_file(LibraryDir() + c.bookStandIn, folder + "libTavrinBook.so");
    // Registration now points at the copy, so the add-in looks for its helper beside that copy.
    ASSERT_TRUE(TPlugInEnvironment::Register(folder + "libZentraAddIn.so"));
    size_t mark = env_.LogMark();
    TSimOutlook outlook("11.0.8303", 1033);
    TRefPtr<olk::IDTExtensibility2> addIn;
    EXPECT_EQ(Connect(outlook, addIn), E_FAIL);
    EXPECT_TRUE(outlook.Journal().empty()) << outlook.Journal().front();
    EXPECT_EQ(outlook.Application().Explorers->Sinks.Count(), 0u);
    std::string log = env_.LogSince(mark);
    // The log names the full path tried, showing the lookup happens in the copy's folder.
    EXPECT_NE(log.find(folder + "libTavrinBook.so"), std::string::npos) << log;
    EXPECT_EQ(log.find("Outlook version:"), std::string::npos) << log;
  }
}

// Only version 11 loads the hook library and installs a mouse hook; one hook serves all compose
// windows, and both go once the add-in is disconnected and every window is closed.
TEST_F(AddInConnectionTest, TheHookLibraryServesCompose2003WindowsUntilDisconnection) {
  struct TCase {
    const char* version;
    bool hook;
  };
  const std::string hookPath = LibraryDir() + "libTavrinHook.so";
  const TCase cases[] = {{"11.0.8303", true}, {"12.0.6423.1000", false}, {"14.0.4760.1000", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.version);
    // Each case must start with the hook library unloaded, which also checks the previous case's
    // cleanup.
    ASSERT_FALSE(IsLoaded(hookPath));
    TSimOutlook outlook(c.version, 1033);
    // A compose window open before the add-in connects is handled as new.
    outlook.NewInspector();
    size_t mark = env_.LogMark();
    TRefPtr<olk::IDTExtensibility2> addIn;
    ASSERT_EQ(Connect(outlook, addIn), S_OK);
    EXPECT_EQ(IsLoaded(hookPath), c.hook);
    // Still one hook after two more windows open.
    EXPECT_EQ(SimMouseHookCount(), c.hook ? 1 : 0);
    auto second = outlook.NewInspector();
    auto third = outlook.NewInspector();
    EXPECT_EQ(SimMouseHookCount(), c.hook ? 1 : 0);
    // Each compose window is looked after by its own object.
    EXPECT_EQ(second->SinkCount(), 1u);
    // The front inspector is the window opened before connecting; its own sink shows it was taken
    // up at connection.
    EXPECT_EQ(outlook.Inspectors().front()->SinkCount(), 1u);
    outlook.CloseInspector(*third);
    ASSERT_EQ(addIn->OnDisconnection(0), S_OK);
    // Compose windows hold their inspector until they are destroyed.
    for (auto& inspector : outlook.Inspectors()) outlook.CloseInspector(*inspector);
    // Only after the last window closes are the hook and the library released, because each
    // window's object keeps its inspector until then.
    EXPECT_EQ(SimMouseHookCount(), 0);
    EXPECT_FALSE(IsLoaded(hookPath));
    std::string log = env_.LogSince(mark);
    size_t made = 0;
    // Counts constructor lines: the window opened earlier plus the two new ones give 3.
    for (size_t at = 0; (at = log.find("[INFO~]: COlkInspector\r\n", at)) != std::string::npos; ++at) ++made;
    EXPECT_EQ(made, 3u);
    EXPECT_NE(log.find("[INFO~]: ~COlkInspector\r\n"), std::string::npos);
  }
}

// The address-book library stays loaded while connected; a repeated connection, the other
// lifecycle calls and a second disconnection all return S_OK, and a single sync start shows the
// repeat did nothing.
TEST_F(AddInConnectionTest, TheAddressBookEntryPointsAreThereWhileConnected) {
  const std::string bookPath = LibraryDir() + "libTavrinBook.so";
  TSimOutlook outlook("14.0.4760.1000", 1033);
  TRefPtr<olk::IDTExtensibility2> addIn;
  ASSERT_EQ(Connect(outlook, addIn), S_OK);
  EXPECT_TRUE(IsLoaded(bookPath));
  // A second connection call changes nothing.
  EXPECT_EQ(addIn->OnConnection(outlook.ApplicationRef().get(), 0, nullptr), S_OK);
  EXPECT_EQ(CountJournal(outlook, "sync start"), 1);
  EXPECT_EQ(addIn->OnAddInsUpdate(), S_OK);
  EXPECT_EQ(addIn->OnStartupComplete(), S_OK);
  EXPECT_EQ(addIn->OnBeginShutdown(), S_OK);
  ASSERT_EQ(addIn->OnDisconnection(0), S_OK);
  EXPECT_EQ(addIn->OnDisconnection(0), S_OK);
}

}  // namespace
