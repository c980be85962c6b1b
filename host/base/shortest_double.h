// The shortest text of a double without std::to_chars, for a standard
// library whose floating-point <charconv> is not whole: the very text
// to_chars(first, last, value) writes, from the C library's printf and
// strtod alone, which must round exactly (glibc's and wasi-libc's do; the
// Windows runtime's strtod does not, and its library has to_chars). libc++
// 14 (WebAssembly's) has to_chars for double but no from_chars, and says so
// by leaving __cpp_lib_to_chars unset; its to_chars would bring Ryu's
// tables, about 80 KB, into the design page's module, which writes text
// only when a run is exported.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Whether the standard library converts doubles both ways itself
// (libstdc++ 11 and later, MSVC's).
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
#  define SIMHOST_HAS_DOUBLE_TO_CHARS 1
#else
#  define SIMHOST_HAS_DOUBLE_TO_CHARS 0
#endif

namespace simhost {

// Writes what to_chars writes for `value`: the fewest significant digits
// that read back as `value`, in fixed or scientific notation, whichever is
// shorter (fixed on a tie), a whole number in fixed notation with all its
// exact digits; NaN as "nan" or "-nan", infinities as "inf" or "-inf". At
// most 24 characters. Returns the end of the text.
inline char* format_shortest_without_to_chars(char* first, double value) {
    char* p = first;
    if (std::signbit(value)) *p++ = '-';
    const auto copy = [&p](const char* text) {
        const std::size_t n = std::strlen(text);
        std::memcpy(p, text, n);
        return p + n;
    };
    if (std::isnan(value)) return copy("nan");
    const double magnitude = std::fabs(value);
    if (std::isinf(magnitude)) return copy("inf");
    if (magnitude == 0.0) return copy("0");

    // The fewest significant digits that read back exactly, and of those
    // the nearest to the value, as to_chars picks them. printf's %.*e rounds
    // the exact binary value, so its text is the nearest; where that does
    // not read back, the next text up may still do, at a power of two, whose
    // lower neighbour is half as far as its upper one. When a precision has
    // a text that reads back, every greater one has, so the least is found
    // by bisection; 17 digits always do.
    char digits[20];
    int count = 0;
    int exponent = 0;
    const auto round_trips = [&](int precision) {
        char text[32];
        std::snprintf(text, sizeof text, "%.*e", precision, magnitude);
        count = 0;
        const char* s = text;
        for (; *s != 'e'; ++s) {
            if (*s != '.') digits[count++] = *s;
        }
        exponent = std::atoi(s + 1);
        const auto reads_back = [&] {
            char candidate[32];
            std::snprintf(candidate, sizeof candidate, "%c.%.*se%d", digits[0], count - 1,
                          digits + 1, exponent);
            const double read = std::strtod(candidate, nullptr);
            return read == magnitude ? 0 : read < magnitude ? -1 : 1;
        };
        const int side = reads_back();
        if (side >= 0) return side == 0;
        // One unit up in the last digit, carrying: 9.99 becomes 10.0, which
        // is 1.00 with the exponent one up.
        int k = count - 1;
        while (k >= 0 && digits[k] == '9') digits[k--] = '0';
        if (k >= 0) {
            ++digits[k];
        } else {
            digits[0] = '1';
            ++exponent;
        }
        return reads_back() == 0;
    };
    int low = 0;    // below it no text reads back
    int high = 16;  // a text reads back
    while (low < high) {
        const int middle = (low + high) / 2;
        if (round_trips(middle)) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    round_trips(high);
    while (count > 1 && digits[count - 1] == '0') --count;

    // Scientific: d[.ddd]e+XX, the exponent of at least two digits.
    char sci[32];
    int sci_length = 0;
    sci[sci_length++] = digits[0];
    if (count > 1) {
        sci[sci_length++] = '.';
        for (int k = 1; k < count; ++k) sci[sci_length++] = digits[k];
    }
    sci_length += std::snprintf(sci + sci_length, sizeof sci - static_cast<std::size_t>(sci_length),
                                "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    // Fixed: as long as the whole number's digits, or the digits after
    // "0.000" or with a point among them.
    const int fixed_length = exponent >= count - 1 ? exponent + 1
                             : exponent >= 0       ? count + 1
                                                   : count + 1 - exponent;
    if (sci_length < fixed_length) {
        std::memcpy(p, sci, static_cast<std::size_t>(sci_length));
        return p + sci_length;
    }
    if (exponent >= count - 1) {
        // A whole number: every digit of its exact value, as to_chars does.
        char whole[32];
        std::snprintf(whole, sizeof whole, "%.0f", magnitude);
        return copy(whole);
    }
    if (exponent < 0) {
        *p++ = '0';
        *p++ = '.';
        for (int k = -1; k > exponent; --k) *p++ = '0';
        std::memcpy(p, digits, static_cast<std::size_t>(count));
        return p + count;
    }
    std::memcpy(p, digits, static_cast<std::size_t>(exponent + 1));
    p += exponent + 1;
    *p++ = '.';
    std::memcpy(p, digits + exponent + 1, static_cast<std::size_t>(count - exponent - 1));
    return p + (count - exponent - 1);
}

}  // namespace simhost
