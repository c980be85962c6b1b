/*
 * Starts child programs with chosen streams, waits for them or kills them, and can run one to its
 * end while feeding its input and collecting its output. The platform part is written twice, for
 * Windows and for POSIX, behind a shared constructor that makes the pipes, has start() launch the
 * program and then closes the child's ends. ended_ keeps the outcome once a wait has found it:
 * later waits return it, and neither kill nor the destructor acts on the process again.
 * run_capturing puts these together, with capture moving the bytes, watching the cancellation
 * token and turning the child's end into a ChildRun.
 */
#include "base/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <vector>

#include "base/platform.h"

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>

#  include <thread>
#else
#  include <fcntl.h>
#  include <poll.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace simhost::platform {

// The source is left not started and without descriptors, so its destructor neither kills the
// child nor closes a pipe that now belongs to this object.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : started_(std::exchange(other.started_, false)),
      own_group_(other.own_group_),
      ended_(other.ended_),
      error_(std::move(other.error_)),
      pid_(std::exchange(other.pid_, -1)) {
    for (int i = 0; i < 3; ++i) ends_[i] = std::exchange(other.ends_[i], no_descriptor);
#if defined(_WIN32)
    process_ = std::exchange(other.process_, no_descriptor);
#endif
}

// Does not leave a running child behind: one that was not waited for is killed and then waited
// for, which on POSIX also keeps it from remaining as a zombie. The destructor can therefore block
// until the child is gone.
ChildProcess::~ChildProcess() {
    close_ends();
    if (started_ && !ended_) {
        kill();
        wait();
    }
#if defined(_WIN32)
    // Closed last, since kill and wait above still use the handle.
    close_descriptor(process_);
#endif
}

void ChildProcess::close_ends() {
    for (Descriptor& d : ends_) close_descriptor(d);
}

ChildEnd ChildProcess::wait() {
    // milliseconds::max() is the mark for no deadline in both platforms' wait, so nullopt can come
    // back only for a child that was not started.
    const std::optional<ChildEnd> end = wait(std::chrono::milliseconds::max());
    return end ? *end : ChildEnd{};  // one never started is lost
}

// A failure to make a pipe or to start the program is not thrown: it leaves started_ false and the
// reason in error_, so a caller has to look at started() before using the child.
ChildProcess::ChildProcess(const std::filesystem::path& program,
                           std::span<const std::string> arguments, const SpawnOptions& options)
    : own_group_(options.own_process_group) {
    // The child's ends of its streams, closed here once it has them.
    Descriptor theirs[3] = {no_descriptor, no_descriptor, no_descriptor};
    // Its pipes: the child's end goes to it, this process keeps the other,
    // or closes it at once for a reader gone (closed after the start, a
    // child quicker than this process would write into the pipe while the
    // reader was still there).
    const ChildStream* streams[3] = {&options.in, &options.out, &options.err};
    for (int i = 0; i < 3 && error_.empty(); ++i) {
        const ChildStream::Kind kind = streams[i]->kind;
        if (kind != ChildStream::Kind::pipe && kind != ChildStream::Kind::reader_gone) continue;
        Descriptor ends[2];
        if (const Reason reason = make_pipe(ends)) {
            error_ = "cannot create a pipe: " + *reason;
            break;
        }
        // make_pipe puts the reading end at 0 and the writing end at 1. The child reads its
        // standard input and writes the other two, so its end is 0 for the first stream and 1 for
        // the others.
        const bool input = i == 0;
        theirs[i] = ends[input ? 0 : 1];
        ends_[i] = ends[input ? 1 : 0];
        if (kind == ChildStream::Kind::reader_gone) close_descriptor(ends_[i]);
    }
    if (error_.empty()) start(program, arguments, options, theirs);
    // Needed after a successful start too: while this process held a copy of a writing end,
    // reading the child's output would not come to an end when the child exits.
    for (Descriptor& d : theirs) close_descriptor(d);
    // Without a child, the ends kept for this process have nobody on the other side.
    if (!started_) close_ends();
}

#if defined(_WIN32)

namespace {

std::string windows_error(DWORD code) { return "Windows error " + std::to_string(code); }

// The environment block of this process with `prefix` put before the
// directories of its Path.
std::wstring environment_with_path_prefix(const std::wstring& prefix) {
    // The block is a row of null-terminated entries closed by an empty one, which is what ends the
    // loop and what the last null appended below restores.
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
        std::wstring text = entry;
        // Variable names ignore case on Windows, where this one is often spelt Path. With the
        // prefix D:\b, Path=C:\a becomes Path=D:\b;C:\a, the 5 being the length of the name and
        // its equals sign.
        if (_wcsnicmp(text.c_str(), L"PATH=", 5) == 0) text.insert(5, prefix + L";");
        block += text;
        block += L'\0';
    }
    FreeEnvironmentStringsW(strings);
    block += L'\0';
    return block;
}

}  // namespace

// Resets the descriptor, so closing it a second time does nothing; the constructor and capture
// rely on that.
void close_descriptor(Descriptor& d) {
    if (d != no_descriptor && d != INVALID_HANDLE_VALUE) CloseHandle(d);
    d = no_descriptor;
}

Reason make_pipe(Descriptor (&ends)[2]) {
    // Without security attributes neither end can be inherited. start() then marks the child's end
    // alone, which keeps this process's end out of the child.
    if (CreatePipe(&ends[0], &ends[1], nullptr, 0)) return std::nullopt;
    const DWORD failed = GetLastError();
    ends[0] = ends[1] = no_descriptor;
    return windows_error(failed);
}

// Opens or marks the child's handles, builds the command line and environment, and creates the
// process. An early return leaves its reason in error_; handles already put into theirs are closed
// by the constructor.
void ChildProcess::start(const std::filesystem::path& program,
                         std::span<const std::string> arguments, const SpawnOptions& options,
                         Descriptor (&theirs)[3]) {
    const ChildStream* streams[3] = {&options.in, &options.out, &options.err};
    const HANDLE own[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                           GetStdHandle(STD_ERROR_HANDLE)};
    // The TRUE makes the files opened below inheritable, without which the child could not use
    // them.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    for (int i = 0; i < 3; ++i) {
        const ChildStream& s = *streams[i];
        const bool input = i == 0;
        switch (s.kind) {
            case ChildStream::Kind::inherit:
                break;
            case ChildStream::Kind::null_device:
            case ChildStream::Kind::file:
            case ChildStream::Kind::file_append: {
                const bool null = s.kind == ChildStream::Kind::null_device;
                const std::wstring name = null ? std::wstring(L"NUL") : s.file.wstring();
                // Append access without general write access makes each write go to the file's
                // end, even when another process writes to the same file.
                const DWORD access = input                                      ? GENERIC_READ
                                     : s.kind == ChildStream::Kind::file_append ? FILE_APPEND_DATA
                                                                                : GENERIC_WRITE;
                // An input file has to exist, as the null device does. Appending keeps what a file
                // holds and creates a missing one; plain output starts from an empty file.
                const DWORD disposition = input || null ? OPEN_EXISTING
                                          : s.kind == ChildStream::Kind::file_append
                                              ? OPEN_ALWAYS
                                              : CREATE_ALWAYS;
                theirs[i] = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (theirs[i] == INVALID_HANDLE_VALUE) {
                    // CreateFileW has its own value for failure; it is turned into the one the
                    // rest of the class takes for no descriptor.
                    theirs[i] = no_descriptor;
                    error_ = "cannot open " + (null ? std::string("NUL") : s.file.string()) + ": " +
                             windows_error(GetLastError());
                }
                break;
            }
            case ChildStream::Kind::pipe:
            case ChildStream::Kind::reader_gone:
                // The child's end alone is inherited.
                SetHandleInformation(theirs[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
                break;
        }
        if (!error_.empty()) return;
    }

    // Windows passes the arguments as a single string, with the program first as the child's
    // argv[0].
    std::wstring command_line;
    append_command_line_argument(command_line, program.wstring());
    for (const std::string& arg : arguments) {
        append_command_line_argument(command_line, std::filesystem::path(arg).wstring());
    }
    // Left empty without a prefix, and then the child gets this process's environment unchanged.
    std::wstring environment;
    if (!options.path_prefix.empty()) {
        environment =
            environment_with_path_prefix(std::filesystem::path(options.path_prefix).wstring());
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // With this flag all three handles are taken from startup, so a stream that is merely
    // inherited has to be given this process's own handle.
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* handles[3] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
    for (int i = 0; i < 3; ++i) {
        *handles[i] = streams[i]->kind == ChildStream::Kind::inherit ? own[i] : theirs[i];
    }
    PROCESS_INFORMATION process{};
    DWORD flags = options.own_process_group ? CREATE_NEW_PROCESS_GROUP : 0;
    // Tells CreateProcessW that the block holds wide characters; it would otherwise be read as
    // narrow text.
    if (!environment.empty()) flags |= CREATE_UNICODE_ENVIRONMENT;
    const std::wstring directory = options.directory.wstring();
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The TRUE
    // turns on handle inheritance, which the redirected streams depend on.
    const BOOL created =
        CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       flags, environment.empty() ? nullptr : environment.data(),
                       directory.empty() ? nullptr : directory.c_str(), &startup, &process);
    const DWORD start_error = GetLastError();
    if (!created) {
        error_ = "cannot start " + program.string() + ": " + windows_error(start_error);
        return;
    }
    // The thread's handle has no further use. The process's handle is kept for kill and wait.
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    pid_ = static_cast<long>(process.dwProcessId);
    started_ = true;
}

// Ends the process itself with exit code 1, not the processes it started. A wait is still needed
// to learn that it has ended.
void ChildProcess::kill() {
    if (started_ && !ended_) TerminateProcess(process_, 1);
}

std::optional<ChildEnd> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (ended_ || !started_) return ended_;
    // INFINITE is the largest DWORD, so a finite timeout is capped one below it; a very long one
    // would otherwise turn into no timeout or wrap to a short one.
    const DWORD ms = timeout == std::chrono::milliseconds::max()
                         ? INFINITE
                         : static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
                               timeout.count(), INFINITE - 1));
    const DWORD waited = WaitForSingleObject(process_, ms);
    if (waited == WAIT_TIMEOUT) return std::nullopt;
    DWORD code = 0;
    // A failed wait, or an exit code that cannot be read, is final as well: it is stored as lost
    // and later calls return it.
    if (waited != WAIT_OBJECT_0 || !GetExitCodeProcess(process_, &code)) {
        ended_ = ChildEnd{ChildOutcome::lost, 0};
    } else {
        ended_ = ChildEnd{ChildOutcome::exited, static_cast<int>(code)};
    }
    return ended_;
}

namespace {

// Reads a pipe to its end into `text`, keeping at most `limit` bytes.
void read_all(HANDLE pipe, std::string& text, std::size_t limit) {
    char buffer[65536];
    DWORD n = 0;
    // Reads on past the limit and drops the rest, so that the child does not block on a full pipe.
    // With a limit of 100 and 90 bytes held, a read of 30 keeps 10.
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        text.append(buffer, std::min<std::size_t>(n, limit - std::min(limit, text.size())));
    }
}

// Feeds `input` to the child and collects its output until it has ended:
// a thread for each pipe.
void capture(ChildProcess& child, const std::filesystem::path& program, std::string_view input,
             const Cancellation& cancel, ChildRun& run) {
    // The threads share run without a lock because each writes a member of its own: error here,
    // out and err in the readers. This thread sets the outcome only after joining them.
    std::thread writer([&] {
        std::string_view rest = input;
        while (!rest.empty()) {
            DWORD written = 0;
            // At most 1 MiB at a time, which also keeps the size within a DWORD.
            const DWORD chunk =
                static_cast<DWORD>(rest.size() > (1u << 20) ? (1u << 20) : rest.size());
            if (!WriteFile(child.end(0), rest.data(), chunk, &written, nullptr)) {
                run.error = program.filename().string() + " stopped reading its input";
                break;
            }
            rest.remove_prefix(written);
        }
        // Closing the pipe is what tells the child that its input has ended.
        close_descriptor(child.end(0));
    });
    std::thread out_reader([&] { read_all(child.end(1), run.out, std::string::npos); });
    std::thread err_reader([&] { read_all(child.end(2), run.err, max_captured_error); });
    bool stopped = false;
    std::optional<ChildEnd> end;
    // Wakes every 50 ms to look at the token. After a kill the loop goes on until the wait reports
    // the end, so end holds a value below.
    while (!(end = child.wait(std::chrono::milliseconds(50)))) {
        if (cancel.requested()) {
            child.kill();
            stopped = true;
        }
    }
    // Its ends of the pipes closed with it: the writer's next write fails,
    // the readers reach the end.
    writer.join();
    out_reader.join();
    err_reader.join();
    // A request that came in after the child had ended by itself still makes the run cancelled.
    if (stopped || cancel.requested()) {
        run.outcome = ChildOutcome::cancelled;
    } else {
        run.outcome = ChildOutcome::exited;
        // A child whose end could not be read counts here as exited with status 1.
        run.status = end->outcome == ChildOutcome::exited ? end->number : 1;
    }
}

}  // namespace

#else  // POSIX

void close_descriptor(Descriptor& d) {
    // 0 is a valid descriptor, so the test includes it.
    if (d >= 0) close(d);
    d = no_descriptor;
}

// Takes a status from waitpid without WUNTRACED, which reports ended children only, so one not
// killed by a signal has exited. A SIGKILL gives {killed, 9}, an exit(3) gives {exited, 3}.
ChildEnd decode_wait_status(int status) {
    if (WIFSIGNALED(status)) return {ChildOutcome::killed, WTERMSIG(status)};
    return {ChildOutcome::exited, WEXITSTATUS(status)};
}

Reason make_pipe(Descriptor (&ends)[2]) {
    // The flag is set as the pipe is made. Set afterwards, it would leave a moment in which a
    // program started by another thread could inherit an end and hold the pipe open.
    if (pipe2(ends, O_CLOEXEC) == 0) return std::nullopt;
    const int failed = errno;
    ends[0] = ends[1] = no_descriptor;
    return std::strerror(failed);
}

// Returns the number of bytes read, 0 at the end of the stream, or one of the two marks. An
// interrupted poll gives nothing_yet before the timeout has passed, so callers have to be ready to
// ask again.
std::ptrdiff_t read_within(Descriptor fd, std::span<char> buffer,
                           std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    // poll takes an int, so the timeout is capped at 2^30 ms, about 12 days.
    const int ms =
        static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), 1 << 30));
    const int ready = poll(&p, 1, ms);
    if (ready < 0) return errno == EINTR ? nothing_yet : read_failed;
    if (ready == 0) return nothing_yet;
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n >= 0) return n;
    return errno == EINTR || errno == EAGAIN ? nothing_yet : read_failed;
}

// Collects what the child has to do before it runs the program (streams, directory, signals,
// process group) and hands it all to posix_spawn, so none of it touches this process's own state.
void ChildProcess::start(const std::filesystem::path& program,
                         std::span<const std::string> arguments, const SpawnOptions& options,
                         Descriptor (&theirs)[3]) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const ChildStream* streams[3] = {&options.in, &options.out, &options.err};
    // Holds the file names so that the pointers handed to the actions stay valid until the spawn.
    std::vector<std::string> names(3);
    for (int i = 0; i < 3; ++i) {
        const ChildStream& s = *streams[i];
        const bool input = i == 0;
        switch (s.kind) {
            case ChildStream::Kind::inherit:
                break;
            case ChildStream::Kind::null_device:
                posix_spawn_file_actions_addopen(&actions, i, "/dev/null",
                                                 input ? O_RDONLY : O_WRONLY, 0);
                break;
            case ChildStream::Kind::file:
            case ChildStream::Kind::file_append:
                names[static_cast<std::size_t>(i)] = s.file.string();
                // A file created here gets mode 0644 less the process's umask.
                posix_spawn_file_actions_addopen(
                    &actions, i, names[static_cast<std::size_t>(i)].c_str(),
                    input ? O_RDONLY
                          : O_WRONLY | O_CREAT |
                                (s.kind == ChildStream::Kind::file_append ? O_APPEND : O_TRUNC),
                    0644);
                break;
            case ChildStream::Kind::pipe:
            case ChildStream::Kind::reader_gone:
                // The copy on its stream is inherited, the pipe's own
                // descriptor is closed on exec.
                posix_spawn_file_actions_adddup2(&actions, theirs[i], i);
                break;
        }
        if (!error_.empty()) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
    }
    // In the child only (glibc's action): this process's directory stays,
    // whatever its other threads are doing.
    const std::string directory = options.directory.string();
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so a child would inherit, for example, an
    // ignored SIGPIPE. The listed signals, or every one on request, are put back to their default.
    if (options.every_signal_default) {
        sigfillset(&defaults);
    } else {
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    }
    sigset_t no_signals;
    // The signal mask survives exec too; an empty one keeps signals blocked in this thread from
    // staying blocked in the child.
    sigemptyset(&no_signals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.own_process_group) {
        // 0 makes a new group whose number is the child's own pid, which is why kill() can reach
        // the group as -pid.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    const std::string program_text = program.string();
    std::vector<std::string> argv_storage{program_text};
    argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once argv_storage is complete, since a growing vector would move the
    // strings they point into. The list ends with a null, as exec requires.
    for (std::string& arg : argv_storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (!options.path_prefix.empty()) {
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            // With the prefix /opt/x, PATH=/usr/bin becomes PATH=/opt/x:/usr/bin, so the prefix is
            // searched first.
            if (entry.rfind("PATH=", 0) == 0) entry.insert(5, options.path_prefix + ":");
            environment.push_back(std::move(entry));
        }
        // A second loop for the same reason as with the arguments: adding entries can move the
        // earlier ones.
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    pid_t pid = 0;
    // Takes the program's path as it stands, without a search along PATH, and returns the error
    // number instead of setting errno.
    const int spawn_error = posix_spawn(&pid, program_text.c_str(), &actions, &attributes,
                                        argv.data(), envp.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawn_error != 0) {
        error_ = "cannot start " + program_text + ": " + std::strerror(spawn_error);
        return;
    }
    pid_ = pid;
    started_ = true;
}

// Takes over a process started elsewhere, which then gets killed and waited for by the destructor
// like any other. It has to be a child of this process, or waitpid fails and the outcome is lost.
// A pid of 0 or less gives an object that counts as not started.
ChildProcess ChildProcess::adopt(long pid) {
    ChildProcess child;
    child.pid_ = pid;
    child.started_ = pid > 0;
    return child;
}

void ChildProcess::kill() {
    // Once the child has been waited for, the system may give its pid to another process, so no
    // signal is sent after that.
    if (!started_ || ended_) return;
    const auto pid = static_cast<pid_t>(pid_);
    // Its whole group, what it started too; else the child alone, also where
    // its group is not made yet: under qemu's user mode the spawn returns
    // before the child has called setpgid (vfork runs as a plain fork).
    if (!own_group_ || ::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
}

// waitpid has no timeout, so a finite wait asks without blocking and sleeps in between, while an
// endless one blocks in waitpid. A timeout of 0 asks once and returns.
std::optional<ChildEnd> ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (ended_ || !started_) return ended_;
    const bool forever = timeout == std::chrono::milliseconds::max();
    const auto deadline = forever ? std::chrono::steady_clock::time_point::max()
                                  : std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(static_cast<pid_t>(pid_), &status, forever ? 0 : WNOHANG);
        if (done == static_cast<pid_t>(pid_)) {
            ended_ = decode_wait_status(status);
            return ended_;
        }
        // An interrupted call is repeated. Another error, such as having no such child, will not
        // go away and is stored as lost.
        if (done < 0 && errno != EINTR) {
            ended_ = ChildEnd{ChildOutcome::lost, 0};
            return ended_;
        }
        if (done == 0) {
            // Rounded up, so that a remaining 0.3 ms is slept as 1 ms and not taken for the
            // deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            // poll without descriptors is a plain sleep, of at most 10 ms, so that a child's end
            // is noticed soon.
            poll(nullptr, 0,
                 static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 10)));
        }
    }
}

namespace {

// Moves what `fd` has ready into `text` (at most `limit` bytes kept);
// closes it at its end or on an error.
void drain(int& fd, std::string& text, std::size_t limit) {
    char buffer[65536];
    for (;;) {
        const std::ptrdiff_t n = read_within(fd, buffer, std::chrono::milliseconds(0));
        if (n > 0) {
            // What exceeds the limit is read and dropped, which keeps the pipe empty and the child
            // running. The inner min keeps the subtraction from going below 0.
            const std::size_t room = limit - std::min(limit, text.size());
            text.append(buffer, std::min(static_cast<std::size_t>(n), room));
            continue;
        }
        if (n == nothing_yet) return;
        close_descriptor(fd);  // its end, or an error that only its end can follow
        return;
    }
}

// Feeds `input` to the child and collects its output until it has ended:
// one poll of the three pipes.
void capture(ChildProcess& child, const std::filesystem::path& program, std::string_view input,
             const Cancellation& cancel, ChildRun& run) {
    const std::string program_text = program.string();
    // References, so that closing one also marks it closed inside child, whose destructor then
    // leaves it alone.
    int& to_child = child.end(0);
    int& from_out = child.end(1);
    int& from_err = child.end(2);
    for (int fd : {to_child, from_out, from_err}) {
        // poll reports room for some bytes, not for a whole chunk, so a blocking write could stall
        // here while the child waits for its output to be read.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    // With nothing to feed, the child should see the end of its input at once.
    if (input.empty()) close_descriptor(to_child);

    // Feed and drain at once (either pipe filling up would stall the other),
    // looking at the token at least every 50 ms. Stopping it means its whole
    // process group: what it started goes too.
    bool stopped = false;
    while (from_out >= 0 || from_err >= 0 || to_child >= 0) {
        if (cancel.requested()) {
            child.kill();
            stopped = true;
            break;
        }
        // Only open ends are entered. The answers are not looked at afterwards: each open end is
        // simply tried, and one that is not ready reports so without blocking.
        pollfd fds[3];
        nfds_t count = 0;
        if (to_child >= 0) fds[count++] = {to_child, POLLOUT, 0};
        if (from_out >= 0) fds[count++] = {from_out, POLLIN, 0};
        if (from_err >= 0) fds[count++] = {from_err, POLLIN, 0};
        // An interrupted poll is no failure; the pass goes on and tries the ends.
        if (poll(fds, count, 50) < 0 && errno != EINTR) {
            run.error =
                std::string("cannot wait for ") + program_text + ": " + std::strerror(errno);
            child.kill();
            stopped = true;
            break;
        }
        if (to_child >= 0) {
            const ssize_t n =
                write(to_child, input.data(), std::min<std::size_t>(input.size(), 65536));
            // A pipe may take only part of the chunk; the rest stays in input for the next pass.
            if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
            // A failed write ends the feeding only. The loop goes on collecting what the child
            // still writes.
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                run.error = program.filename().string() + " stopped reading its input (" +
                            std::strerror(errno) + ")";
                close_descriptor(to_child);
            }
            if (input.empty()) close_descriptor(to_child);
        }
        if (from_out >= 0) drain(from_out, run.out, std::string::npos);
        // Output is kept whole, error output only up to max_captured_error bytes.
        if (from_err >= 0) drain(from_err, run.err, max_captured_error);
    }
    // After a stop some ends can still be open; after a normal finish these calls do nothing.
    for (int* fd : {&to_child, &from_out, &from_err}) close_descriptor(*fd);

    std::optional<ChildEnd> end;
    // A stopped child has been sent its kill, so waiting without a deadline is enough. One that
    // merely closed its streams may run on, so the loop below keeps looking at the token.
    if (stopped) end = child.wait();
    while (!end) {
        end = child.wait(std::chrono::milliseconds(10));
        if (!end && cancel.requested()) {
            child.kill();
            stopped = true;
        }
    }
    if (end->outcome == ChildOutcome::lost) {
        run.outcome = ChildOutcome::lost;
        run.error = std::string("cannot wait for ") + program_text;
        return;
    }
    // A stop with an error already recorded is not reported as cancelled but by the way the child
    // ended, for example killed with number 9 after a failed poll.
    if (stopped && run.error.empty()) {
        run.outcome = ChildOutcome::cancelled;
    } else if (end->outcome == ChildOutcome::killed) {
        run.outcome = ChildOutcome::killed;
        run.status = end->number;
    } else {
        run.outcome = ChildOutcome::exited;
        run.status = end->number;
    }
}

}  // namespace

#endif

namespace {

// run_capturing's program: its three streams pipes to simhost, in a process
// group of its own. So a Ctrl-C typed at the terminal goes to simhost alone
// (on Windows the new group has Ctrl-C disabled), and simhost stops the
// program when it is cancelled, rather than the program dropping its input
// midway and reading the rest as commands. The signals simhost ignores or
// catches are the default again there.
SpawnOptions capturing_options() {
    SpawnOptions options;
    options.in = options.out = options.err = ChildStream{ChildStream::Kind::pipe, {}};
    options.own_process_group = true;
    return options;
}

}  // namespace

// Blocks until the child has ended. A program that cannot be started gives a run with only its
// error set; otherwise capture fills in the rest, and child's destructor finds the process already
// waited for.
ChildRun run_capturing(const std::filesystem::path& program, std::span<const std::string> arguments,
                       std::string_view input, const Cancellation& cancel) {
    ChildRun run;
    ChildProcess child(program, arguments, capturing_options());
    if (!child.started()) {
        run.error = child.error();
        return run;
    }
    capture(child, program, input, cancel, run);
    return run;
}

}  // namespace simhost::platform
