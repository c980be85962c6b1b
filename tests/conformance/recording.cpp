/*
 * Writes the block's calls as text lines holding the exact bits of each double, compares two such
 * recordings, and hashes doubles into a fingerprint. A comparison walks both streams line by line,
 * falls back from whole-line text to single fields, and keeps a count of differing lines with
 * details of the first. Reader and writer share one layout: fields separated by spaces, doubles as
 * 16 hex digits.
 */
#include "recording.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <istream>
#include <optional>
#include <sstream>
#include <vector>

namespace invctl::conformance {
namespace {

// Emits the highest four bits first and keeps leading zeros, so 1.0 becomes 3ff0000000000000.
// bits_of accepts no other width.
void append_bits(std::string& line, double value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    line.push_back(' ');
    for (int shift = 60; shift >= 0; shift -= 4) {
        line.push_back(kDigits[(bits >> shift) & 0xFu]);
    }
}

// Splits at whitespace, so a scenario name containing a space would shift every later field away
// from its name in field_name.
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) fields.push_back(word);
    return fields;
}

// The names follow the order in which recording_line writes. Past the table the number counts from
// 1: index 15 gives "field 16".
std::string field_name(std::size_t index) {
    static const char* const kNames[] = {"scenario", "call",   "t",      "dt",     "in[0]",
                                         "in[1]",    "in[2]",  "in[3]",  "in[4]",  "out[0]",
                                         "out[1]",   "out[2]", "out[3]", "out[4]", "out[5]"};
    return index < std::size(kNames) ? kNames[index] : "field " + std::to_string(index + 1);
}

// The bits of a recorded double, or nullopt for a field that is none.
std::optional<std::uint64_t> bits_of(const std::string& hex) {
    std::uint64_t bits = 0;
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
    // from_chars stops at the first character that is not a hex digit, hence the test of end. The
    // length test keeps a short call number such as 10 from passing as a double.
    if (error != std::errc{} || end != hex.data() + hex.size() || hex.size() != 16) {
        return std::nullopt;
    }
    return bits;
}

// All exponent bits set and a nonzero fraction. An infinity has a zero fraction, so it must still
// match exactly.
bool is_nan_bits(std::uint64_t bits) {
    return (bits & 0x7ff0000000000000u) == 0x7ff0000000000000u && (bits & 0x000fffffffffffffu) != 0;
}

// The same text, or both the bits of a NaN: a NaN's sign and payload are
// not the block's to promise (the contract in CHANGELOG.md).
bool same_field(const std::string& reference, const std::string& actual) {
    if (reference == actual) return true;
    const std::optional<std::uint64_t> expected = bits_of(reference);
    const std::optional<std::uint64_t> got = bits_of(actual);
    return expected && got && is_nan_bits(*expected) && is_nan_bits(*got);
}

// Equal text is settled without splitting; otherwise one NaN with another payload must not make
// the line differ. Zeros of opposite sign do differ.
bool same_line(const std::string& reference, const std::string& actual) {
    if (reference == actual) return true;
    const std::vector<std::string> expected = fields_of(reference);
    const std::vector<std::string> got = fields_of(actual);
    if (expected.size() != got.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!same_field(expected[i], got[i])) return false;
    }
    return true;
}

Difference first_field_difference(std::size_t line_number, const std::string& reference,
                                  const std::string& actual) {
    const std::vector<std::string> expected = fields_of(reference);
    const std::vector<std::string> got = fields_of(actual);
    Difference difference{line_number,
                          expected.size() > 0 ? expected[0] : "?",
                          expected.size() > 1 ? expected[1] : "?",
                          "",
                          "",
                          ""};
    // Runs to the longer line, so a field that only one side has is reported against "(missing)".
    for (std::size_t i = 0; i < std::max(expected.size(), got.size()); ++i) {
        const std::string e = i < expected.size() ? expected[i] : "(missing)";
        const std::string g = i < got.size() ? got[i] : "(missing)";
        if (!same_field(e, g)) {
            difference.field = field_name(i);
            difference.reference_bits = e;
            difference.actual_bits = g;
            break;
        }
    }
    return difference;
}

}  // namespace

std::string recording_line(std::string_view scenario, std::size_t call, const Call& c,
                           const Outputs& out) {
    std::string line(scenario);
    line.push_back(' ');
    line += std::to_string(call);
    append_bits(line, c.t);
    append_bits(line, c.dt);
    for (const double value : c.in) append_bits(line, value);
    for (const double value : out) append_bits(line, value);
    return line;
}

// Takes the bytes from the lowest up by shifting, so the result does not depend on the machine's
// byte order. It does depend on the order of the added values.
void Fingerprint::add(double value) {
    std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    for (int byte = 0; byte < 8; ++byte) {
        hash_ ^= bits & 0xFFu;
        hash_ *= 0x100000001b3u;
        bits >>= 8;
    }
}

// Only a NaN is unequal to itself. Each is replaced by one fixed pattern, so its sign and payload
// leave the hash unchanged.
void Fingerprint::add_any_nan_as_one(double value) {
    add(value != value ? std::bit_cast<double>(std::uint64_t{0x7ff8000000000000u}) : value);
}

Comparison compare_recordings(std::istream& reference, std::istream& actual) {
    Comparison result;
    std::string expected_line;
    std::string actual_line;
    std::size_t line_number = 0;
    for (;;) {
        // Both streams are read in every round, even after one has ended, so line k is always held
        // against line k.
        const bool have_expected = static_cast<bool>(std::getline(reference, expected_line));
        const bool have_actual = static_cast<bool>(std::getline(actual, actual_line));
        if (!have_expected && !have_actual) break;
        ++line_number;
        const bool is_header = line_number == 1;
        // Counts the reference's lines without its header. With a header and 3 lines against a
        // header and 2, lines grows by 3 and differing_lines by 1.
        if (have_expected && !is_header) ++result.lines;
        if (have_expected && have_actual &&
            (is_header ? expected_line == actual_line : same_line(expected_line, actual_line))) {
            continue;
        }
        ++result.differing_lines;
        // Later differences are only counted; the details stay those of the first.
        if (result.first) continue;
        if (have_expected && have_actual) {
            result.first = first_field_difference(line_number, expected_line, actual_line);
        } else {
            const std::vector<std::string> fields =
                fields_of(have_expected ? expected_line : actual_line);
            result.first = Difference{line_number,
                                      fields.size() > 0 ? fields[0] : "?",
                                      fields.size() > 1 ? fields[1] : "?",
                                      "end of recording",
                                      have_expected ? "(line present)" : "(ended)",
                                      have_actual ? "(line present)" : "(ended)"};
        }
    }
    return result;
}

// Text that is not a double's 16 digits, such as "(missing)", comes back unchanged. Seventeen
// significant digits are enough to tell any two finite doubles apart.
std::string describe_bits(const std::string& hex) {
    const std::optional<std::uint64_t> bits = bits_of(hex);
    if (!bits) return hex;
    char value[40];
    std::snprintf(value, sizeof value, "%.17g", std::bit_cast<double>(*bits));
    return hex + " (" + value + ")";
}

}  // namespace invctl::conformance
