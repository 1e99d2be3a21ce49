// Replays a fuzz target's corpus (every file of the given folders) through the
// target, in the normal build and its sanitizer build.
// Usage: tavrin-fuzz-replay TARGET DIR...
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzTargets.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: tavrin-fuzz-replay TARGET DIR...\ntargets: %s\n", FuzzTargetNames());
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (int i = 2; i < argc; ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no inputs in the corpus\n");
    return 1;
  }
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!RunFuzzTarget(argv[1], reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
      std::fprintf(stderr, "unknown target %s; targets: %s\n", argv[1], FuzzTargetNames());
      return 2;
    }
  }
  std::printf("%s: %zu inputs replayed\n", argv[1], files.size());
  return 0;
}
