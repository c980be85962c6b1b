// Splitting a text at a separator, for the flags and environment variables
// that list several values in one string.
#pragma once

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

}  // namespace simhost
