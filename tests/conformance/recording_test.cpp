// The recording format and the comparison that names the first difference.

#include "recording.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace invctl::conformance {
namespace {

// Bits written out by hand: 1.0 is 3ff0..., -0.0 is 8000..., 0.5 is
// 3fe0..., 2.0 is 4000..., 50.0 is 4049 0000 0000 0000 (1.5625 * 2^5).
TEST(Recording, WritesEveryArgumentAndOutputAsItsBits) {
    const Call call{1.0, -0.0, {0.5, 2.0, -1.0, 0.0, 50.0}};
    const Outputs out{-0.0, 1.0, 2.0, 0.5, 1.0, 50.0};
    EXPECT_EQ(recording_line("some_run", 7, call, out),
              "some_run 7 3ff0000000000000 8000000000000000 "
              "3fe0000000000000 4000000000000000 bff0000000000000 0000000000000000 "
              "4049000000000000 "
              "8000000000000000 3ff0000000000000 4000000000000000 3fe0000000000000 "
              "3ff0000000000000 4049000000000000");
}

std::string recording_of(const std::vector<Outputs>& outputs) {
    std::string text(kRecordingHeader);
    text += '\n';
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        text += recording_line("run", k + 1, Call{1.0, 1e-6, {}}, outputs[k]) + '\n';
    }
    return text;
}

Comparison compare(const std::string& reference, const std::string& actual) {
    std::istringstream expected_stream(reference);
    std::istringstream actual_stream(actual);
    return compare_recordings(expected_stream, actual_stream);
}

TEST(Recording, IdenticalRecordingsHaveNoDifference) {
    const std::string text = recording_of({{}, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}});
    const Comparison comparison = compare(text, text);
    EXPECT_FALSE(comparison.first.has_value());
    EXPECT_EQ(comparison.lines, 2u);
    EXPECT_EQ(comparison.differing_lines, 0u);
}

// The first difference found: in call `call` (line call + 1, after the
// header), its field and both bits, and how many lines differ in all.
void expect_first_difference(const Comparison& comparison, const std::string& call,
                             const std::string& field, const std::string& reference_bits,
                             const std::string& actual_bits, std::size_t differing_lines) {
    ASSERT_TRUE(comparison.first.has_value());
    EXPECT_EQ(comparison.first->scenario, "run");
    EXPECT_EQ(comparison.first->call, call);
    EXPECT_EQ(comparison.first->line, std::stoul(call) + 1);
    EXPECT_EQ(comparison.first->field, field);
    EXPECT_EQ(comparison.first->reference_bits, reference_bits);
    EXPECT_EQ(comparison.first->actual_bits, actual_bits);
    EXPECT_EQ(comparison.differing_lines, differing_lines);
}

// A sign of zero or the last bit of a value is a difference like any other.
TEST(Recording, NamesTheFirstDifferingCallAndOutput) {
    const double one_ulp_above_half = 0.5 + std::numeric_limits<double>::epsilon() / 2.0;
    const std::string reference = recording_of({{}, {}, {0.0, 0.0, 0.5}, {1.0}});
    const std::string actual = recording_of({{}, {}, {0.0, -0.0, one_ulp_above_half}, {2.0}});
    const Comparison comparison = compare(reference, actual);
    expect_first_difference(comparison, "3", "out[1]", "0000000000000000", "8000000000000000", 2);
    EXPECT_EQ(comparison.lines, 4u);
}

// 0 * inf is the NaN fff8000000000000 on x86 and 7ff8000000000000 on ARM:
// a NaN against any NaN is no difference, a NaN against a number (or an
// infinity, exponent all ones with a zero fraction) is one.
TEST(Recording, ANaNMatchesAnyNaNAndNothingElse) {
    const double x86_nan = std::bit_cast<double>(std::uint64_t{0xfff8000000000000u});
    const double arm_nan = std::bit_cast<double>(std::uint64_t{0x7ff8000000000000u});
    const double other_payload = std::bit_cast<double>(std::uint64_t{0x7ff0000000000001u});
    const double infinity = std::numeric_limits<double>::infinity();
    const std::string reference = recording_of({{x86_nan, x86_nan, 1.0}, {x86_nan}, {x86_nan}});
    const std::string arm = recording_of({{arm_nan, other_payload, 1.0}, {arm_nan}, {arm_nan}});
    const Comparison same = compare(reference, arm);
    EXPECT_FALSE(same.first.has_value());
    EXPECT_EQ(same.differing_lines, 0u);

    const std::string numbers = recording_of({{x86_nan, x86_nan, 1.0}, {infinity}, {0.0}});
    expect_first_difference(compare(reference, numbers), "2", "out[0]", "fff8000000000000",
                            "7ff0000000000000", 2);
}

TEST(Recording, AShorterRecordingDiffersWhereItEnds) {
    const Comparison comparison = compare(recording_of({{}, {}, {}}), recording_of({{}, {}}));
    ASSERT_TRUE(comparison.first.has_value());
    EXPECT_EQ(comparison.first->call, "3");
    EXPECT_EQ(comparison.first->field, "end of recording");
    EXPECT_EQ(comparison.differing_lines, 1u);
}

// FNV-1a of the eight bytes of 1.0 (00 .. 00 f0 3f, low byte first) from
// the offset basis cbf29ce484222325 and the prime 100000001b3, computed
// apart from this code (eight xor-and-multiply rounds in a Python shell):
// the same through either entry; NaNs of any payload or sign are one value
// to add_any_nan_as_one and distinct ones to add.
TEST(Fingerprint, IsFnv1aOfTheBitsWithNaNsMergedOnlyWhenAsked) {
    Fingerprint plain;
    Fingerprint merged;
    plain.add(1.0);
    merged.add_any_nan_as_one(1.0);
    EXPECT_EQ(plain.value(), 0xaab1693229ba1db8u);
    EXPECT_EQ(merged.value(), plain.value());

    const double quiet = std::bit_cast<double>(std::uint64_t{0x7ff8000000000000u});
    const double negative_payload = std::bit_cast<double>(std::uint64_t{0xfff8000000000123u});
    Fingerprint quiet_plain, other_plain, quiet_merged, other_merged;
    quiet_plain.add(quiet);
    other_plain.add(negative_payload);
    quiet_merged.add_any_nan_as_one(quiet);
    other_merged.add_any_nan_as_one(negative_payload);
    EXPECT_NE(quiet_plain.value(), other_plain.value());
    EXPECT_EQ(quiet_merged.value(), other_merged.value());
    EXPECT_EQ(quiet_merged.value(), quiet_plain.value());
}

TEST(Recording, DescribesBitsWithTheirValue) {
    EXPECT_EQ(describe_bits("3ff8000000000000"), "3ff8000000000000 (1.5)");
    EXPECT_EQ(describe_bits("(missing)"), "(missing)");
}

}  // namespace
}  // namespace invctl::conformance
