/*
 * Starts a child process with its output sent to files, and reads those files back once the child
 * has ended, so no pipe has to be drained while it runs. The files sit in a scratch directory that
 * the running program object owns, which is why results are copied into strings before that object
 * goes. The remaining helpers split, read and write the text that tests compare.
 */
#include "run_program.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/platform.h"

namespace simhost::test {

// Empty text gives no lines, and a final newline adds no empty one: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // Without a further newline `end` is npos; the count is then still huge and substr clamps
        // it to the rest of the text.
        std::string line = text.substr(start, end - start);
        // A program's text-mode output on Windows ends its lines in CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Binary mode keeps CR LF as written. A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream s;
    s << file.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary);
    file << content;
}

ScratchDirectory::ScratchDirectory() {
    static std::atomic<unsigned> next{0};
    // The process id separates test processes running at once, the atomic counter the directories
    // within one: for process 4711, simhost-test-4711-0, then simhost-test-4711-1.
    path_ =
        std::filesystem::temp_directory_path() /
        ("simhost-test-" + std::to_string(platform::process_id()) + "-" + std::to_string(next++));
    // Process ids are reused, so an earlier process may have left a directory of this name.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing a filesystem error out of the
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::entries_of(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(directory)) {
        names.push_back(e.path().filename().string());
    }
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

// Relies on the members' declaration order: spawn_options reads capture_ and out_path_, so both
// must exist before child_. Destruction runs in reverse, ending child_ before its capture
// directory is removed.
RunningProgram::RunningProgram(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& directory, const StartOptions& options)
    : out_path_(options.stdout_file.empty() ? capture_.path() / "out" : options.stdout_file),
      child_(program, arguments, spawn_options(options, directory)) {}

platform::SpawnOptions RunningProgram::spawn_options(const StartOptions& options,
                                                     const std::filesystem::path& directory) const {
    using Kind = platform::ChildStream::Kind;
    platform::SpawnOptions spawn;
    spawn.in = {Kind::null_device, {}};
    spawn.out =
        options.stdout_reader_gone
            ? platform::ChildStream{Kind::reader_gone, {}}
            : platform::ChildStream{options.append ? Kind::file_append : Kind::file, out_path_};
    spawn.err = {Kind::file, capture_.path() / "err"};
    spawn.directory = directory;
    spawn.own_process_group = options.own_process_group;
    // The program starts with every signal's default action, whatever this
    // process ignores: how it handles SIGPIPE is its own doing.
    spawn.every_signal_default = true;
    spawn.path_prefix = options.path_prefix;
    return spawn;
}

ProgramResult RunningProgram::wait() {
    ProgramResult result;
    if (child_.started()) {
        const platform::ChildEnd end = child_.wait();
        if (end.outcome == platform::ChildOutcome::exited) result.exit_code = end.number;
    }
    // Read only after the wait, when the output is complete. With `append`, this includes what the
    // file held before.
    result.out = read_file(out_path_);
    result.err = read_file(capture_.path() / "err");
    // In the error output, where a test that expected the program's own
    // message shows it: why there is none.
    if (!child_.started()) result.err += "(the test: " + child_.error() + ")\n";
    return result;
}

ProgramResult run_program(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments,
                          const std::filesystem::path& directory) {
    return RunningProgram(program, arguments, directory).wait();
}

}  // namespace simhost::test
