// Where the update publisher's key comes from: the setting when it is set,
// else the shipped file only while its owner alone may change it; and the
// highest version seen, which only ever goes up.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "ServiceSettings.h"
#include "StorageManager.h"
#include "support/TestSupport.h"

namespace {

// The PEM text with real newline characters; every successful read is compared with it byte for
// byte.
const char kPem[] = "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAoSjpBcygE5J+c5HecodE2IOR4BwtpfrvAIe49wxe0fU=\n-----END PUBLIC KEY-----\n";

TEST(UpdateKeyTest, ProtectedFileOnlyWhenItsOwnerAloneMayWriteIt) {
  TTestDir dir;
  std::string folder = dir.Path() + "share/";
  ::mkdir(folder.c_str(), 0755);
  std::string key = folder + "update-public.pem";
  WriteFileText(key, kPem);
  const unsigned me = ::geteuid();
  struct TCase {
    const char* name;
    mode_t fileMode;
    mode_t folderMode;
    unsigned owner;  // the owner the reader insists on
    bool link;
    bool ok;
  };
  // Each row changes one condition from the first row. Only the first two rows expect success: a
  // file that group and others cannot write, in a folder that is not world-writable, owned by the
  // expected uid and not reached through a symbolic link.
  const TCase cases[] = {
      {"read-only file in a closed folder", 0444, 0755, me, false, true},
      {"owner-writable file", 0644, 0755, me, false, true},
      {"group-writable file", 0664, 0755, me, false, false},
      {"world-writable file", 0646, 0755, me, false, false},
      {"world-writable folder", 0444, 0777, me, false, false},
      {"another owner expected", 0444, 0755, me + 1, false, false},
      {"a link to the file", 0444, 0755, me, true, false},
  };
  for (const TCase& c : cases) {
    ::chmod(key.c_str(), c.fileMode);
    ::chmod(folder.c_str(), c.folderMode);
    std::string path = key;
    if (c.link) {
      path = folder + "link.pem";
      ::unlink(path.c_str());
      ASSERT_EQ(::symlink(key.c_str(), path.c_str()), 0);
    }
    std::string why;
    std::string text = ReadProtectedFile(path, c.owner, &why);
    EXPECT_EQ(text == kPem, c.ok) << c.name;
    // A refusal must both return an empty string and explain itself in why; a success leaves why
    // empty.
    EXPECT_EQ(why.empty(), c.ok) << c.name << ": " << why;
  }
  ::chmod(folder.c_str(), 0755);
  // A missing file reads as an empty string; the reason argument can be left out.
  EXPECT_EQ(ReadProtectedFile(folder + "missing.pem", me), "");
}

TEST(UpdateKeyTest, TheSettingOverridesTheShippedKey) {
  TTestDir dir;
  std::string keyFile = dir.Path() + "private-build.pem";
  WriteFileText(keyFile, kPem);
  EXPECT_EQ(ResolveUpdatePublicKey(keyFile), kPem);
  // A setting may hold the key on one line with literal backslash-n pairs. These become newlines
  // and the final newline is added, so the result equals kPem.
  std::string oneLine = "-----BEGIN PUBLIC KEY-----\\nMCowBQYDK2VwAyEAoSjpBcygE5J+c5HecodE2IOR4BwtpfrvAIe49wxe0fU=\\n"
                        "-----END PUBLIC KEY-----";
  EXPECT_EQ(ResolveUpdatePublicKey(oneLine), kPem);
  // Without the setting: the shipped file, named beside the program or in share/tavrin.
  std::string shipped = GetShippedUpdateKeyFileName();
  EXPECT_NE(shipped.find("update-public.pem"), std::string::npos);
  // An empty setting falls back to the shipped file, read with owner 0, so both sides are empty
  // when that file is absent or refused.
  EXPECT_EQ(ResolveUpdatePublicKey(""), ReadProtectedFile(shipped, 0));
}

TEST(UpdateKeyTest, HighestVersionSeenOnlyRises) {
  TTestDir dir;
  TStorageManager store(dir.Path() + "Tavrin.ini");
  EXPECT_EQ(store.GetHighestVersionSeen(), "");
  const std::pair<const char*, const char*> steps[] = {
      {"1.2.0.0", "1.2.0.0"}, {"1.10.0.0", "1.10.0.0"}, {"1.9.0.0", "1.10.0.0"}, {"<b>9</b>", "1.10.0.0"},
      {"2.0", "2.0"}};
  for (const auto& [seen, highest] : steps) {
    store.NoteVersionSeen(seen);
    EXPECT_EQ(store.GetHighestVersionSeen(), highest) << seen;
  }
  // A second store opened on the same file reads back what the first one wrote.
  TStorageManager again(dir.Path() + "Tavrin.ini");
  EXPECT_EQ(again.GetHighestVersionSeen(), "2.0") << "kept in the file";
}

}  // namespace
