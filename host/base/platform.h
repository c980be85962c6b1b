// The few services simhost needs from the operating system, behind one small
// interface with a POSIX and a Windows implementation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/cancellation.h"
#include "base/reason.h"

namespace simhost::platform {

// True when standard error is an interactive terminal (for the progress line).
bool stderr_is_terminal();

// The running program's own file, or an empty path when it cannot be found.
std::filesystem::path executable_path();

unsigned long process_id();

// This machine's name as the network knows it (a cluster node's), or
// "localhost" when it has none.
std::string host_name();

// Whether a process `pid` of this machine still runs (or cannot be told to
// have ended: one of another user's counts as running).
bool process_running(unsigned long pid);

// The cores this process may run on: its CPU affinity (as taskset or a batch
// system sets it), else the machine's; 0 when unknown.
int usable_cores();

// Looks `name` up in the directories of PATH as the system would when
// starting it (on Windows with the extensions of PATHEXT, .exe first).
std::optional<std::filesystem::path> find_program(std::string_view name);

// Creates `path` as a new, empty file, failing if anything exists there
// already (so that a temporary name is never someone else's file or a
// symbolic link). Returns an open stream for binary writing, or the
// system's reason.
Made<std::FILE*> create_new_file(const std::filesystem::path& path);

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
// it leaves `fd` open; or why that fails.
Made<std::FILE*> duplicate_descriptor(int fd);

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
