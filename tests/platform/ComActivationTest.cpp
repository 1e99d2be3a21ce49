/*
 * Tests in-process class activation. The test module registers itself into a temporary registry
 * through its exported function. Objects are then created by class id or by ProgID, and the
 * library is unloaded once it is idle. Unregistering makes creation fail again. Each test points
 * the machine hive at a file in a fresh test folder and resets it with an empty path at the end.
 * CallExport opens the module on its own, runs one export and closes it, so registering does not
 * rely on the activation code having loaded the library.
 */
#include "ComActivation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ComServer.h"
#include "RegistryStore.h"
#include "TestComModule.h"
#include "support/TestSupport.h"

namespace {

const char* kModule = TAVRIN_TEST_COM_MODULE;

// Returns E_FAIL when the module cannot be opened or lacks the named symbol, and otherwise the
// export's own result. Every export is called through the TDllRegisterServer signature.
HRESULT CallExport(const char* name) {
  void* h = ::dlopen(kModule, RTLD_NOW | RTLD_LOCAL);
  if (!h) return E_FAIL;
  auto fn = reinterpret_cast<TDllRegisterServer>(::dlsym(h, name));
  HRESULT hr = fn ? fn() : E_FAIL;
  ::dlclose(h);
  return hr;
}

TEST(ComActivationTest, UnregisteredClassIsReported) {
  TTestDir dir;
  SetMachineHivePath(dir.Path() + "HKLM.ini");
  TRefPtr<ITestCounter> counter;
  // A fresh hive has no class key at all, so creation reports REGDB_E_CLASSNOTREG and leaves the
  // out pointer empty.
  EXPECT_EQ(CoCreate(CLSID_TestCounter, counter), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(counter);
  SetMachineHivePath("");
}

TEST(ComActivationTest, RegisteredLibraryIsLoadedAndCreatesObjects) {
  TTestDir dir;
  SetMachineHivePath(dir.Path() + "HKLM.ini");
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);

  std::string path, model, progId;
  std::string key = ClassKeyPath(CLSID_TestCounter);
  // Registration writes into the per-user hive, not the machine hive set above. The default value
  // of InprocServer32 must be an absolute path to the module.
  ASSERT_TRUE(RegReadString(TRegistryHive::CurrentUser, key + "\\InprocServer32", "", path));
  EXPECT_EQ(path[0], '/');
  EXPECT_NE(path.find("libTavrinTestComModule.so"), std::string::npos);
  ASSERT_TRUE(RegReadString(TRegistryHive::CurrentUser, key + "\\InprocServer32", "ThreadingModel", model));
  EXPECT_EQ(model, "Apartment");
  ASSERT_TRUE(RegReadString(TRegistryHive::CurrentUser, key + "\\ProgID", "", progId));
  EXPECT_EQ(progId, "TavrinTest.TestCounter");

  TGuid byProgId;
  ASSERT_EQ(CLSIDFromProgID("TavrinTest.TestCounter", &byProgId), S_OK);
  EXPECT_EQ(byProgId, CLSID_TestCounter);
  // An unknown ProgID gives CO_E_CLASSSTRING, not a "class not registered" code.
  EXPECT_EQ(CLSIDFromProgID("TavrinTest.Nothing", &byProgId), CO_E_CLASSSTRING);

  TRefPtr<ITestCounter> a, b;
  ASSERT_EQ(CoCreate(CLSID_TestCounter, a), S_OK);
  ASSERT_EQ(CoCreate(CLSID_TestCounter, b), S_OK);
  EXPECT_EQ(a->Next(), 1);
  EXPECT_EQ(a->Next(), 2);
  EXPECT_EQ(b->Next(), 1);  // separate instances
  // ModuleCount counts the module's live objects: a and b make two, and after b is released it
  // drops to one.
  EXPECT_EQ(a->ModuleCount(), 2);

  // An interface the class does not have.
  void* raw = reinterpret_cast<void*>(1);
  // raw starts out non-null so the next check proves that a failed creation writes nullptr into
  // the out pointer.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, IClassFactory::IID, &raw), E_NOINTERFACE);
  EXPECT_EQ(raw, nullptr);

  // The library stays while objects live.
  CoFreeUnusedLibraries();
  // The unload pass must keep the library while a and b still exist, so a keeps working and
  // continues its count at 3.
  EXPECT_EQ(a->Next(), 3);
  b.reset();
  EXPECT_EQ(a->ModuleCount(), 1);
  a.reset();
  CoFreeUnusedLibraries();

  // Unregistering removes both the InprocServer32 value and the ProgID mapping, so lookup and
  // creation fail as in the first test.
  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  EXPECT_FALSE(RegReadString(TRegistryHive::CurrentUser, key + "\\InprocServer32", "", path));
  EXPECT_EQ(CLSIDFromProgID("TavrinTest.TestCounter", &byProgId), CO_E_CLASSSTRING);
  EXPECT_EQ(CoCreate(CLSID_TestCounter, a), REGDB_E_CLASSNOTREG);
  SetMachineHivePath("");
}

// Objects created on several threads while another unloads idle libraries:
// every creation gets a working object (the library is never unloaded
// between being found and handing out its factory).
TEST(ComActivationTest, CreationAndUnloadingAtOnce) {
  TTestDir dir;
  SetMachineHivePath(dir.Path() + "HKLM.ini");
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  std::atomic<int> creatorsLeft{2};
  std::atomic<int> failures{0};
  auto create = [&] {
    for (int i = 0; i < 200; ++i) {
      TRefPtr<ITestCounter> counter;
      // Short-circuit keeps Next from running on a failed creation. Each new object must start its
      // count at 1, so a reused counter also counts as a failure.
      if (CoCreate(CLSID_TestCounter, counter) != S_OK || counter->Next() != 1) ++failures;
    }
    // The unloader loops until both creators have finished all 200 creations and brought this to
    // zero.
    --creatorsLeft;
  };
  std::thread unloader([&] {
    while (creatorsLeft.load() > 0) CoFreeUnusedLibraries();
  });
  std::thread a(create), b(create);
  a.join();
  b.join();
  unloader.join();
  EXPECT_EQ(failures.load(), 0);
  // A last unload pass runs with no objects left, before the class is unregistered.
  CoFreeUnusedLibraries();
  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  SetMachineHivePath("");
}

TEST(ComActivationTest, MachineHiveIsUsedWhenTheUserHasNoRegistration) {
  TTestDir dir;
  SetMachineHivePath(dir.Path() + "machine/HKLM.ini");
  // Only the machine hive gets a class key and the per-user hive stays empty, so a successful
  // creation proves that lookup falls back to LocalMachine.
  ASSERT_TRUE(RegWriteString(TRegistryHive::LocalMachine, ClassKeyPath(CLSID_TestCounter) + "\\InprocServer32", "",
                             kModule));
  TRefPtr<ITestCounter> counter;
  ASSERT_EQ(CoCreate(CLSID_TestCounter, counter), S_OK);
  EXPECT_EQ(counter->Next(), 1);
  SetMachineHivePath("");
}

TEST(ComActivationTest, BadRegistrationsFailCleanly) {
  TTestDir dir;
  SetMachineHivePath(dir.Path() + "HKLM.ini");
  std::string inproc = ClassKeyPath(CLSID_TestCounter) + "\\InprocServer32";
  struct Case { std::string path; HRESULT expected; } cases[] = {
      {"libTavrinTestComModule.so", REGDB_E_CLASSNOTREG},  // relative paths are not searched
      {dir.Path() + "missing.so", CO_E_DLLNOTFOUND},
      {"/lib/x86_64-linux-gnu/libz.so.1", CO_E_ERRORINDLL},  // loads, but is no server
  };
  // Each case overwrites the previous InprocServer32 value, so exactly one path is registered at a
  // time.
  for (const auto& c : cases) {
    ASSERT_TRUE(RegWriteString(TRegistryHive::CurrentUser, inproc, "", c.path));
    TRefPtr<ITestCounter> counter;
    EXPECT_EQ(CoCreate(CLSID_TestCounter, counter), c.expected) << c.path;
  }
  SetMachineHivePath("");
}

}  // namespace
