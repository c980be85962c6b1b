// SHA-256 of a byte string as 64 lower-case hex digits, for holding a file's
// content against a digest recorded in a test.
#pragma once

#include <string>
#include <string_view>

namespace simhost::test {

std::string sha256_hex(std::string_view bytes);

}  // namespace simhost::test
