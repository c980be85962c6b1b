// Runs a program as a separate process and collects what it printed, for
// tests of simhost's command line.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"

namespace simhost::test {

struct ProgramResult {
    int exit_code = -1;  // -1 when it could not be started or was killed
    std::string out;
    std::string err;
};

// Runs `program` with `arguments` in `directory`, with no shell and an empty
// standard input.
ProgramResult run_program(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments,
                          const std::filesystem::path& directory);

// A new empty directory under the system's temporary directory, removed
// with everything in it on destruction.
class ScratchDirectory {
  public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Names of everything in the directory, sorted.
    std::vector<std::string> entries() const { return entries_of(path_); }
    static std::vector<std::string> entries_of(const std::filesystem::path& directory);

  private:
    std::filesystem::path path_;
};

// How RunningProgram starts its program.
struct StartOptions {
    // Standard output goes to this file, appended to when `append` is set;
    // empty: a capture file, like run_program's.
    std::filesystem::path stdout_file;
    bool append = false;
    // Standard output is a pipe whose reading end is closed as soon as the
    // program starts (as `simhost | true` once true has exited); overrides
    // stdout_file.
    bool stdout_reader_gone = false;
    // Put before the directories of PATH.
    std::string path_prefix;
    // The program leads a process group of its own, so that a test can
    // signal it as a terminal signals its foreground job.
    bool own_process_group = false;
};

// A program started in the background, for tests that act while it runs.
class RunningProgram {
  public:
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& directory, const StartOptions& options = {});
    // Killed if still running.
    ~RunningProgram() = default;
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    int pid() const { return static_cast<int>(child_.pid()); }
    bool started() const { return child_.started(); }
    // Waits for it to end. exit_code is -1 when a signal killed it.
    ProgramResult wait();

  private:
    platform::SpawnOptions spawn_options(const StartOptions& options,
                                         const std::filesystem::path& directory) const;

    ScratchDirectory capture_;
    std::filesystem::path out_path_;
    platform::ChildProcess child_;
};

// Waits up to 20 s for `ready`, asking every millisecond; false if it never came.
template <class Ready>
bool wait_for(Ready ready) {
    for (int i = 0; i < 20000; ++i) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string read_file(const std::filesystem::path& path);
// The lines of `text` without their '\n' (or CR LF); a last line without one
// counts too.
std::vector<std::string> lines_of(const std::string& text);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace simhost::test
