// A saved FMU state: what it holds, and its serialised byte format, which
// both versions' FMUs write and read alike on every platform.
#pragma once

#include <cstddef>
#include <cstdint>

#include "life_cycle.h"
#include "variables.h"

namespace invctl::fmu {

// What a saved FMU state holds: the whole instance but its name and logger.
struct Snapshot {
    Data data{};
    Phase phase = Phase::instantiated;
    bool stepped = false;  // a doStep has run, at last_t
    double last_t = 0.0;
    double time = 0.0;  // the communication point: start time, then t + h
};

// The bytes a snapshot serialises to.
std::size_t serialized_size();

// Writes `snapshot` into serialized_size() bytes at `bytes`.
void serialize(const Snapshot& snapshot, std::uint8_t* bytes);

// Why bytes were not taken as a saved state, in words.
struct Refusal {
    char message[160];
};

// Reads `size` bytes into `snapshot`: true when they are a whole saved state
// of this FMU holding values the controller can hold; else false with
// `why` said, and `snapshot` untouched.
bool deserialize(const std::uint8_t* bytes, std::size_t size, Snapshot& snapshot, Refusal& why);

}  // namespace invctl::fmu
