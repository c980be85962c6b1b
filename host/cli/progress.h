// The progress line on stderr: only on a terminal, and only once the work
// has taken a second, so that short runs and redirected output stay quiet;
// cleared when the work is done.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace simhost::cli {

class ProgressLine {
  public:
    ProgressLine();
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Whether a new text is to be shown now: on a terminal, a second after
    // the start and 200 ms after the last.
    bool due();
    // Shows `text` ("simhost: ..."), over the text shown before.
    void show(const std::string& text);
    // Wipes the line shown, if any.
    void clear();

  private:
    bool enabled_;
    std::size_t shown_ = 0;  // the longest text on the line, 0: none
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace simhost::cli
