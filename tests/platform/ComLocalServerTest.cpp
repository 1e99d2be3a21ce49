/*
 * Tests out-of-process servers. The test server program registers and unregisters itself from
 * command-line switches, and clients create its objects by ProgID and call methods by name through
 * IDispatch. TLocalServerEnv gives each test a private machine hive through an environment
 * variable, so spawned server processes use the same file, and it restores the call timeout that a
 * test may lower. The tests check that one server process serves every object and ends when the
 * last reference or the client process goes. They also check that a hung or crashed server is
 * replaced, and that each kind of broken registration maps to its own result code.
 */
#include "ComLocalServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "ComActivation.h"
#include "ComServer.h"
#include "RegistryStore.h"
#include "TestLocalServer.h"
#include "support/TestSupport.h"

namespace {

const char* kServer = TAVRIN_TEST_LOCAL_SERVER;

// A private registry and runtime folder; the machine hive goes through the
// environment so that the server programs see it too.
class TLocalServerEnv {
 public:
  // The variable must be set before any server is started, because spawned programs only learn the
  // hive path from the environment. The current timeout is saved so the destructor can restore it.
  TLocalServerEnv() {
    ::setenv("TAVRIN_MACHINE_REGISTRY", (dir_.Path() + "HKLM.ini").c_str(), 1);
    timeout_ = GetLocalServerCallTimeout();
  }
  // Undoes both changes so that the next test starts with the default hive and timeout.
  ~TLocalServerEnv() {
    ::unsetenv("TAVRIN_MACHINE_REGISTRY");
    SetLocalServerCallTimeout(timeout_);
  }
  const std::string& Path() const { return dir_.Path(); }

 private:
  TTestDir dir_;
  int timeout_ = 0;
};

int RunServer(const std::string& argument) {
  // Single quotes keep spaces in the server path for the shell, while the argument goes in
  // unquoted. The function returns the exit code, or -1 when the program ended by a signal.
  std::string command = std::string("'") + kServer + "' " + argument;
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Signal 0 only probes for the process. EPERM means the process exists but belongs to someone
// else, so it counts as alive.
bool ProcessAlive(int pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

int ServerPid(IDispatch* object) {
  std::vector<TVariant> args;
  // With no inputs, the call's result is appended as args[0]. A return of 0 means the call failed,
  // which is why callers assert a pid above zero.
  if (DispatchInvoke(object, "ProcessId", args) != S_OK || args.empty()) return 0;
  return args[0].intValue;
}

// Registers the test server in the per-user hive and creates one object.
TRefPtr<IDispatch> NewEcho(HRESULT* hr = nullptr) {
  TRefPtr<IDispatch> object;
  // Creation goes by ProgID, so the result code tells an unknown ProgID apart from a registered
  // class that cannot be started.
  HRESULT result = CreateOleObject(kTestEchoProgId, object);
  if (hr) *hr = result;
  return object;
}

std::string ClassKey() { return ClassKeyPath(CLSID_TestEcho); }

TEST(ComLocalServerTest, SwitchesAreRecognisedWithEitherPrefixInAnyCase) {
  struct TCase {
    const char* text;
    TRegSwitch expected;
  } cases[] = {
      {"/RegServer", TRegSwitch::RegServer},
      {"-regserver", TRegSwitch::RegServer},
      {"/UNREGSERVER", TRegSwitch::UnregServer},
      {"-RegServerPerUser", TRegSwitch::RegServerPerUser},
      {"/unregserverperuser", TRegSwitch::UnregServerPerUser},
      {"RegServer", TRegSwitch::None},
      {"/RegServers", TRegSwitch::None},
      {"-Embedding", TRegSwitch::None},
      {"/", TRegSwitch::None},
  };
  // Only an exact switch name after a single '/' or '-' counts, in any letter case. No prefix, an
  // extra trailing letter, an unknown switch or a bare prefix all give None.
  for (const TCase& c : cases) EXPECT_EQ(ParseRegSwitch(c.text), c.expected) << c.text;
}

TEST(ComLocalServerTest, RegistrationWritesAndRemovesExactlyTheClassKeys) {
  struct TCase {
    const char* reg;
    const char* unreg;
    TRegistryHive hive;
  } cases[] = {
      {"/RegServer", "-UNREGSERVER", TRegistryHive::LocalMachine},
      {"-regserverperuser", "/UnregServerPerUser", TRegistryHive::CurrentUser},
  };
  for (const TCase& c : cases) {
    TLocalServerEnv env;
    // A neighbour that must survive the removal.
    ASSERT_TRUE(RegWriteString(c.hive, "Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}", "", "x"));
    ASSERT_EQ(RunServer(c.reg), 0) << c.reg;
    TRegistryHive other = c.hive == TRegistryHive::LocalMachine ? TRegistryHive::CurrentUser : TRegistryHive::LocalMachine;
    // Registering into one hive must not even create the other hive's file.
    EXPECT_FALSE(FileExists(GetHivePath(other))) << c.reg;

    TRegistryStore store;
    // A fresh store reads the hive file directly, so the test sees exactly what the server process
    // wrote.
    ASSERT_TRUE(store.LoadFromFile(GetHivePath(c.hive)));
    std::string key = ClassKey(), value;
    struct TValue {
      std::string key, name, value;
    } expected[] = {
        {"Software\\Classes\\TavrinTest.Echo.1", "", "TestEcho Class"},
        {"Software\\Classes\\TavrinTest.Echo.1\\CLSID", "", CLSID_TestEcho.ToString()},
        {"Software\\Classes\\TavrinTest.Echo", "", "TestEcho Class"},
        {"Software\\Classes\\TavrinTest.Echo\\CurVer", "", "TavrinTest.Echo.1"},
        {key, "", "TestEcho Class"},
        {key + "\\ProgID", "", "TavrinTest.Echo.1"},
        {key + "\\VersionIndependentProgID", "", "TavrinTest.Echo"},
        {key + "\\LocalServer32", "", std::string("\"") + kServer + "\""},
        {key + "\\LocalServer32", "ServerExecutable", kServer},
        {key + "\\TypeLib", "", LIBID_TestEcho.ToString()},
        {key + "\\Version", "", "1.0"},
    };
    for (const TValue& v : expected) {
      ASSERT_TRUE(store.ReadString(v.key, v.name, value)) << c.reg << " " << v.key;
      EXPECT_EQ(value, v.value) << c.reg << " " << v.key;
    }
    // Programmable is a key with no default value: it exists, but reading its default fails.
    EXPECT_TRUE(store.KeyExists(key + "\\Programmable"));
    EXPECT_FALSE(store.ReadString(key + "\\Programmable", "", value));
    // The version-independent ProgID holds only CurVer and no CLSID subkey.
    EXPECT_FALSE(store.KeyExists("Software\\Classes\\TavrinTest.Echo\\CLSID"));

    ASSERT_EQ(RunServer(c.unreg), 0) << c.unreg;
    ASSERT_TRUE(store.LoadFromFile(GetHivePath(c.hive)));
    // Every key written above must be gone after unregistering, while the unrelated CLSID
    // neighbour stays.
    for (const TValue& v : expected) EXPECT_FALSE(store.KeyExists(v.key)) << c.unreg << " " << v.key;
    EXPECT_FALSE(store.KeyExists(key + "\\Programmable"));
    EXPECT_TRUE(store.KeyExists("Software\\Classes\\CLSID\\{00000000-0000-0000-0000-000000000001}"));
  }
}

TEST(ComLocalServerTest, CallsByNameCarryTypedArgumentsBothWays) {
  TLocalServerEnv env;
  ASSERT_EQ(RunServer("/RegServerPerUser"), 0);
  TRefPtr<IDispatch> echo = NewEcho();
  ASSERT_TRUE(echo);

  struct TCase {
    const char* method;
    std::vector<TVariant> in;
    HRESULT hr;
    TVariant::TKind outKind;
    int32_t outInt;
    std::string outText;
  } cases[] = {
      {"Echo", {TVariant::FromText("h\xC3\xA9llo \"x\"\n")}, S_OK, TVariant::vtText, 0, "h\xC3\xA9llo \"x\"\n"},
      {"ECHO", {TVariant::FromText("")}, S_OK, TVariant::vtText, 0, ""},
      {"add", {TVariant::FromInt(40), TVariant::FromInt(2)}, S_OK, TVariant::vtInt, 42, ""},
      {"Add", {TVariant::FromInt(-5), TVariant::FromInt(2)}, S_FALSE, TVariant::vtInt, -3, ""},
      {"Add", {TVariant::FromText("x"), TVariant::FromInt(2)}, DISP_E_TYPEMISMATCH, TVariant::vtEmpty, 0, ""},
      {"NoSuchMethod", {}, DISP_E_UNKNOWNNAME, TVariant::vtEmpty, 0, ""},
  };
  for (TCase& c : cases) {
    // A copy is passed so the case's inputs stay intact for the size check. Output is appended
    // after the inputs.
    std::vector<TVariant> args = c.in;
    EXPECT_EQ(DispatchInvoke(echo.get(), c.method, args), c.hr) << c.method;
    // Cases expecting vtEmpty check only the result code and skip the output.
    if (c.outKind == TVariant::vtEmpty) continue;
    ASSERT_EQ(args.size(), c.in.size() + 1) << c.method;
    EXPECT_EQ(args.back().kind, c.outKind) << c.method;
    EXPECT_EQ(args.back().intValue, c.outInt) << c.method;
    EXPECT_EQ(args.back().text, c.outText) << c.method;
  }
  // A live interface reference cannot travel to another process.
  std::vector<TVariant> withObject{TVariant::FromObject(TRefPtr<IInterface>(echo.get()))};
  EXPECT_EQ(DispatchInvoke(echo.get(), "Echo", withObject), DISP_E_TYPEMISMATCH);
}

TEST(ComLocalServerTest, OneServerLivesWhileAnyReferenceExists) {
  TLocalServerEnv env;
  ASSERT_EQ(RunServer("/RegServerPerUser"), 0);
  TRefPtr<IDispatch> first = NewEcho(), second = NewEcho();
  ASSERT_TRUE(first && second);
  // Both objects report the same process id, so the second creation reused the running server.
  int pid = ServerPid(first.get());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ServerPid(second.get()), pid);

  struct stat st {};
  std::string socket = LocalServerSocketPath(CLSID_TestEcho);
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  // The socket file is open only to its owner (0600) and so is its folder (0700).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(socket.substr(0, socket.rfind('/')).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  first.reset();
  std::vector<TVariant> args{TVariant::FromText("still here")};
  EXPECT_EQ(DispatchInvoke(second.get(), "Echo", args), S_OK);
  // Releasing one of two references keeps the server running. Releasing the last one lets it exit
  // and remove its socket file, which is polled because the exit is asynchronous.
  EXPECT_TRUE(ProcessAlive(pid));
  second.reset();
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }));
  EXPECT_FALSE(FileExists(socket));

  // The next object starts a new server.
  TRefPtr<IDispatch> third = NewEcho();
  ASSERT_TRUE(third);
  int next = ServerPid(third.get());
  EXPECT_GT(next, 0);
  // A different pid shows that a new server was started.
  EXPECT_NE(next, pid);
}

TEST(ComLocalServerTest, ServerEndsWhenItsClientProcessDies) {
  TLocalServerEnv env;
  ASSERT_EQ(RunServer("/RegServerPerUser"), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t child = ::fork();
  // The child creates an object, reports the server's pid through the pipe and exits without
  // releasing anything. The server must notice on its own that its client is gone.
  if (child == 0) {
    TRefPtr<IDispatch> echo = NewEcho();
    int pid = echo ? ServerPid(echo.get()) : 0;
    (void)!::write(report[1], &pid, sizeof pid);
    ::_exit(0);  // no release: the process just ends
  }
  ::close(report[1]);
  int pid = 0;
  // Closing the write end first means a child that died before writing yields end of file here,
  // instead of a read that blocks forever.
  ASSERT_EQ(::read(report[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }));
}

TEST(ComLocalServerTest, HungOrDeadServerFailsTheCallAndIsReplacedAtTheNextCreation) {
  struct TCase {
    const char* method;
    HRESULT expected;
  } cases[] = {{"Hang", RPC_E_TIMEOUT}, {"Crash", RPC_E_DISCONNECTED}};
  for (const TCase& c : cases) {
    TLocalServerEnv env;
    ASSERT_EQ(RunServer("/RegServerPerUser"), 0);
    // A short call timeout makes the Hang case end quickly with RPC_E_TIMEOUT. The env destructor
    // restores the old value.
    SetLocalServerCallTimeout(500);
    TRefPtr<IDispatch> echo = NewEcho();
    ASSERT_TRUE(echo);
    int pid = ServerPid(echo.get());
    std::vector<TVariant> none;
    EXPECT_EQ(DispatchInvoke(echo.get(), c.method, none), c.expected) << c.method;
    // Both a hung server and a crashed one end up gone. The old proxy then reports
    // RPC_E_DISCONNECTED for any later call.
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); })) << c.method;
    std::vector<TVariant> args{TVariant::FromText("x")};
    EXPECT_EQ(DispatchInvoke(echo.get(), "Echo", args), RPC_E_DISCONNECTED) << c.method;

    // A new creation starts a fresh server instead of reaching for the dead one.
    TRefPtr<IDispatch> fresh = NewEcho();
    ASSERT_TRUE(fresh) << c.method;
    EXPECT_EQ(DispatchInvoke(fresh.get(), "Echo", args), S_OK) << c.method;
    EXPECT_NE(ServerPid(fresh.get()), pid);
  }
}

TEST(ComLocalServerTest, UnregisteredOrBrokenRegistrationIsReported) {
  TLocalServerEnv env;
  HRESULT hr = S_OK;
  EXPECT_FALSE(NewEcho(&hr));
  // Before registration the ProgID itself is unknown.
  EXPECT_EQ(hr, CO_E_CLASSSTRING);
  ASSERT_EQ(RunServer("/RegServerPerUser"), 0);
  // A registered program that is not there.
  ASSERT_TRUE(RegWriteString(TRegistryHive::CurrentUser, ClassKey() + "\\LocalServer32", "ServerExecutable",
                             env.Path() + "missing-server"));
  EXPECT_FALSE(NewEcho(&hr));
  // A registered program that is absent from disk counts as a failed start.
  EXPECT_EQ(hr, CO_E_SERVER_EXEC_FAILURE);
  // Relative paths are never searched.
  ASSERT_TRUE(RegWriteString(TRegistryHive::CurrentUser, ClassKey() + "\\LocalServer32", "ServerExecutable", "sh"));
  ASSERT_TRUE(RegWriteString(TRegistryHive::CurrentUser, ClassKey() + "\\LocalServer32", "", "sh"));
  EXPECT_FALSE(NewEcho(&hr));
  // When both the executable value and the command line are a bare name, the class counts as not
  // registered, which differs from the failed start above.
  EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
}

}  // namespace
