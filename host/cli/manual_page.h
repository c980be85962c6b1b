// simhost's manual page, simhost(1), in man(7) roff: written from the flags'
// definitions and the exit-status table, so that it says what --help and the
// exit statuses say.
#pragma once

#include <string>
#include <string_view>

namespace simhost::cli {

// The page of this build's version, dated `date` (YYYY-MM-DD).
std::string manual_page(std::string_view date);

}  // namespace simhost::cli
