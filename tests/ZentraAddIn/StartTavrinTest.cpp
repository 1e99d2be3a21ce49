// Starting the tray program from its App Paths registration.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "RegistryStore.h"
#include "StartTavrin.h"
#include "TavrinPath.h"
#include "support/TestSupport.h"

namespace {

class StartTavrinTest : public ::testing::Test {
 protected:
  // Points the machine hive at an ini file in the test folder and keeps any earlier value so
  // TearDown can restore it. TearDown calls RecomputePaths again, so later tests get paths built
  // from the restored environment.
  void SetUp() override {
    RecomputePaths();
    const char* old = std::getenv("TAVRIN_MACHINE_REGISTRY");
    if (old) saved_ = old;
    // Tells an unset variable apart from one set to an empty string, which saved_ alone cannot do.
    hadMachineHive_ = old != nullptr;
    setenv("TAVRIN_MACHINE_REGISTRY", (dir_.Path() + "HKLM.ini").c_str(), 1);
  }
  void TearDown() override {
    if (hadMachineHive_)
      setenv("TAVRIN_MACHINE_REGISTRY", saved_.c_str(), 1);
    else
      unsetenv("TAVRIN_MACHINE_REGISTRY");
    RecomputePaths();
  }
  TTestDir dir_;
  std::string saved_;
  bool hadMachineHive_ = false;
};

TEST_F(StartTavrinTest, StartsTheRegisteredProgramWithoutArguments) {
  // A stand-in program that records how many arguments it got.
  const std::string program = dir_.Path() + "Tavrin";
  const std::string marker = dir_.Path() + "started";
  // The script writes its argument count to a temporary file and then renames it. The marker thus
  // appears only with its full contents, and the wait below never reads a half-written file.
  WriteFileText(program, "#!/bin/sh\necho \"$#\" > \"" + marker + ".tmp\" && mv \"" + marker + ".tmp\" \"" + marker +
                             "\"\n");
  ::chmod(program.c_str(), 0700);
  struct TCase {
    const char* name;
    const char* value;  // null: no key
    bool started;
  };
  const std::string notExecutable = dir_.Path() + "plain-file";
  WriteFileText(notExecutable, "not a program");
  const TCase cases[] = {
      {"no key", nullptr, false},
      {"empty value", "", false},
      {"a path that does not exist", "/nonexistent/Tavrin", false},
      {"a file that is no program", notExecutable.c_str(), false},
      {"the registered program", program.c_str(), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a deleted key, so the previous case's value cannot leak into it.
    RegDeleteKey(TRegistryHive::LocalMachine, kTavrinAppPathKey);
    if (c.value) {
      ASSERT_TRUE(RegWriteString(TRegistryHive::LocalMachine, kTavrinAppPathKey, "", c.value));
    }
    EXPECT_EQ(StartTavrin(), c.started);
  }
  // The started program runs on its own, so the test polls for its marker. "0\n" shows it got no
  // arguments.
  ASSERT_TRUE(WaitFor([&] { return FileExists(marker); }));
  EXPECT_EQ(ReadFileText(marker), "0\n");
  // Each failure left an error entry in the add-in's log.
  std::string log = ReadFileText(dir_.Path() + "temp/Tavrin/Tavrin_OutlookAddin.log");
  EXPECT_NE(log.find("[ERROR]: StartTavrin: no App Paths value for Tavrin.exe\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR]: StartTavrin: cannot start /nonexistent/Tavrin ("), std::string::npos) << log;
}

}  // namespace
