#include "run_program.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/platform.h"

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace simhost::test {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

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
    path_ =
        std::filesystem::temp_directory_path() /
        ("simhost-test-" + std::to_string(platform::process_id()) + "-" + std::to_string(next++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::entries_of(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(directory)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

#if defined(_WIN32)

namespace {

HANDLE inheritable_file(const std::filesystem::path& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ProgramResult run_program(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments,
                          const std::filesystem::path& directory) {
    ScratchDirectory capture;
    const auto out_path = capture.path() / "out";
    const auto err_path = capture.path() / "err";
    HANDLE in = inheritable_file(L"NUL", false);
    HANDLE out = inheritable_file(out_path, true);
    HANDLE err = inheritable_file(err_path, true);
    std::wstring line;
    platform::append_command_line_argument(line, program.wstring());
    for (const std::string& a : arguments)
        platform::append_command_line_argument(line, std::filesystem::path(a).wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    ProgramResult result;
    DWORD start_error = 0;
    if (CreateProcessW(program.wstring().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       directory.wstring().c_str(), &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.exit_code = static_cast<int>(code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    } else {
        start_error = GetLastError();
    }
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    // In the error output, where a test that expected the program's own
    // message shows it: why there is none.
    if (start_error != 0) {
        result.err += "(the test could not start " + program.string() + ": Windows error " +
                      std::to_string(start_error) + ")\n";
    }
    return result;
}

#else

RunningProgram::RunningProgram(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& directory, const StartOptions& options)
    : out_path_(options.stdout_file.empty() ? capture_.path() / "out" : options.stdout_file) {
    const std::string out_path = out_path_.string();
    const std::string err_path = (capture_.path() / "err").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    int pipe_ends[2] = {-1, -1};
    if (options.stdout_reader_gone && pipe(pipe_ends) == 0) {
        // The reader is gone before the program starts: closed after the
        // spawn, a program quicker than this process would write its first
        // rows into the pipe's buffer while the reader was still there.
        close(pipe_ends[0]);
        pipe_ends[0] = -1;
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                         O_WRONLY | O_CREAT | (options.append ? O_APPEND : O_TRUNC),
                                         0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The program starts with every signal's default action, whatever this
    // process ignores: how it handles SIGPIPE is its own doing.
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (options.own_process_group) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);
    std::vector<std::string> storage{program.string()};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!options.path_prefix.empty() && entry.rfind("PATH=", 0) == 0) {
            entry = "PATH=" + options.path_prefix + ":" + entry.substr(5);
        }
        environment.push_back(std::move(entry));
    }
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child starts in `directory`. posix_spawn has no portable action for
    // that, so this process changes its own directory around the spawn; the
    // tests of one executable run one after the other.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(directory);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, storage[0].c_str(), &actions, &attributes, argv.data(), envp.data());
    std::filesystem::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int end : pipe_ends) {
        if (end >= 0) close(end);
    }
    if (spawned == 0) pid_ = pid;
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait();
    }
}

ProgramResult RunningProgram::wait() {
    ProgramResult result;
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0) {
        }
        pid_ = -1;
        if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    }
    result.out = read_file(out_path_);
    result.err = read_file(capture_.path() / "err");
    return result;
}

ProgramResult run_program(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments,
                          const std::filesystem::path& directory) {
    return RunningProgram(program, arguments, directory).wait();
}

#endif

}  // namespace simhost::test
