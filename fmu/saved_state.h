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
    double time = 0.0;  // the communication point: start time, then t + h
    // The controller's own clock: call n is made at origin + n * dt, n the
    // calls made so far, computed and never added up, so that it runs at the
    // library's times whatever the rounding of a master's points. origin is
    // the start time.
    double origin = 0.0;
    std::uint64_t calls = 0;
};

// The time of the controller's next call, which is the communication point
// a master's next doStep is to start from.
// n as a double, exactly (as static_cast would give it) below 2^53, built
// from 16-bit pieces that convert as int32: on 32-bit x86 a conversion of a
// 64-bit or an unsigned integer runs on the x87 unit, which the FMU's code
// never uses (a host may have changed its precision).
constexpr double count_as_double(std::uint64_t n) {
    double d = 0.0;
    for (int shift = 48; shift >= 0; shift -= 16) {
        d = d * 65536.0 + static_cast<double>(static_cast<std::int32_t>((n >> shift) & 0xffffu));
    }
    return d;
}
static_assert(count_as_double(0) == 0.0 && count_as_double(1) == 1.0 &&
              count_as_double(4294967297u) == 4294967297.0 &&
              count_as_double((std::uint64_t{1} << 53) - 1) == 9007199254740991.0);

inline double controller_time(const Snapshot& s) {
    return s.origin + count_as_double(s.calls) * s.data.dt;
}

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
