// The few services simhost needs from the operating system, behind one small
// interface with a POSIX and a Windows implementation.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace simhost::platform {

// True when standard error is an interactive terminal (for the progress line).
bool stderr_is_terminal();

// The running program's own file, or an empty path when it cannot be found.
std::filesystem::path executable_path();

unsigned long process_id();

// Looks `name` up in the directories of PATH as the system would when
// starting it (on Windows with the extensions of PATHEXT, .exe first).
std::optional<std::filesystem::path> find_program(std::string_view name);

// Starts `program` with `arguments` (no shell: nothing is interpreted),
// writes `input` to its standard input, closes it and waits. Its standard
// output and error are simhost's. Returns an empty string on exit status 0,
// else what went wrong.
std::string run_with_input(const std::filesystem::path& program,
                           std::span<const std::string> arguments, std::string_view input);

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

// Installs a handler for Ctrl-C (and SIGTERM where there is one) that only
// records the request; interrupt_requested() then returns true.
void catch_interrupts();
bool interrupt_requested();

}  // namespace simhost::platform
