// Readers of outside input fed arbitrary bytes: one function per reader. The
// libFuzzer program and the corpus replay of the normal build share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Runs target `name` on one input; false for an unknown name.
bool RunFuzzTarget(const std::string& name, const uint8_t* data, size_t size);
// Every target's name, space separated.
const char* FuzzTargetNames();
// Where targets that read files write their inputs (created on first use,
// removed at exit).
const std::string& FuzzScratchDir();
