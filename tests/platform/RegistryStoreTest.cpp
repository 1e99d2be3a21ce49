/*
 * Tests the registry store, an in-memory tree of keys holding named string values and saved as
 * INI-style text. Keys and names ignore case, and "@" stands for the default value. Writes that
 * would break the text layout are refused. The Reg* functions keep one file per hive: the per-user
 * hive lies under the test folder's home, and the machine hive lies wherever SetMachineHivePath
 * points. Concurrent writers from several processes must lose nothing, and an unreadable hive is
 * moved aside only by a writer.
 */
#include "RegistryStore.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/TestSupport.h"

namespace {

const std::string kInproc = "Software\\Classes\\CLSID\\{32407641-29F6-4DC4-8AD0-007F65A33707}\\InprocServer32";

TEST(RegistryStoreTest, ValuesAreCaseInsensitiveAndDefaultValueIsAt) {
  TRegistryStore s;
  ASSERT_TRUE(s.WriteString(kInproc, "", "/opt/lib/libEaslink.so"));
  ASSERT_TRUE(s.WriteString(kInproc, "ThreadingModel", "Apartment"));
  std::string v;
  // Key lookup ignores case and a trailing backslash, and the name "" reads the default value.
  EXPECT_TRUE(s.ReadString("software\\classes\\clsid\\{32407641-29f6-4dc4-8ad0-007f65a33707}\\inprocserver32\\", "", v));
  EXPECT_EQ(v, "/opt/lib/libEaslink.so");
  EXPECT_TRUE(s.ReadString(kInproc, "threadingmodel", v));
  EXPECT_EQ(v, "Apartment");
  EXPECT_FALSE(s.ReadString(kInproc, "Missing", v));
  EXPECT_FALSE(s.ReadString("Software\\Other", "", v));

  // Saved text has a bracketed header line for each key and writes the default value as "@=".
  std::string text = s.SaveToText();
  EXPECT_NE(text.find("[" + kInproc + "]\n"), std::string::npos);
  EXPECT_NE(text.find("@=/opt/lib/libEaslink.so\n"), std::string::npos);

  TRegistryStore back;
  back.LoadFromText(text);
  // Loading the saved text and saving it again must give identical text.
  EXPECT_EQ(back.SaveToText(), text);
}

TEST(RegistryStoreTest, RejectsTextThatWouldChangeTheFileStructure) {
  TRegistryStore s;
  struct Case { std::string key, name, value; } cases[] = {
      {"", "", "x"},
      {"Software\\A", "", "line\nbreak"},
      {"Software\\A", "na\rme", "x"},
      {"Software\\A]\n[Other", "", "x"},
      {"Software\\A", "a=b", "x"},
  };
  // Each case would change how a line splits on load: an empty key, a line break in the key, name
  // or value, or '=' in a name. Refused writes leave the store empty.
  for (const auto& c : cases) EXPECT_FALSE(s.WriteString(c.key, c.name, c.value)) << c.key << "/" << c.name;
  EXPECT_EQ(s.SaveToText(), "");
  // A value may hold '=' and brackets; it is everything after the first '='.
  ASSERT_TRUE(s.WriteString("Software\\A", "v", "a=[b]"));
  TRegistryStore back;
  back.LoadFromText(s.SaveToText());
  std::string v;
  ASSERT_TRUE(back.ReadString("Software\\A", "v", v));
  EXPECT_EQ(v, "a=[b]");
}

TEST(RegistryStoreTest, DeleteKeyRemovesSubtreeOnly) {
  TRegistryStore s;
  s.WriteString("Software\\Classes\\CLSID\\{A}", "", "a");
  s.WriteString("Software\\Classes\\CLSID\\{A}\\InprocServer32", "", "p");
  s.WriteString("Software\\Classes\\CLSID\\{A}-x", "", "sibling with a common prefix");
  s.WriteString("Software\\Classes\\CLSID\\{B}\\ProgID", "", "b");
  // DeleteKey matches case-insensitively and returns the number of keys removed: {A} and its
  // InprocServer32 make 2. "{A}-x" only shares a prefix, so it stays.
  EXPECT_EQ(s.DeleteKey("software\\classes\\clsid\\{a}"), 2);
  EXPECT_FALSE(s.KeyExists("Software\\Classes\\CLSID\\{A}\\InprocServer32"));
  EXPECT_TRUE(s.KeyExists("Software\\Classes\\CLSID\\{A}-x"));
  // SubKeys lists direct child names, and the deleted key is no longer among them.
  EXPECT_EQ(s.SubKeys("Software\\Classes\\CLSID"), (std::vector<std::string>{"{A}-x", "{B}"}));
  EXPECT_TRUE(s.DeleteValue("Software\\Classes\\CLSID\\{B}\\ProgID", ""));
  // DeleteValue reports whether a value was there, so the second removal returns false.
  EXPECT_FALSE(s.DeleteValue("Software\\Classes\\CLSID\\{B}\\ProgID", ""));
}

TEST(RegistryStoreTest, HivesLiveInTheirFiles) {
  TTestDir dir;
  EXPECT_EQ(GetHivePath(TRegistryHive::CurrentUser), dir.Path() + "home/.config/Tavrin/registry/HKCU.ini");
  SetMachineHivePath(dir.Path() + "machine/HKLM.ini");
  EXPECT_EQ(GetHivePath(TRegistryHive::LocalMachine), dir.Path() + "machine/HKLM.ini");

  ASSERT_TRUE(RegWriteString(TRegistryHive::CurrentUser, "Software\\Tavrin", "Path", "/usr/bin/tavrin"));
  ASSERT_TRUE(RegWriteString(TRegistryHive::LocalMachine, "Software\\Tavrin", "Path", "/machine"));
  std::string v;
  ASSERT_TRUE(RegReadString(TRegistryHive::CurrentUser, "Software\\Tavrin", "Path", v));
  EXPECT_EQ(v, "/usr/bin/tavrin");
  ASSERT_TRUE(RegReadString(TRegistryHive::LocalMachine, "Software\\Tavrin", "Path", v));
  EXPECT_EQ(v, "/machine");
  // The write reaches the file at once, as a Name=value line.
  EXPECT_NE(ReadFileText(dir.Path() + "home/.config/Tavrin/registry/HKCU.ini").find("Path=/usr/bin/tavrin"),
            std::string::npos);
  EXPECT_TRUE(RegDeleteKey(TRegistryHive::CurrentUser, "Software\\Tavrin"));
  EXPECT_FALSE(RegReadString(TRegistryHive::CurrentUser, "Software\\Tavrin", "Path", v));
  SetMachineHivePath("");
}

// An unreadable hive: readers leave it where it is (another process may be
// writing it); only a writer, under the hive's lock, keeps it aside.
TEST(RegistryStoreTest, ReadersNeverMoveAnUnreadableHiveAside) {
  TTestDir dir;
  std::string hive = GetHivePath(TRegistryHive::CurrentUser);
  ASSERT_TRUE(RegWriteString(TRegistryHive::CurrentUser, "Software\\Tavrin", "Path", "/x"));
  const char withNul[] = "[Software\\Tavrin]\nPath=\0/x\n";
  // Subtracting 1 drops only the literal's final terminator, so the embedded NUL byte reaches the
  // file and makes it unreadable.
  WriteFileText(hive, std::string(withNul, sizeof withNul - 1));
  std::string v;
  // Two reads in a row both fail, so neither one moved the file.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(RegReadString(TRegistryHive::CurrentUser, "Software\\Tavrin", "Path", v));
  EXPECT_TRUE(FileExists(hive));
  EXPECT_FALSE(FileExists(hive + ".bad"));
  // The writer keeps the damaged hive aside (that write fails) and starts a new one.
  EXPECT_FALSE(RegWriteString(TRegistryHive::CurrentUser, "Software\\Tavrin", "Path", "/y"));
  EXPECT_TRUE(FileExists(hive + ".bad"));
  // With the damaged file set aside as ".bad", the next write starts from an empty hive and
  // succeeds.
  ASSERT_TRUE(RegWriteString(TRegistryHive::CurrentUser, "Software\\Tavrin", "Path", "/y"));
  ASSERT_TRUE(RegReadString(TRegistryHive::CurrentUser, "Software\\Tavrin", "Path", v));
  EXPECT_EQ(v, "/y");
}

// Writers in several processes at once must not lose each other's values.
TEST(RegistryStoreTest, ConcurrentWritersKeepEveryValue) {
  TTestDir dir;
  constexpr int kProcesses = 4, kWrites = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kWrites; ++i)
        ok = RegWriteString(TRegistryHive::CurrentUser, "Software\\P" + std::to_string(p), "v" + std::to_string(i), "x") && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child exits with 0 only if all 25 of its writes succeeded.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  TRegistryStore s;
  // All 4 × 25 = 100 values must be in the final file. A writer that saved over another's work
  // would have dropped some of them.
  ASSERT_TRUE(s.LoadFromFile(GetHivePath(TRegistryHive::CurrentUser)));
  std::string v;
  for (int p = 0; p < kProcesses; ++p)
    for (int i = 0; i < kWrites; ++i)
      EXPECT_TRUE(s.ReadString("Software\\P" + std::to_string(p), "v" + std::to_string(i), v)) << p << " " << i;
}

}  // namespace
