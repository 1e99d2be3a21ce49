// libFuzzer entry: the target named by TAVRIN_FUZZ_TARGET.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzTargets.h"

namespace {
// Read once at start-up; every later input goes to this target.
std::string gTarget;
}

// An empty run checks the name before fuzzing; an unknown or unset name exits with status 2 and
// lists every target.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* name = std::getenv("TAVRIN_FUZZ_TARGET");
  gTarget = name ? name : "";
  uint8_t none = 0;
  if (!RunFuzzTarget(gTarget, &none, 0)) {
    std::fprintf(stderr, "set TAVRIN_FUZZ_TARGET to one of: %s\n", FuzzTargetNames());
    std::exit(2);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunFuzzTarget(gTarget, data, size);
  return 0;
}
