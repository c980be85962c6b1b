/*
 * Puts interrupt recording, program lookup, child processes and exclusive file creation behind one
 * set of functions, with the preprocessor choosing a Windows or a POSIX body for the parts that
 * differ. find_program turns a bare name into a file, and run_with_input feeds such a file a whole
 * text through a pipe and then waits for it to end. Failed lookups, starts and creations come back
 * as an empty path, nullopt, nullptr or a message. The one piece of state kept between calls is
 * the interrupt flag, which is set but never cleared here.
 */
#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#else
#  include <fcntl.h>
#  include <spawn.h>
#  include <sys/stat.h>
#  include <sys/wait.h>
#  include <unistd.h>
// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child
// simhost's own environment.
extern char** environ;
#endif

namespace simhost::platform {
namespace {

// sig_atomic_t is a type a signal handler may store to, and volatile makes a polling loop read it
// afresh.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void record_interrupt(int) { g_interrupted = 1; }

// Keeps empty parts: "a::b" gives "a", "" and "b", and an empty string gives one empty part, so
// callers skip those. The parts are views into `s`, whose text must outlive them.
std::vector<std::string_view> split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(separator, start);
        // For the last part `end` is npos and the length is huge; substr cuts it to what is left.
        // After a trailing separator `start` equals the size, which substr still accepts.
        parts.push_back(s.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

// Replaces the default action, which would end the process, so a long loop has to poll
// interrupt_requested() to stop.
void catch_interrupts() {
    std::signal(SIGINT, record_interrupt);
    std::signal(SIGTERM, record_interrupt);
}

bool interrupt_requested() { return g_interrupted != 0; }

#if defined(_WIN32)

namespace {

// The first call only measures, the second converts. Passing the length means `s` needs no
// terminator and none is counted. Empty text returns early because the API treats a length of 0 as
// an error.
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
    // An empty argument takes the quoted path too: without its pair of quotes it would vanish from
    // the line.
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
            // These backslashes end up before the closing quote, so they are doubled to keep it
            // from being read as a literal quote.
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            // Two for each literal backslash and one more to escape the quote: \" in the argument
            // is written as \\\".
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
        // A path that does not fit is cut and the buffer size returned, so only a smaller result
        // is complete; otherwise the buffer doubles and the call is repeated.
        if (n < buffer.size()) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

unsigned long process_id() { return GetCurrentProcessId(); }

// Directories are the outer loop, so a .BAT in an earlier directory wins over an .EXE in a later
// one. An extension is added in every case, so `name` is expected without one.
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
            // With an error code, an unreadable or missing directory counts as no match instead of
            // throwing.
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
        }
    }
    return std::nullopt;
}

std::string run_with_input(const std::filesystem::path& program,
                           std::span<const std::string> arguments, std::string_view input) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return windows_error(GetLastError());
    // The child must not inherit the write end: holding a copy of it, it would never see the end
    // of its input.
    SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);

    std::wstring command_line;
    append_command_line_argument(command_line, program.wstring());
    for (const std::string& arg : arguments) append_command_line_argument(command_line, widen(arg));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // CreateProcessW may modify the command line, hence the writable buffer. The program is also
    // given by path, so the first word of the line is not searched for.
    const BOOL started = CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr,
                                        nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // Read at once, because closing the handles below may overwrite the last error.
    const DWORD start_error = GetLastError();
    // With the child holding the last read end, its exit makes WriteFile fail instead of block.
    CloseHandle(read_end);
    if (!started) {
        CloseHandle(write_end);
        return "cannot start " + program.string() + ": " + windows_error(start_error);
    }
    std::string error;
    while (!input.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so input goes out in pieces of at most 1 MiB: 2.5 MiB
        // takes at least three writes.
        const DWORD chunk =
            static_cast<DWORD>(input.size() > (1u << 20) ? (1u << 20) : input.size());
        if (!WriteFile(write_end, input.data(), chunk, &written, nullptr)) {
            error = program.filename().string() + " stopped reading its input";
            break;
        }
        input.remove_prefix(written);
    }
    // Closing signals the end of input. It has to come before the wait, or a child reading to the
    // end and this process would wait for each other.
    CloseHandle(write_end);
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so the run does not count as successful if the exit code cannot be
    // read.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (status != 0)
        return program.filename().string() + " failed (exit status " + std::to_string(status) + ")";
    return error;
}

// Ownership moves from the handle to the descriptor to the stream, and each failure closes only
// the outermost layer made so far, which closes those beneath it.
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

#else  // POSIX

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

std::filesystem::path executable_path() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : self;
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    for (std::string_view dir : split(path, ':')) {
        // An empty entry means the current directory, which is never searched
        // for a program started on the user's behalf.
        if (dir.empty()) continue;
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        std::error_code ec;
        // The file type is tested as well because X_OK also holds for directories that may be
        // searched.
        if (std::filesystem::is_regular_file(candidate, ec) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::string run_with_input(const std::filesystem::path& program,
                           std::span<const std::string> arguments, std::string_view input) {
    int fds[2];
    if (pipe(fds) != 0) return std::string("cannot create a pipe: ") + std::strerror(errno);
    // Neither end may leak into the child beyond its standard input.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // A copy of the write end in the child would keep its input from ever ending. The dup2 below
    // makes a standard input without this flag, which survives the exec.
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);

    const std::string program_text = program.string();
    std::vector<std::string> argv_storage;
    argv_storage.push_back(program_text);
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_storage is complete, since its growth could move the
    // strings they point into.
    for (std::string& arg : argv_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns the error number itself, so the message below uses that and not errno.
    const int spawn_error =
        posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Leaves the child as the only reader, so that its exit turns further writes into EPIPE.
    close(fds[0]);
    if (spawn_error != 0) {
        close(fds[1]);
        return "cannot start " + program_text + ": " + std::strerror(spawn_error);
    }

    // A child that exits early must not kill simhost with SIGPIPE; the write
    // then fails with EPIPE and the exit status tells what happened.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    std::string error;
    while (!input.empty()) {
        const ssize_t n = write(fds[1], input.data(), input.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = program.filename().string() + " stopped reading its input (" +
                    std::strerror(errno) + ")";
            break;
        }
        // write may accept fewer bytes than offered; the loop goes on with the rest.
        input.remove_prefix(static_cast<std::size_t>(n));
    }
    close(fds[1]);
    // The disposition is shared by the whole process, so it is put back as soon as writing ends.
    sigaction(SIGPIPE, &previous, nullptr);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::string("cannot wait for ") + program_text;
    }
    // How the child ended outranks a write error, which is returned only after an exit with status
    // 0.
    if (WIFSIGNALED(status)) {
        return program.filename().string() + " was killed by signal " +
               std::to_string(WTERMSIG(status));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        return program.filename().string() + " failed (exit status " +
               std::to_string(WEXITSTATUS(status)) + ")";
    }
    return error;
}

std::FILE* create_new_file(const std::filesystem::path& path, std::string& error) {
    // O_EXCL with O_CREAT fails for an existing name, even a dangling symbolic link. The umask
    // narrows the mode 0666.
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

#endif

}  // namespace simhost::platform
