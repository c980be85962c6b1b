// The few services simhost needs from the operating system, behind one small
// interface with a POSIX and a Windows implementation.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/cancellation.h"

namespace simhost::platform {

// True when standard error is an interactive terminal (for the progress line).
bool stderr_is_terminal();

// The running program's own file, or an empty path when it cannot be found.
std::filesystem::path executable_path();

unsigned long process_id();

// The cores this process may run on: its CPU affinity (as taskset or a batch
// system sets it), else the machine's; 0 when unknown.
int usable_cores();

// Looks `name` up in the directories of PATH as the system would when
// starting it (on Windows with the extensions of PATHEXT, .exe first).
std::optional<std::filesystem::path> find_program(std::string_view name);

// What a program started by run_capturing did.
struct ChildRun {
    enum class Outcome {
        exited,       // status is its exit status
        killed,       // status is the signal that ended it
        cancelled,    // the token was cancelled; the program was stopped
        not_started,  // `error` says why
    };
    Outcome outcome = Outcome::not_started;
    int status = 0;
    std::string out;    // its standard output
    std::string err;    // its standard error, the first max_captured_error bytes
    std::string error;  // what went wrong on simhost's side, if anything
};
inline constexpr std::size_t max_captured_error = 64 * 1024;

// How a user of this platform gets gnuplot onto PATH, for the message of a
// --plot that needs it: Debian's package, or the Windows installer (whose bin
// folder it does not add to PATH by default).
#if defined(_WIN32)
inline constexpr const char* gnuplot_install_hint =
    "Windows: install gnuplot from gnuplot.info and add its bin folder to PATH";
#else
inline constexpr const char* gnuplot_install_hint = "Debian: apt-get install gnuplot-nox";
#endif

// Starts `program` with `arguments` (no shell: nothing is interpreted),
// writes `input` to its standard input, closes it, collects its standard
// output and error and waits for it. The program runs in a process group of
// its own (on Windows: with Ctrl-C disabled), so a Ctrl-C typed at the
// terminal reaches simhost only; when `cancel` is cancelled, simhost stops it
// deliberately and returns `cancelled`.
ChildRun run_capturing(const std::filesystem::path& program, std::span<const std::string> arguments,
                       std::string_view input, const Cancellation& cancel);

// Creates `path` as a new, empty file, failing if anything exists there
// already (so that a temporary name is never someone else's file or a
// symbolic link). Returns an open stream for binary writing, or nullptr with
// `error` set.
std::FILE* create_new_file(const std::filesystem::path& path, std::string& error);

#if defined(_WIN32)
// Appends `arg` to a command line, quoted so that the started program's C
// runtime splits the line back into exactly this argument (the rules of
// CommandLineToArgvW).
void append_command_line_argument(std::wstring& line, const std::wstring& arg);
#endif

// When `path` names one of simhost's own open descriptors (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N, possibly through further links),
// that descriptor's number: writing there means writing into the descriptor,
// whatever file or pipe it is, at its offset and with its flags (a shell's
// >> appends). nullopt otherwise, and always on Windows.
std::optional<int> open_descriptor_named(const std::filesystem::path& path);

// A new stream on a duplicate of descriptor `fd`, for binary writing; closing
// it leaves `fd` open. nullptr with `error` set when that fails.
std::FILE* duplicate_descriptor(int fd, std::string& error);

// Called once at start-up, before any thread exists: a write to a pipe whose
// reader has gone fails with EPIPE (and is reported) instead of killing
// simhost with SIGPIPE. Programs simhost starts get the default back.
void ignore_broken_pipes();

// From now on Ctrl-C, SIGTERM and SIGHUP (where they exist) only cancel
// `token`, with the signal's number as the reason. Blocking calls are
// interrupted rather than restarted, so that waits notice it.
void cancel_on_signals(Cancellation& token);

// The exit status a shell expects of a program stopped by signal `reason`:
// 128 plus its number (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
int exit_status_for_signal(int reason);

}  // namespace simhost::platform
