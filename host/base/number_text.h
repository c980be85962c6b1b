// Doubles as text: the shortest form that reads back as the identical double,
// and the one parser used for every number simhost reads, with the rule most
// of those numbers must pass.
//
// Which formatter serves where, by what the text is for:
// - format_shortest, shortest_text: data a program reads back (the CSV
//   rows, the sweep's table, the HTML page's data, ngspice's commands), and
//   a value a message quotes from such data (a row's time, an FMU's start
//   value): the identical double, nan keeping its sign, to_chars' exponent.
// - message_number: a value a user gave or must give on the command line,
//   in a message or a note: the identical double again, written as a user
//   writes it ("1e-4", not "1e-04").
// - time_text: a time n x dt in a message, rounded to the time it stands for.
// - fixed_text: a figure compared across runs in the summary (a ratio, an
//   angle): a fixed number of decimals.
// - g_text: a figure a reader takes in at a glance, where a few significant
//   digits are all it means (plot titles and tics, a circuit's values in a
//   subtitle, a time in a progress note, a THD).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/shortest_double.h"

namespace simhost {

// A step, a duration, a component or a gain: above zero and finite (not NaN,
// not infinite).
inline bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

// Longest text that format_shortest writes: "-2.2250738585072014e-308".
inline constexpr std::size_t max_shortest_length = 24;

// Writes the shortest decimal text that parses back to exactly `value` (NaN
// as "nan" or "-nan", keeping its sign bit as the output rows do;
// infinities as "inf", "-inf"). `first` must have room for
// max_shortest_length characters. Returns the end of the text.
inline char* format_shortest(char* first, double value) {
#if SIMHOST_HAS_DOUBLE_TO_CHARS
    return std::to_chars(first, first + max_shortest_length, value).ptr;
#else
    return format_shortest_without_to_chars(first, value);
#endif
}

inline std::string shortest_text(double value) {
    char buffer[max_shortest_length];
    return std::string(buffer, format_shortest(buffer, value));
}

// A value in a message: the shortest text that reads back as `value`, its
// exponent without padding ("1e-4" as a user writes it, not "1e-04").
inline std::string message_number(double value) {
    std::string text = shortest_text(value);
    const std::size_t e = text.find('e');
    if (e != std::string::npos) {
        std::size_t digits = e + 1;
        if (digits < text.size() && (text[digits] == '-' || text[digits] == '+')) ++digits;
        if (text[e + 1] == '+') text.erase(e + 1, 1), --digits;
        while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
    }
    return text;
}

// `value` as printf's %.*g writes it, `digits` significant digits with the
// exponent padded to two ("12.3457", "1e-05", "1e+06"): the short figures
// of plot titles, tics and the time at which a run stopped.
inline std::string g_text(double value, int digits = 6) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

// A figure with `decimals` decimals (printf's %.*f) while that stays short,
// else g_text's exponent form with as many significant digits, so that no
// value prints hundreds of digits: the summary's ratios and angles.
inline std::string fixed_text(double value, int decimals) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e6) return g_text(value, decimals);
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A time n x dt in a message, to 12 significant digits in message_number's
// form: the double of step n (1.6025589999999998) reads as the time it
// stands for (1.602559).
inline std::string time_text(double t) {
    return message_number(std::strtod(g_text(t, 12).c_str(), nullptr));
}

// "1 row", "2 rows": a count with its noun, singular for one.
inline std::string count_of(long long n, std::string_view singular, std::string_view plural) {
    return std::to_string(n) + " " + std::string(n == 1 ? singular : plural);
}

// A whole number in decimal digits only (no sign, no spaces), nullopt past
// the int64 range.
inline std::optional<std::int64_t> parse_count(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

// Reading numbers is the command line's and the input file's, which a build
// without the library's double conversions (WebAssembly's) has not.
#if SIMHOST_HAS_DOUBLE_TO_CHARS
// Parses the whole of `text` as a decimal or scientific double, correctly
// rounded; "inf", "infinity" and "nan" in any case are accepted, a leading
// '+' too. Nothing else, not even surrounding spaces: nullopt then.
inline std::optional<double> parse_double(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Out of range (overflow or underflow) is reported as an error but the
    // text is a number: a value beyond the double range is refused, a tiny one
    // too, rather than silently becoming infinity or zero.
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

// Why parse_double refused `text`, as the end of a sentence that begins with
// the text: a number beyond the double range is still a number.
inline std::string why_not_a_double(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    double value = 0.0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (ec == std::errc::result_out_of_range && ptr == end && text.substr(0, 2) != "+-") {
        // from_chars leaves `value` as it was when out of range; the text
        // itself says which side: an exponent or leading zeros make a tiny
        // number, anything else a huge one.
        const std::size_t e = digits.find_first_of("eE");
        const bool tiny = e != std::string_view::npos
                              ? digits.substr(e + 1, 1) == "-"
                              : digits.find_first_not_of("0.") > digits.find('.');
        return tiny ? "is too small for a double (the smallest is 4.9e-324); write 0 for zero"
                    : "is out of range (a double reaches at most 1.8e308; write inf for "
                      "infinity)";
    }
    return "is not a number";
}
#endif

}  // namespace simhost
