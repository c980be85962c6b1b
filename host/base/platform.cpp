#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>

#  include <thread>
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <sched.h>
#  include <spawn.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

#include "base/text_fields.h"

namespace simhost::platform {
namespace {

Cancellation* g_signal_token = nullptr;

extern "C" void cancel_on_signal(int signal_number) {
    if (g_signal_token) g_signal_token->request(signal_number);
}

}  // namespace

int exit_status_for_signal(int reason) { return reason > 0 ? 128 + reason : 130; }

#if defined(_WIN32)

namespace {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string windows_error(DWORD code) { return "Windows error " + std::to_string(code); }

}  // namespace

void append_command_line_argument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

unsigned long process_id() { return GetCurrentProcessId(); }

int usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    return static_cast<int>(std::thread::hardware_concurrency());
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    const char* pathext = std::getenv("PATHEXT");
    std::string extensions = ".EXE;";
    extensions += pathext ? pathext : ".COM;.BAT;.CMD";
    for (std::string_view dir : split(path, ';')) {
        if (dir.empty()) continue;
        for (std::string_view ext : split(extensions, ';')) {
            if (ext.empty()) continue;
            std::filesystem::path candidate =
                std::filesystem::path(widen(dir)) / widen(std::string(name) + std::string(ext));
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        }
    }
    return std::nullopt;
}

namespace {

// Reads a pipe to its end into `text`, keeping at most `limit` bytes.
void read_all(HANDLE pipe, std::string& text, std::size_t limit) {
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        text.append(buffer, std::min<std::size_t>(n, limit - std::min(limit, text.size())));
    }
}

}  // namespace

ChildRun run_capturing(const std::filesystem::path& program, std::span<const std::string> arguments,
                       std::string_view input, const Cancellation& cancel) {
    ChildRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE pipes[3][2] = {};  // [stdin, stdout, stderr][read end, write end]
    for (auto& p : pipes) {
        if (!CreatePipe(&p[0], &p[1], &inherit, 0)) {
            run.error = "cannot create a pipe: " + windows_error(GetLastError());
            for (auto& q : pipes) {
                for (HANDLE h : q) {
                    if (h) CloseHandle(h);
                }
            }
            return run;
        }
    }
    // simhost's ends stay in simhost.
    SetHandleInformation(pipes[0][1], HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(pipes[1][0], HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(pipes[2][0], HANDLE_FLAG_INHERIT, 0);

    std::wstring command_line;
    append_command_line_argument(command_line, program.wstring());
    for (const std::string& arg : arguments) append_command_line_argument(command_line, widen(arg));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = pipes[0][0];
    startup.hStdOutput = pipes[1][1];
    startup.hStdError = pipes[2][1];
    PROCESS_INFORMATION process{};
    // A new process group has Ctrl-C disabled: the console's Ctrl-C reaches
    // simhost, which then stops the program itself.
    const BOOL started =
        CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &process);
    const DWORD start_error = GetLastError();
    CloseHandle(pipes[0][0]);
    CloseHandle(pipes[1][1]);
    CloseHandle(pipes[2][1]);
    if (!started) {
        for (HANDLE h : {pipes[0][1], pipes[1][0], pipes[2][0]}) CloseHandle(h);
        run.error = "cannot start " + program.string() + ": " + windows_error(start_error);
        return run;
    }
    std::thread writer([&] {
        std::string_view rest = input;
        while (!rest.empty()) {
            DWORD written = 0;
            const DWORD chunk =
                static_cast<DWORD>(rest.size() > (1u << 20) ? (1u << 20) : rest.size());
            if (!WriteFile(pipes[0][1], rest.data(), chunk, &written, nullptr)) {
                run.error = program.filename().string() + " stopped reading its input";
                break;
            }
            rest.remove_prefix(written);
        }
        CloseHandle(pipes[0][1]);
    });
    std::thread out_reader([&] { read_all(pipes[1][0], run.out, std::string::npos); });
    std::thread err_reader([&] { read_all(pipes[2][0], run.err, max_captured_error); });
    bool stopped = false;
    while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
        if (cancel.requested()) {
            TerminateProcess(process.hProcess, 1);
            stopped = true;
        }
    }
    // Its ends of the pipes closed with it: the writer's next write fails,
    // the readers reach the end.
    writer.join();
    out_reader.join();
    err_reader.join();
    CloseHandle(pipes[1][0]);
    CloseHandle(pipes[2][0]);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (stopped || cancel.requested()) {
        run.outcome = ChildRun::Outcome::cancelled;
    } else {
        run.outcome = ChildRun::Outcome::exited;
        run.status = static_cast<int>(status);
    }
    return run;
}

std::FILE* create_new_file(const std::filesystem::path& path, std::string& error) {
    const HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = std::system_category().message(static_cast<int>(GetLastError()));
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(handle);
        error = "cannot open the file";
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (!file) {
        _close(fd);
        error = "cannot open the file";
    }
    return file;
}

std::optional<int> open_descriptor_named(const std::filesystem::path&) { return std::nullopt; }

std::FILE* duplicate_descriptor(int fd, std::string& error) {
    const int copy = _dup(fd);
    if (copy < 0) {
        error = "descriptor " + std::to_string(fd) + ": " + std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = _fdopen(copy, "wb");
    if (!file) {
        error = std::strerror(errno);
        _close(copy);
    }
    return file;
}

void ignore_broken_pipes() {}  // Windows has no SIGPIPE: a write to a closed pipe fails

void cancel_on_signals(Cancellation& token) {
    g_signal_token = &token;
    std::signal(SIGINT, cancel_on_signal);
    std::signal(SIGTERM, cancel_on_signal);
    std::signal(SIGBREAK, cancel_on_signal);
}

#else  // POSIX

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

std::filesystem::path executable_path() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : self;
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

int usable_cores() {
#  if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#  endif
    return static_cast<int>(std::thread::hardware_concurrency());
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    for (std::string_view dir : split(path, ':')) {
        // An empty entry means the current directory, which is never searched
        // for a program started on the user's behalf.
        if (dir.empty()) continue;
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

namespace {

void close_if_open(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Moves what `fd` has ready into `text` (at most `limit` bytes kept);
// closes it at its end or on an error.
void drain(int& fd, std::string& text, std::size_t limit) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const std::size_t room = limit - std::min(limit, text.size());
            text.append(buffer, std::min(static_cast<std::size_t>(n), room));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        close_if_open(fd);  // its end, or an error that only its end can follow
        return;
    }
}

}  // namespace

ChildRun run_capturing(const std::filesystem::path& program, std::span<const std::string> arguments,
                       std::string_view input, const Cancellation& cancel) {
    ChildRun run;
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};  // [stdin, stdout, stderr][read, write]
    for (auto& p : pipes) {
        // Close-on-exec: no end leaks into the child beyond its three streams.
        if (pipe2(p, O_CLOEXEC) != 0) {
            run.error = std::string("cannot create a pipe: ") + std::strerror(errno);
            for (auto& q : pipes) {
                close_if_open(q[0]);
                close_if_open(q[1]);
            }
            return run;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[0][0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes[2][1], STDERR_FILENO);
    // A process group of its own: the terminal's Ctrl-C goes to simhost
    // alone, and simhost stops the program when it is cancelled, rather than
    // the program dropping its input midway and reading the rest as commands.
    // The signals simhost ignores or catches are the default again there.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes,
        static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

    const std::string program_text = program.string();
    std::vector<std::string> argv_storage;
    argv_storage.push_back(program_text);
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error =
        posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close_if_open(pipes[0][0]);
    close_if_open(pipes[1][1]);
    close_if_open(pipes[2][1]);
    int& to_child = pipes[0][1];
    int& from_out = pipes[1][0];
    int& from_err = pipes[2][0];
    if (spawn_error != 0) {
        for (int* fd : {&to_child, &from_out, &from_err}) close_if_open(*fd);
        run.error = "cannot start " + program_text + ": " + std::strerror(spawn_error);
        return run;
    }
    for (int fd : {to_child, from_out, from_err}) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    if (input.empty()) close_if_open(to_child);

    // Feed and drain at once (either pipe filling up would stall the other),
    // looking at the token at least every 50 ms. Stopping it means its whole
    // process group: what it started goes too.
    bool stopped = false;
    while (from_out >= 0 || from_err >= 0 || to_child >= 0) {
        if (cancel.requested()) {
            kill(-pid, SIGKILL);
            stopped = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        if (to_child >= 0) fds[count++] = {to_child, POLLOUT, 0};
        if (from_out >= 0) fds[count++] = {from_out, POLLIN, 0};
        if (from_err >= 0) fds[count++] = {from_err, POLLIN, 0};
        if (poll(fds, count, 50) < 0 && errno != EINTR) {
            run.error =
                std::string("cannot wait for ") + program_text + ": " + std::strerror(errno);
            kill(-pid, SIGKILL);
            stopped = true;
            break;
        }
        if (to_child >= 0) {
            const ssize_t n =
                write(to_child, input.data(), std::min<std::size_t>(input.size(), 65536));
            if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                run.error = program.filename().string() + " stopped reading its input (" +
                            std::strerror(errno) + ")";
                close_if_open(to_child);
            }
            if (input.empty()) close_if_open(to_child);
        }
        if (from_out >= 0) drain(from_out, run.out, std::string::npos);
        if (from_err >= 0) drain(from_err, run.err, max_captured_error);
    }
    for (int* fd : {&to_child, &from_out, &from_err}) close_if_open(*fd);

    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, stopped ? 0 : WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            run.error = std::string("cannot wait for ") + program_text;
            return run;
        }
        if (done == 0) {
            if (cancel.requested()) {
                kill(-pid, SIGKILL);
                stopped = true;
            } else {
                poll(nullptr, 0, 10);
            }
        }
    }
    if (stopped && run.error.empty()) {
        run.outcome = ChildRun::Outcome::cancelled;
    } else if (WIFSIGNALED(status)) {
        run.outcome = ChildRun::Outcome::killed;
        run.status = WTERMSIG(status);
    } else {
        run.outcome = ChildRun::Outcome::exited;
        run.status = WEXITSTATUS(status);
    }
    return run;
}

std::FILE* create_new_file(const std::filesystem::path& path, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (!file) {
        error = std::strerror(errno);
        close(fd);
    }
    return file;
}

std::optional<int> open_descriptor_named(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path name = std::filesystem::absolute(path, ec);
    if (ec) return std::nullopt;
    // /dev/stdout, /dev/fd and /proc/self are links: with every link in its
    // directory resolved, a descriptor's name is N in /proc/<pid>/fd or in
    // /proc/<pid>/task/<tid>/fd. Its own link names the file or pipe behind
    // the descriptor and is not followed: that file is not what was named.
    const std::string own = "/proc/" + std::to_string(getpid());
    for (int hops = 0; hops < 40; ++hops) {
        const std::filesystem::path directory =
            std::filesystem::weakly_canonical(name.parent_path(), ec);
        if (!ec) {
            const std::filesystem::path process = directory.parent_path();
            const bool fd_directory =
                directory.filename() == "fd" &&
                (process == own || (process.parent_path().filename() == "task" &&
                                    process.parent_path().parent_path() == own));
            const std::string number = name.filename().string();
            if (fd_directory && !number.empty() && number.size() < 10 &&
                number.find_first_not_of("0123456789") == std::string::npos) {
                return std::stoi(number);
            }
        }
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(name, ec))) {
            return std::nullopt;
        }
        const std::filesystem::path link = std::filesystem::read_symlink(name, ec);
        if (ec) return std::nullopt;
        name = (name.parent_path() / link).lexically_normal();
    }
    return std::nullopt;
}

std::FILE* duplicate_descriptor(int fd, std::string& error) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) {
        error = "descriptor " + std::to_string(fd) + ": " + std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = fdopen(copy, "wb");
    if (!file) {
        error = std::strerror(errno);
        close(copy);
    }
    return file;
}

void ignore_broken_pipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void cancel_on_signals(Cancellation& token) {
    g_signal_token = &token;
    struct sigaction action {};
    action.sa_handler = cancel_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns EINTR and looks
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

#endif

}  // namespace simhost::platform
