// The setup reporter: the machine id over a fake adapter tree, the notice
// text, and the program itself against zentra-sim, removing itself after
// an uninstall.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include <pugixml.hpp>

#include "HTTPTestPeers.h"
#include "LogFile.h"
#include "SetupNotify.h"
#include "support/SimProcess.h"
#include "support/TestSupport.h"

extern char** environ;

namespace {

// A fake network adapter as MakeAdapterTree lays it out: its directory holds the address, ifindex
// and type files, and physical adds a device subdirectory.
struct TFakeAdapter {
  const char* name;
  int index;
  const char* address;
  bool physical;
  int type;  // 1 Ethernet, 772 loopback
};

// Builds one directory per adapter under root and writes each value as text with a trailing
// newline.
void MakeAdapterTree(const std::string& root, const std::vector<TFakeAdapter>& adapters) {
  std::filesystem::create_directories(root);
  for (const TFakeAdapter& a : adapters) {
    std::string dir = root + "/" + a.name;
    std::filesystem::create_directories(dir);
    WriteFileText(dir + "/address", std::string(a.address) + "\n");
    WriteFileText(dir + "/ifindex", std::to_string(a.index) + "\n");
    WriteFileText(dir + "/type", std::to_string(a.type) + "\n");
    if (a.physical) std::filesystem::create_directories(dir + "/device");
  }
}

TEST(SetupReporterTest, MachineIdFromTheAdapters) {
  TTestDir dir;
  struct TCase {
    const char* name;
    std::vector<TFakeAdapter> adapters;
    const char* id;
  };
  const TFakeAdapter lo{"lo", 1, "00:00:00:00:00:00", false, 772};
  const TFakeAdapter eth0{"eth0", 2, "0a:00:27:00:00:01", true, 1};
  const TFakeAdapter wlan0{"wlan0", 3, "f4:5c:89:ab:cd:ef", true, 1};
  const TFakeAdapter docker0{"docker0", 4, "02:42:ac:11:00:02", false, 1};
  const TFakeAdapter bridge{"br0", 5, "52:54:00:12:34:56", false, 1};
  // Each id is the chosen adapter's address with every byte in upper-case hex and no leading zero:
  // 0a:00:27:00:00:01 gives A, 0, 27, 0, 0, 1, which is A027001. A physical adapter wins over a
  // virtual one whatever their indexes. Among several physical adapters the lowest ifindex wins,
  // so eth0 (2) beats wlan0 (3) even though it is listed later. With no physical adapter, docker0
  // (4) beats br0 (5), so the id is 242AC1102. The loopback entry alone yields no id.
  const TCase cases[] = {
      {"no adapters", {}, ""},
      {"loopback only", {lo}, ""},
      {"one physical", {lo, eth0}, "A027001"},
      {"the physical one before a virtual one with a lower index", {lo, {"docker0", 1, "02:42:ac:11:00:02", false, 1}, wlan0},
       "F45C89ABCDEF"},
      {"two physical: the lower index", {wlan0, eth0, docker0}, "A027001"},
      {"no physical: the first adapter", {lo, bridge, docker0}, "242AC1102"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    // Each case gets a fresh root (net0, net1, ...), so adapters from earlier cases never show up
    // in later ones.
    std::string root = dir.Path() + "net" + std::to_string(n++);
    MakeAdapterTree(root, c.adapters);
    EXPECT_EQ(GetMacUserId(root), c.id) << c.name;
  }
  // A root that does not exist gives an empty id rather than an error.
  EXPECT_EQ(GetMacUserId(dir.Path() + "missing"), "");
}

TEST(SetupReporterTest, NoticeText) {
  // The exact bytes of the notice are pinned, including the space in version =. The second half
  // checks that arguments are escaped rather than spliced in as markup.
  EXPECT_EQ(BuildSetupNotify("1.0.0.1", "INSTALL", "A027001"),
            "<?xml version =\"1.0\" encoding=\"utf-8\"?><SetupNotify><ProductName>Tavrin</ProductName>"
            "<Version>1.0.0.1</Version><Action>INSTALL</Action><UserId>A027001</UserId></SetupNotify>");
  // Arguments come from outside: they are text, never elements.
  const std::string version = "1.0</Version><Action>INSTALL</Action><Version>&amp;\"'";
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(BuildSetupNotify(version, "UNINSTALL", "A<0>").c_str()));
  pugi::xml_node notify = doc.child("SetupNotify");
  // Exactly one Action and one Version exist, so the closing and opening tags inside version did
  // not become elements.
  EXPECT_EQ(std::distance(notify.children("Action").begin(), notify.children("Action").end()), 1);
  EXPECT_EQ(std::distance(notify.children("Version").begin(), notify.children("Version").end()), 1);
  EXPECT_STREQ(notify.child("Action").text().get(), "UNINSTALL");
  // The whole version comes back unchanged as text, with its quotes and its literal &amp;, so
  // every special character was escaped exactly once.
  EXPECT_EQ(notify.child("Version").text().get(), version);
  EXPECT_STREQ(notify.child("UserId").text().get(), "A<0>");
}

// The notice follows redirects on its own host only: it names this machine.
TEST(SetupReporterTest, RedirectsToAnotherHostAreNotFollowed) {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  // Counts connections across all cases, because it outlives the loop; a redirect that is followed
  // shows up here as one more connection.
  TScriptedHttpServer target([](const std::string&) {
    return std::string("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK");
  });
  const std::string targetPort = std::to_string(target.Port());
  struct TCase {
    const char* name;
    std::string location;
    bool sent;
    int targetConnections;
  };
  const TCase cases[] = {
      {"the same host, another port", "127.0.0.1:" + targetPort, true, 1},
      {"another host", "localhost:" + targetPort, false, 0},
      {"an absolute address on another host", "http://localhost:" + targetPort + "/", false, 0},
  };
  // This is the running total that target should have reached: 1 after the first case, and still 1
  // after the other two.
  int expectedTarget = 0;
  for (const TCase& c : cases) {
    // A fresh redirecting server per case means its count of exactly one connection shows the
    // notice was sent once.
    TScriptedHttpServer redirecting([&](const std::string&) {
      return "HTTP/1.0 302 Found\r\nLocation: " + c.location + "\r\nContent-Length: 0\r\n\r\n";
    });
    EXPECT_EQ(SendSetupNotify("127.0.0.1:" + std::to_string(redirecting.Port()), "1.0.0.1", "INSTALL"), c.sent)
        << c.name;
    EXPECT_EQ(redirecting.Connections(), 1) << c.name;
    expectedTarget += c.targetConnections;
    EXPECT_EQ(target.Connections(), expectedTarget) << c.name;
  }
}

// Runs `argv` in `workDir` and waits for it.
int RunIn(const std::string& workDir, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // posix_spawn takes non-const char*, so the strings are copied and argv points into the copy,
  // which lives until the spawn is done.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child changes into workDir before it runs, so this process's own working directory is
  // untouched. argv[0] must be a path, because posix_spawn does not search PATH.
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // -1 stands both for a program that could not be started and for a child that did not exit
  // normally.
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SetupReporterTest, ProgramNotifiesAndRemovesItselfAfterUninstall) {
  TTestDir dir;
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  TSimProcess sim;
  ASSERT_TRUE(sim.Start(dir.Path() + "sim")) << sim.Output();
  // The settings written below point the program at the simulator through this host:port.
  std::string simHost = IniValue(sim.StateDir() + "/endpoints.ini", "Service", "UpdateHost");
  std::string data = dir.Path() + "config/";
  // The program's settings live in APPDATA/Tavrin/Tavrin.ini, so APPDATA must be set and that
  // folder must exist.
  std::string appData = std::getenv("APPDATA") ? std::getenv("APPDATA") : "";
  ASSERT_FALSE(appData.empty());
  std::filesystem::create_directories(appData + "/Tavrin");

  struct TCase {
    const char* name;
    std::vector<std::string> args;
    std::string host;  // UpdateHost; empty: the simulator's
    const char* action;  // recorded action; null: no notice
    bool removed;
    const char* otherSettings = "";
  };
  // action is set only where the simulator must record a notice. A lower-case uninstall, a missing
  // version, an unreachable host (port 1) and SendReport=0 all send nothing. removed follows the
  // UNINSTALL action whether or not a notice went out.
  const TCase cases[] = {
      {"install", {"1.0.0.1", "INSTALL"}, "", "INSTALL", false},
      {"lower-case uninstall", {"1.0.0.1", "uninstall"}, "", nullptr, false},
      {"no arguments", {}, "", nullptr, false},
      {"uninstall", {"1.0.0.1", "UNINSTALL"}, "", "UNINSTALL", true},
      {"uninstall without version", {"", "UNINSTALL"}, "", nullptr, true},
      {"uninstall, server unreachable", {"1.0.0.1", "UNINSTALL"}, "127.0.0.1:1", nullptr, true},
      {"install, reports switched off", {"1.0.0.1", "INSTALL"}, "", nullptr, false, "[DataCollect]\nSendReport=0\n"},
      {"uninstall, reports switched off", {"1.0.0.1", "UNINSTALL"}, "", nullptr, true,
       "[DataCollect]\nSendReport=0\n"},
  };
  int notices = 0;
  int n = 0;
  for (const TCase& c : cases) {
    // The settings file is rewritten before each case, so a SendReport=0 from one case cannot leak
    // into the next.
    WriteFileText(appData + "/Tavrin/Tavrin.ini",
                  "[Service]\nUpdateHost=" + (c.host.empty() ? simHost : c.host) + "\n" + c.otherSettings);
    // Each case runs its own copy of the program in its own folder, since an uninstall deletes the
    // copy it ran from.
    std::string work = dir.Path() + "install" + std::to_string(n++);
    std::filesystem::create_directories(work);
    std::string program = work + "/TavrinSetup";
    std::filesystem::copy_file(BinDir() + "/TavrinSetup", program);
    ::chmod(program.c_str(), 0700);
    std::vector<std::string> args = {program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The exit code is 0 in every case, including those that send nothing.
    EXPECT_EQ(RunIn(work, args), 0) << c.name;
    if (c.action) {
      char name[64];
      // The simulator numbers notices from 000001 in arrival order. Only cases with an action
      // advance the count, so the nth expected notice is in file n.
      std::snprintf(name, sizeof name, "/setup/%06d-SetupNotify.xml", ++notices);
      // The expected id comes from GetMacUserId() on this machine, so the program must report the
      // same id.
      EXPECT_EQ(ReadFileText(sim.StateDir() + name), BuildSetupNotify("1.0.0.1", c.action, GetMacUserId())) << c.name;
    }
    if (c.removed) {
      // Removal may finish after the program has exited, so the test polls until both the program
      // and postsetup.sh are gone.
      EXPECT_TRUE(WaitFor([&] { return !FileExists(program) && !FileExists(work + "/postsetup.sh"); })) << c.name;
    } else {
      EXPECT_TRUE(FileExists(program)) << c.name;
      EXPECT_FALSE(FileExists(work + "/postsetup.sh")) << c.name;
    }
  }
  // Nothing else reached the server.
  char next[64];
  // Two notices are expected, install and uninstall, so 000003 must not exist; no other case
  // reached the server.
  std::snprintf(next, sizeof next, "/setup/%06d-SetupNotify.xml", notices + 1);
  EXPECT_FALSE(FileExists(sim.StateDir() + next));
  sim.Stop();
}

}  // namespace
