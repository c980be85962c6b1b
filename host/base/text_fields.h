// Splitting a text at a separator, for the flags and environment variables
// that list several values in one string; joining names into the lists
// that messages and help texts give; a quantity's help text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace simhost {

// The parts of `s` between separators, empty ones included: "a::b" gives
// "a", "", "b", and "" gives one empty part. The views point into `s`.
inline std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(separator, start);
        parts.push_back(s.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The texts in order, `between` between two of them and `before_last`
// before the last: "a, b, c", or with " or " before the last "a, b or c".
template <class Texts>
std::string joined(const Texts& texts, std::string_view between, std::string_view before_last) {
    std::string s;
    std::size_t i = 0;
    const std::size_t n = std::size(texts);
    for (const auto& text : texts) {
        if (i > 0) s += i + 1 == n ? before_last : between;
        s += text;
        ++i;
    }
    return s;
}

template <class Texts>
std::string joined(const Texts& texts, std::string_view between) {
    return joined(texts, between, between);
}

// A quantity's --help text from its words, its unit and the words in
// brackets after it (none when empty): "Filter inductance, H", "Load
// resistance, ohm (inf: no load)".
inline std::string quantity_help(std::string_view description, std::string_view unit,
                                 std::string_view aside) {
    std::string s = std::string(description) + ", " + std::string(unit);
    if (!aside.empty()) s += " (" + std::string(aside) + ")";
    return s;
}

}  // namespace simhost
