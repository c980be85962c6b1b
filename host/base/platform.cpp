/*
 * Gives the rest of the program one set of system services over two implementations, Windows or
 * POSIX, of which the preprocessor keeps one: files created or duplicated as binary streams,
 * programs looked up on PATH, facts about processes and the machine, and signals turned into
 * cancellation. Both ways of making a stream hand a descriptor to stream_on, which from then on
 * owns it, even on failure. Signals travel through one global pointer: cancel_on_signals sets it
 * and then installs the handler that reads it. Failures come back as values, a Refusal with a
 * reason or an empty or default answer.
 */
#include "base/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <sched.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include "base/text_fields.h"

namespace simhost::platform {
namespace {

// Global because a signal handler receives nothing but the signal's number. Not owned: nothing
// resets it, so the token given to cancel_on_signals must live as long as the handlers can run.
Cancellation* g_signal_token = nullptr;

// Runs in signal context (for SIGINT on Windows, on a thread of its own), so whatever request does
// must be allowed there: no locks, no allocation.
extern "C" void cancel_on_signal(int signal_number) {
    if (g_signal_token) g_signal_token->request(signal_number);
}

}  // namespace

// SIGTERM, 15, gives 143. A reason that is no signal number, zero or below, gives 130, the same
// status as SIGINT (128 + 2).
int exit_status_for_signal(int reason) { return reason > 0 ? 128 + reason : 130; }

namespace {

// A stream for binary writing on descriptor `fd`, which it owns from then
// on; or the system's reason, with `fd` closed, when that fails.
Made<std::FILE*> stream_on(int fd);

}  // namespace

#if defined(_WIN32)

namespace {

int duplicate(int fd) { return _dup(fd); }
std::FILE* binary_stream(int fd) { return _fdopen(fd, "wb"); }
void close_fd(int fd) { _close(fd); }

// Converts UTF-8 in two calls, the first only measuring. The length is passed explicitly, so no
// terminator is counted; the system call treats a length of 0 as an error, hence the early return.
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

}  // namespace

// Quotes so that the C runtime's argument parser gives back exactly `arg`. An empty argument must
// be quoted too, or it would vanish from the line.
void append_command_line_argument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        // Backslashes are special only in front of a quote, so a run of them is counted before it
        // is written. One backslash and a quote become three backslashes and a quote; in C:\a b
        // the single backslash stays single.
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
        // A result as long as the buffer means the path was cut off, so the buffer doubles (260,
        // 520, ...) and the call is repeated.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

unsigned long process_id() { return GetCurrentProcessId(); }

std::string host_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size) || size == 0) return "localhost";
    return std::string(name, size);
}

bool process_running(unsigned long pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Access denied still proves that a process with this id exists.
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // An ended process can be opened while somebody holds a handle to it, so the exit code has to
    // decide.
    const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

int usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, which counts 3
        // cores.
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    return static_cast<int>(std::thread::hardware_concurrency());
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    const char* pathext = std::getenv("PATHEXT");
    // .EXE comes first within each directory whatever PATHEXT says. An extension is added every
    // time, so `name` must come without its own.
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

Made<std::FILE*> create_new_file(const std::filesystem::path& path) {
    // CREATE_NEW makes the existence check and the creation one step: an existing file is refused,
    // never emptied.
    const HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return Refusal{std::system_category().message(static_cast<int>(GetLastError()))};
    }
    // On success the descriptor owns the handle, and closing the one closes the other; only on
    // failure is the handle still ours to close.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(handle);
        return Refusal{"cannot open the file"};
    }
    Made<std::FILE*> file = stream_on(fd);
    if (!file) return Refusal{"cannot open the file"};
    return file;
}

std::optional<int> open_descriptor_named(const std::filesystem::path&) { return std::nullopt; }

void ignore_broken_pipes() {}  // Windows has no SIGPIPE: a write to a closed pipe fails

void cancel_on_signals(Cancellation& token) {
    g_signal_token = &token;
    std::signal(SIGINT, cancel_on_signal);
    std::signal(SIGTERM, cancel_on_signal);
    std::signal(SIGBREAK, cancel_on_signal);
}

#else  // POSIX

namespace {

// Takes the lowest free descriptor from 3 up, so a copy never lands on a standard stream that
// happens to be closed, and programs started later do not inherit it.
int duplicate(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 3); }
std::FILE* binary_stream(int fd) { return fdopen(fd, "wb"); }
void close_fd(int fd) { close(fd); }

}  // namespace

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

std::filesystem::path executable_path() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : self;
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

std::string host_name() {
    char name[256] = {};
    // The last byte is kept out of the call and stays zero, so a truncated name is still
    // terminated.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

bool process_running(unsigned long pid) {
    // To kill, 0 means the caller's own process group and a negative number a group or every
    // process; an id too large for pid_t could turn into one.
    if (pid == 0 || pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    // Signal 0 delivers nothing and only checks; EPERM means the process exists but belongs to
    // someone else.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
#  if defined(__linux__)
    // A process that has ended but that its parent has not waited for yet (a
    // zombie: killed by a batch system that reaps later, or under an init that
    // does not reap) still answers kill, yet writes nothing more. Its state is
    // the field after the name's closing parenthesis in /proc/PID/stat.
    if (std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
        char text[512] = {};
        const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        // The name may itself hold parentheses, so the last one counts: in "42 (a) Z) S 1" the
        // state is S, not Z.
        const char* close = std::strrchr(text, ')');
        if (n > 0 && close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X')) return false;
    }
#  endif
    return true;
}

int usable_cores() {
#  if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#  endif
    // May be 0 where the library cannot tell, and that is passed on to the caller.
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
        // The regular-file test is needed because a directory passes X_OK as well, where it means
        // permission to search.
        if (std::filesystem::is_regular_file(candidate, ec) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

Made<std::FILE*> create_new_file(const std::filesystem::path& path) {
    // O_EXCL refuses an existing name, a symbolic link included, in the same step that creates the
    // file; the umask narrows 0666.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return Refusal{std::strerror(errno)};
    return stream_on(fd);
}

// Follows links one at a time. /dev/stdout, when it links to /proc/self/fd/1, takes a second pass:
// there the directory resolves to /proc/<pid>/fd and the answer is 1. The number is not checked to
// be open.
std::optional<int> open_descriptor_named(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path name = std::filesystem::absolute(path, ec);
    if (ec) return std::nullopt;
    // /dev/stdout, /dev/fd and /proc/self are links: with every link in its
    // directory resolved, a descriptor's name is N in /proc/<pid>/fd or in
    // /proc/<pid>/task/<tid>/fd. Its own link names the file or pipe behind
    // the descriptor and is not followed: that file is not what was named.
    const std::string own = "/proc/" + std::to_string(getpid());
    // The bound ends a chain of links that leads back to itself.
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
            // At most nine digits, so stoi cannot overflow an int and throw.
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
        // A relative link counts from its own directory; an absolute one replaces the whole path
        // when joined.
        name = (name.parent_path() / link).lexically_normal();
    }
    return std::nullopt;
}

// A write to a pipe without a reader then fails with EPIPE, which the writer can report, instead
// of ending the process.
void ignore_broken_pipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void cancel_on_signals(Cancellation& token) {
    // Set before the handlers are installed, so that the first signal already finds its token.
    g_signal_token = &token;
    struct sigaction action {};
    action.sa_handler = cancel_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns EINTR and looks
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

#endif

namespace {

Made<std::FILE*> stream_on(int fd) {
    std::FILE* file = binary_stream(fd);
    if (file) return file;
    // The reason is taken before the descriptor is closed, because closing may change errno.
    Refusal why{std::strerror(errno)};
    close_fd(fd);
    return why;
}

}  // namespace

// Closing the returned stream closes only the copy; `fd` stays open and remains the caller's. Both
// share one file position.
Made<std::FILE*> duplicate_descriptor(int fd) {
    const int copy = duplicate(fd);
    if (copy < 0) return Refusal{"descriptor " + std::to_string(fd) + ": " + std::strerror(errno)};
    return stream_on(copy);
}

}  // namespace simhost::platform
