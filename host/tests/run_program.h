// Runs a program as a separate process and collects what it printed, for
// tests of simhost's command line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace simhost::test
