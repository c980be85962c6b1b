// Work done in a child process of its own, for code that may crash or that
// can run only once per process (ngspice): the child streams fixed-size
// records of doubles back through a pipe, and the parent sees either all of
// them and the child's verdict, or a clear account of how it died.
//
// POSIX only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/exit_status.h"

namespace simhost::ngspice {

// How the child ended when it did not end well.
struct ChildFailure {
    int status = exit_run_failed;  // what the caller's exit status should be
    std::string message;           // one line
};

// The child's side of the pipe. Buffered while records come fast, never for
// longer than a tenth of a second, so that the parent sees the work go on;
// nothing is lost at the end.
class RecordWriter {
  public:
    explicit RecordWriter(int fd, std::size_t record_size);
    void write(std::span<const double> record);  // record_size doubles
    // A line for the parent, after every record written before it: what the
    // work is doing, or what it found.
    void note(int kind, std::string_view text);
    void flush();
    // Ends the child here with this verdict, as if the work had returned
    // it: for work stuck inside code that cannot be left otherwise.
    [[noreturn]] void abandon(const ChildFailure& failure);

  private:
    int fd_;
    std::size_t record_size_;
    std::string buffer_;
    std::chrono::steady_clock::time_point flushed_;
    std::chrono::steady_clock::time_point written_;  // the last record
};

struct ChildNote {
    int kind;
    std::string text;
};

struct IsolatedResult {
    std::int64_t records = 0;             // received and handed to on_record
    bool interrupted = false;             // stop() said so; the child was killed
    std::optional<ChildFailure> failure;  // from the child, or how it died
    int signal = 0;                       // the signal that killed it, 0 if none
    int silent_exit = -1;          // its exit status when it ended without its verdict, else -1
    bool stalled = false;          // it sent nothing for the stall time; it was killed
    std::vector<ChildNote> notes;  // in the order sent
};

// Runs `work` in a forked child (which loses nothing of this process's
// state but shares none after the fork) and hands every record it writes
// to `on_record` in this process, in order. `stop` is asked about ten times
// a second; when it returns true the child is killed. The child is in a
// process group of its own (a Ctrl-C reaches this process, which then ends
// it) and dies with this process. It leaves no core file: a crash is
// reported, not written to the user's directory. A child that sends nothing
// (no record, no note) for `stall` is killed and the result says so.
IsolatedResult run_isolated(
    std::size_t record_size, const std::function<std::optional<ChildFailure>(RecordWriter&)>& work,
    const std::function<void(std::span<const double>)>& on_record,
    const std::function<bool()>& stop,
    std::chrono::steady_clock::duration stall = std::chrono::steady_clock::duration::max());

}  // namespace simhost::ngspice
