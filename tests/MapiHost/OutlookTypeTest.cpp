/*
 * Checks that OutlookTypeOfFile reads an executable's header and maps it to the type numbers the
 * cases list, with 0 for unknown, short, plain-text or missing files. Also checks that
 * GetOutlookTypeFromRegistry applies this to the path stored in the App Paths entry. Small helpers
 * build PE and ELF headers with just the bytes the reader looks at.
 */
#include "OutlookType.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "RegistryStore.h"
#include "support/TestSupport.h"

namespace {

// Builds the smallest PE image the reader needs: MZ, a little-endian offset at 0x3C pointing to
// the PE signature, and the machine field right after it. With the default offset 0x80 the image
// is 152 bytes.
std::string PeImage(uint16_t machine, uint32_t newHeader = 0x80) {
  std::string image(newHeader + 24, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  for (int i = 0; i < 4; ++i) image[0x3C + i] = static_cast<char>((newHeader >> (8 * i)) & 0xFF);
  image.replace(newHeader, 4, std::string("PE\0\0", 4));
  image[newHeader + 4] = static_cast<char>(machine & 0xFF);
  image[newHeader + 5] = static_cast<char>(machine >> 8);
  return image;
}

// A 64-byte ELF header with the class at byte 4, the byte order at byte 5 (1 little-endian,
// otherwise big-endian) and the machine at bytes 18 and 19 in that order.
std::string ElfImage(uint8_t elfClass, uint8_t byteOrder, uint16_t machine) {
  std::string image(64, '\0');
  image.replace(0, 4, "\x7F" "ELF");
  image[4] = static_cast<char>(elfClass);
  image[5] = static_cast<char>(byteOrder);
  if (byteOrder == 1) {
    image[18] = static_cast<char>(machine & 0xFF);
    image[19] = static_cast<char>(machine >> 8);
  } else {
    image[18] = static_cast<char>(machine >> 8);
    image[19] = static_cast<char>(machine & 0xFF);
  }
  return image;
}

TEST(OutlookTypeTest, TheFileHeaderGivesTheType) {
  TTestDir dir;
  struct TCase {
    const char* name;
    std::string bytes;
    int type;
  } cases[] = {
      {"x86.exe", PeImage(0x014C), 1},
      {"ia64.exe", PeImage(0x0200), 2},
      {"x64.exe", PeImage(0x8664), 3},
      {"arm.exe", PeImage(0xAA64), 0},
      {"far.exe", PeImage(0x8664, 0x400), 3},
      {"cut.exe", PeImage(0x8664).substr(0, 0x82), 0},
      {"elf32", ElfImage(1, 1, 3), 1},
      {"elf64", ElfImage(2, 1, 62), 3},
      {"elf-ia64", ElfImage(2, 1, 50), 2},
      {"elf-arm64", ElfImage(2, 1, 183), 3},
      {"elf-arm32-be", ElfImage(1, 2, 40), 1},
      {"text", std::string(100, 'x'), 0},
      {"short", "MZ", 0},
  };
  // far.exe shows that the header offset is followed, not assumed. cut.exe stops two bytes into
  // the signature, before the machine field, and gives 0.
  for (const TCase& c : cases) {
    WriteFileText(dir.Path() + c.name, c.bytes);
    EXPECT_EQ(OutlookTypeOfFile(dir.Path() + c.name), c.type) << c.name;
  }
  EXPECT_EQ(OutlookTypeOfFile(dir.Path() + "missing"), 0);
  // The running test binary is typed by its own pointer size.
  EXPECT_EQ(OutlookTypeOfFile("/proc/self/exe"), sizeof(void*) == 8 ? 3 : 1);
}

TEST(OutlookTypeTest, TheAppPathsEntryNamesTheProgram) {
  TTestDir dir;
  ::setenv("TAVRIN_MACHINE_REGISTRY", (dir.Path() + "HKLM.ini").c_str(), 1);
  // TAVRIN_MACHINE_REGISTRY points the machine hive at an ini file in the test directory, so the
  // App Paths key starts out absent.
  EXPECT_EQ(GetOutlookTypeFromRegistry(), 0);  // no key
  WriteFileText(dir.Path() + "outlook.exe", PeImage(0x8664));
  ASSERT_TRUE(RegWriteString(TRegistryHive::LocalMachine, kOutlookAppPathKey, "", dir.Path() + "outlook.exe"));
  EXPECT_EQ(GetOutlookTypeFromRegistry(), 3);
  ASSERT_TRUE(RegWriteString(TRegistryHive::LocalMachine, kOutlookAppPathKey, "", dir.Path() + std::string(300, 'a')));
  EXPECT_EQ(GetOutlookTypeFromRegistry(), 0);  // longer than the value buffer
  ::unsetenv("TAVRIN_MACHINE_REGISTRY");
}

}  // namespace
