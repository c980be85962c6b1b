// The shortest text of a double without std::to_chars (the WebAssembly
// build's), against the texts worked out from to_chars's rule and against
// to_chars itself over many doubles: subnormals, powers of ten, whole
// numbers, the points where fixed and scientific notation change places,
// and random bit patterns.
#include "base/shortest_double.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace simhost {
namespace {

std::string without_to_chars(double value) {
    char text[32];
    return std::string(text, format_shortest_without_to_chars(text, value));
}

std::string by_to_chars(double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// Each text from the rule: the fewest significant digits that read back,
// fixed or scientific (exponent of two digits or more), whichever is
// shorter, fixed on a tie, and a whole number in fixed with its exact
// digits.
TEST(ShortestWithoutToChars, WritesTheTextsOfToCharssRule) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {nan, "nan"},
        {-nan, "-nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},    // 0.3 reads back as another double
        {10 * 1e-6, "9.999999999999999e-06"},  // 16 digits: 1e-05 is another double
        {50.0, "50"},
        {-311.0, "-311"},
        {5e-324, "5e-324"},  // the least subnormal, 4.94e-324, in one digit
        {2.2250738585072014e-308, "2.2250738585072014e-308"},  // the least normal
        {1.7976931348623157e308, "1.7976931348623157e+308"},   // the greatest
        {0.001, "0.001"},                                      // five characters either way: fixed
        {0.0001, "1e-04"},                                     // "0.0001" is six
        {0.00015, "0.00015"},                                  // seven either way
        {1.5e-7, "1.5e-07"},                                   // "0.00000015" is ten
        {123456.0, "123456"},                                  // "1.23456e+05" is eleven
        {1e15, "1e+15"},                                       // sixteen digits in fixed
        {1e5, "1e+05"},                                        // "100000" is six
        {1152921504606846976.0, "1152921504606846976"},        // 2^60 exactly, not ...847000
        {123456789012345683968.0, "123456789012345683968"},    // 21 against 22
        {1e23, "1e+23"},  // the double nearest 1e23, 99999999999999991611392
    };
    for (const auto& c : cases) EXPECT_EQ(without_to_chars(c.value), c.text) << c.text;
}

// Doubles from every corner, each written as to_chars writes it.
TEST(ShortestWithoutToChars, WritesWhatToCharsWritesForManyDoubles) {
#if !SIMHOST_HAS_DOUBLE_TO_CHARS
    GTEST_SKIP() << "this standard library has no to_chars for double to compare with";
#elif defined(_WIN32)
    // The fallback stands on an exactly rounded strtod, which glibc's and
    // wasi-libc's are and the Windows runtime's is not (a 16-digit text of a
    // double that needs 17 reads back as it); Windows has to_chars anyway.
    GTEST_SKIP() << "the Windows C runtime's strtod is not exactly rounded";
#endif
    std::vector<double> values;
    const auto around = [&values](double x) {
        values.push_back(x);
        values.push_back(std::nextafter(x, 0.0));
        values.push_back(std::nextafter(x, std::numeric_limits<double>::infinity()));
    };
    // Every power of ten in range, and the switch points of notation
    // between them: 1, 1.5 and 9.99... times each.
    for (int e = -324; e <= 308; ++e) {
        const double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
        around(p);
        around(1.5 * p);
        around(std::strtod(("9.999999999999999e" + std::to_string(e)).c_str(), nullptr));
    }
    // Powers of two and their neighbours: whole numbers to 2^64 and far
    // beyond, and fractions down into the subnormals.
    for (int e = -1074; e <= 1023; ++e) around(std::ldexp(1.0, e));
    std::mt19937_64 random(20270103);
    // Subnormals: any mantissa under the least exponent.
    for (int k = 0; k < 20000; ++k) {
        values.push_back(std::bit_cast<double>(random() & ((std::uint64_t{1} << 52) - 1)));
    }
    // Whole numbers of every size up to 2^63.
    for (int k = 0; k < 50000; ++k) {
        values.push_back(
            static_cast<double>(static_cast<std::int64_t>(random() >> (random() % 64))));
    }
    // Any bit pattern: every exponent, NaNs with their signs among them.
    for (int k = 0; k < 300000; ++k) values.push_back(std::bit_cast<double>(random()));

    int mismatches = 0;
    for (const double v : values) {
        const std::string expected = by_to_chars(v);
        const std::string got = without_to_chars(v);
        if (got != expected && ++mismatches <= 10) {
            ADD_FAILURE() << "bits " << std::bit_cast<std::uint64_t>(v) << ": to_chars writes "
                          << expected << ", the fallback " << got;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace simhost
