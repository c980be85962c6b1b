/*
 * Redraws one status line in place on stderr: due() rations the redraws, show() writes over the
 * line and clear() blanks it.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

#include "base/platform.h"

namespace simhost::cli {

ProgressLine::ProgressLine()
    : enabled_(platform::stderr_is_terminal()), started_(std::chrono::steady_clock::now()) {}

bool ProgressLine::due() {
    if (!enabled_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - started_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) {
        return false;
    }
    last_ = now;
    return true;
}

void ProgressLine::show(const std::string& text) {
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    // The maximum is kept, not the last length: after texts of 30 and 20 characters, clear()
    // prints 30 spaces.
    shown_ = std::max(shown_, text.size());
}

void ProgressLine::clear() {
    if (shown_ > 0) std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
    shown_ = 0;
}

}  // namespace simhost::cli
