// The entry that libFuzzer drives, also called by the plain corpus replayer.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs one input; aborts the process when the block breaks an invariant.
// Always returns 0, as libFuzzer expects.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
