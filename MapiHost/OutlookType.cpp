/*
 * Finds the machine type of the program file named by the machine's App Paths value by reading its
 * executable header. PE and ELF machine codes map to the type numbers 1 to 3, and anything
 * unrecognised maps to 0.
 */
#include "OutlookType.h"

#include <cstdint>
#include <cstring>
#include <fstream>

#include "RegistryStore.h"

namespace {

constexpr size_t kMaxAppPath = 256;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

int PeType(std::ifstream& in, const unsigned char* dos) {
  // Offset 0x3C of the DOS header holds the file offset of the PE signature. The four signature
  // bytes are skipped so that the first header field read is the machine.
  uint32_t newHeader = Le32(dos + 0x3C);
  unsigned char header[20];
  in.clear();
  in.seekg(static_cast<std::streamoff>(newHeader) + 4);
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  switch (Le16(header)) {
    case 0x014C: return 1;
    case 0x0200: return 2;
    case 0x8664: return 3;
    default: return 0;
  }
}

int ElfType(const unsigned char* ident) {
  // e_machine sits at 18 in both classes, in the file's byte order.
  uint16_t machine = ident[5] == 2 ? static_cast<uint16_t>((ident[18] << 8) | ident[19]) : Le16(ident + 18);
  switch (machine) {
    case 3: return 1;    // i386
    case 50: return 2;   // IA-64
    case 62: return 3;   // x86-64
  }
  // For other ELF machines the class byte decides: a 32-bit class gives 1 and a 64-bit class gives
  // 3.
  return ident[4] == 1 ? 1 : ident[4] == 2 ? 3 : 0;
}

}  // namespace

int OutlookTypeOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0;
  unsigned char head[64];
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return 0;
  if (head[0] == 'M' && head[1] == 'Z') return PeType(in, head);
  if (std::memcmp(head, "\x7F" "ELF", 4) == 0) return ElfType(head);
  return 0;
}

int GetOutlookTypeFromRegistry() {
  std::string path;
  if (!RegReadString(TRegistryHive::LocalMachine, kOutlookAppPathKey, "", path)) return 0;
  // A path of 256 bytes or more gives 0 without opening any file.
  if (path.empty() || path.size() >= kMaxAppPath) return 0;
  return OutlookTypeOfFile(path);
}
