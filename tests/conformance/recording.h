// The recording of a scenario run: one text line per call holding the bits
// of its arguments and of its outputs, so that recordings made on different
// platforms compare as text and a difference can be named exactly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "scenarios.h"

namespace invctl::conformance {

using Outputs = std::array<double, 6>;

// First line of every recording; names the fields of the lines after it.
inline constexpr std::string_view kRecordingHeader =
    "# invctl conformance recording, IEEE-754 bits in hex: "
    "scenario call t dt in[0] in[1] in[2] in[3] in[4] out[0] out[1] out[2] out[3] out[4] out[5]";

// "<scenario> <call> <t> <dt> <in[0]>..<in[4]> <out[0]>..<out[5]>", each
// double as its 16 hex digits. `call` counts from 1 within the scenario.
std::string recording_line(std::string_view scenario, std::size_t call, const Call& c,
                           const Outputs& out);

// A 64-bit FNV-1a fingerprint over the bits of doubles: per scenario, of its
// inputs and of its outputs, the committed reference every platform's build
// is checked against. The recordings name the call that differs.
class Fingerprint {
  public:
    void add(double value);
    // As add(), with every NaN taken as the one quiet NaN 7ff8000000000000:
    // blind to the payload and sign a NaN carries, which IEEE-754 leaves to
    // the order of the operands and compilers order differently.
    void add_any_nan_as_one(double value);
    std::uint64_t value() const { return hash_; }

  private:
    std::uint64_t hash_ = 0xcbf29ce484222325u;
};

struct Difference {
    std::size_t line;      // line number in the recordings, from 1
    std::string scenario;  // as in the reference line
    std::string call;
    std::string field;  // "out[2]", "dt", ...; "end of recording" if one is shorter
    std::string reference_bits;
    std::string actual_bits;
};

struct Comparison {
    std::size_t lines = 0;            // call lines in the reference
    std::size_t differing_lines = 0;  // lines that differ, or are missing in either
    std::optional<Difference> first;
};

// Compares a recording with the reference recording of another platform,
// field by field: two NaNs are the same whatever their signs and payloads,
// every other field must have the same bits.
Comparison compare_recordings(std::istream& reference, std::istream& actual);

// "3fb999999999999a (0.10000000000000001)" for the bits of a recorded double.
std::string describe_bits(const std::string& hex);

}  // namespace invctl::conformance
