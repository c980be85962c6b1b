// Child processes, one way for every part: a program started with its
// arguments and no shell, its standard streams connected to pipes, files or
// the null device, waited for with a deadline, killed, and its end told
// apart (an exit status or a signal). gnuplot is started this way, the
// ngspice session's forked child is reaped and killed this way, and the
// tests start simhost this way.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/cancellation.h"
#include "base/reason.h"

namespace simhost::platform {

#if defined(_WIN32)
using Descriptor = void*;  // a HANDLE
inline constexpr Descriptor no_descriptor = nullptr;
#else
using Descriptor = int;
inline constexpr Descriptor no_descriptor = -1;
#endif

// Closes `d` unless it is no_descriptor, and makes it no_descriptor.
void close_descriptor(Descriptor& d);

// How a child process ended, or why there is no end to tell: one set of
// words for a child waited for (ChildProcess::wait) and for a program run to
// its end with its output collected (run_capturing).
enum class ChildOutcome {
    exited,       // the number is its exit status
    killed,       // the number is the signal that ended it (POSIX only)
    cancelled,    // run_capturing's token was cancelled; the program was stopped
    not_started,  // run_capturing could not start it
    lost,         // it could not be waited for
};

// How a child process ended, as ChildProcess::wait tells it: exited,
// killed or lost.
struct ChildEnd {
    ChildOutcome outcome = ChildOutcome::lost;
    int number = 0;
};

// A pipe, [0] its reading end, [1] its writing end, neither inherited by a
// program started later (closed on exec; on Windows not inheritable)
// beyond the streams given to it. The system's reason when that fails.
Reason make_pipe(Descriptor (&ends)[2]);

#if !defined(_WIN32)
// What waitpid's status says.
ChildEnd decode_wait_status(int status);

// Waits up to `timeout` for `fd` to have something to read and reads it
// into `buffer`: the number of bytes read, 0 at the end of the stream,
// nothing_yet when nothing came in time (or the wait was interrupted, or a
// non-blocking `fd` had nothing after all), read_failed on an error.
inline constexpr std::ptrdiff_t nothing_yet = -1;
inline constexpr std::ptrdiff_t read_failed = -2;
std::ptrdiff_t read_within(Descriptor fd, std::span<char> buffer,
                           std::chrono::milliseconds timeout);
#endif

// What one of a child's standard streams is connected to.
struct ChildStream {
    enum class Kind {
        inherit,      // this process's own
        null_device,  // /dev/null, NUL
        pipe,         // a pipe whose other end is this process's: ChildProcess::end
        file,         // `file`, created or emptied
        file_append,  // `file`, created or appended to
        reader_gone,  // a pipe whose reading end is closed before the child starts
    };
    Kind kind = Kind::inherit;
    std::filesystem::path file;
};

struct SpawnOptions {
    ChildStream in, out, err;  // its standard input, output, error
    // Where it starts; empty: this process's directory.
    std::filesystem::path directory;
    // A process group of its own (on Windows: a new one, which has Ctrl-C
    // disabled), so that a Ctrl-C typed at the terminal reaches this process
    // only; kill() then stops the whole group (POSIX).
    bool own_process_group = false;
    // POSIX: every signal has its default action in the child. Otherwise
    // those that simhost ignores or catches (SIGPIPE, SIGINT, SIGTERM,
    // SIGHUP) get it back. The child's signal mask is empty either way.
    bool every_signal_default = false;
    // Put before the directories of PATH in the child's environment.
    std::string path_prefix;
};

// A started child process. Move-only; one still running when it is
// destroyed is killed and reaped.
class ChildProcess {
  public:
    // Starts `program` with `arguments` (no shell: nothing is interpreted;
    // on Windows each argument is quoted for the child's C runtime). When
    // that fails, started() is false and error() says why ("cannot create a
    // pipe: …", "cannot open F: …", "cannot start P: …").
    ChildProcess(const std::filesystem::path& program, std::span<const std::string> arguments,
                 const SpawnOptions& options);
#if !defined(_WIN32)
    // Takes charge of a child this process forked itself (kill() then stops
    // that process alone).
    static ChildProcess adopt(long pid);
#endif
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return started_; }
    const std::string& error() const { return error_; }
    long pid() const { return pid_; }

    // This process's end of a stream given as ChildStream::pipe: 0 for
    // writing to its input, 1 and 2 for reading its output and its error;
    // no_descriptor for the others. The caller may close it.
    Descriptor& end(int stream) { return ends_[stream]; }

    // Stops it at once (SIGKILL, to its process group when it has one of its
    // own; on Windows TerminateProcess with exit status 1).
    void kill();

    // Waits until it has ended, at most `timeout`: how it ended, or nullopt
    // while it still runs. Once ended it is reaped: later calls give the same.
    std::optional<ChildEnd> wait(std::chrono::milliseconds timeout);
    // Waits as long as it takes (How::lost for one that never started).
    ChildEnd wait();

  private:
    ChildProcess() = default;
    // The constructor's work on this platform: sets started_, or error_.
    void start(const std::filesystem::path& program, std::span<const std::string> arguments,
               const SpawnOptions& options, Descriptor (&theirs)[3]);
    void close_ends();

    bool started_ = false;
    bool own_group_ = false;
    std::optional<ChildEnd> ended_;
    std::string error_;
    long pid_ = -1;
    Descriptor ends_[3] = {no_descriptor, no_descriptor, no_descriptor};
#if defined(_WIN32)
    Descriptor process_ = no_descriptor;
#endif
};

// What a program started by run_capturing did.
struct ChildRun {
    // exited, killed or cancelled; not_started or lost with `error` saying
    // why.
    ChildOutcome outcome = ChildOutcome::not_started;
    int status = 0;     // the exit status, or the signal that ended it
    std::string out;    // its standard output
    std::string err;    // its standard error, the first max_captured_error bytes
    std::string error;  // what went wrong on simhost's side, if anything
};
inline constexpr std::size_t max_captured_error = 64 * 1024;

// Starts `program` with `arguments` (no shell: nothing is interpreted),
// writes `input` to its standard input, closes it, collects its standard
// output and error and waits for it. The program runs in a process group of
// its own (on Windows: with Ctrl-C disabled), so a Ctrl-C typed at the
// terminal reaches simhost only; when `cancel` is cancelled, simhost stops it
// deliberately and returns `cancelled`.
ChildRun run_capturing(const std::filesystem::path& program, std::span<const std::string> arguments,
                       std::string_view input, const Cancellation& cancel);

}  // namespace simhost::platform
