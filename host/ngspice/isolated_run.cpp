#include "ngspice/isolated_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/child_process.h"

namespace simhost::ngspice {
namespace {

// Frames on the pipe: one tag byte, then the frame's content.
constexpr char tag_records = 'R';  // uint32 count, then count records
constexpr char tag_failure = 'F';  // int32 status, uint32 length, message
constexpr char tag_done = 'D';     // nothing: the work finished
constexpr char tag_note = 'N';     // int32 kind, uint32 length, text

// The longest the child holds records back; and a record that comes this
// long after the one before goes at once, so that a child that slows down is
// seen where it is.
constexpr auto flush_interval = std::chrono::milliseconds(100);
constexpr auto slow_record = std::chrono::milliseconds(1);

constexpr std::size_t records_per_frame = 1024;

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

template <class T>
void append(std::string& buffer, T value) {
    buffer.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T>
T read_at(const std::vector<char>& buffer, std::size_t offset) {
    T value;
    std::memcpy(&value, buffer.data() + offset, sizeof value);
    return value;
}

void write_verdict(int fd, const std::optional<ChildFailure>& failure) {
    std::string end;
    if (failure) {
        end += tag_failure;
        append(end, static_cast<std::int32_t>(failure->status));
        append(end, static_cast<std::uint32_t>(failure->message.size()));
        end += failure->message;
    } else {
        end += tag_done;
    }
    write_all(fd, end.data(), end.size());
}

[[noreturn]] void child_main(
    int fd, std::size_t record_size, pid_t parent,
    const std::function<std::optional<ChildFailure>(RecordWriter&)>& work) {
    // Out of the terminal's process group, so that a Ctrl-C goes to the
    // parent alone, which then decides; and gone when the parent is.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);  // it was gone before the line above
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    RecordWriter writer(fd, record_size);
    std::optional<ChildFailure> failure = work(writer);
    writer.flush();
    write_verdict(fd, failure);
    // No atexit handlers, no flushing of the parent's copied stdio buffers.
    _exit(0);
}

std::string signal_text(int sig) {
    const char* name = strsignal(sig);
    return std::string(name ? name : "unknown signal") + ", signal " + std::to_string(sig);
}

}  // namespace

RecordWriter::RecordWriter(int fd, std::size_t record_size)
    : fd_(fd),
      record_size_(record_size),
      flushed_(std::chrono::steady_clock::now()),
      written_(flushed_) {
    buffer_.reserve(5 + records_per_frame * record_size * sizeof(double));
}

void RecordWriter::write(std::span<const double> record) {
    if (buffer_.empty()) {
        buffer_ += tag_records;
        append(buffer_, std::uint32_t{0});
    }
    buffer_.append(reinterpret_cast<const char*>(record.data()), record_size_ * sizeof(double));
    const std::size_t count = (buffer_.size() - 5) / (record_size_ * sizeof(double));
    const auto now = std::chrono::steady_clock::now();
    const bool slow = now - written_ >= slow_record;
    written_ = now;
    if (count == records_per_frame || slow || now - flushed_ >= flush_interval) flush();
}

void RecordWriter::note(int kind, std::string_view text) {
    flush();
    std::string frame;
    frame += tag_note;
    append(frame, static_cast<std::int32_t>(kind));
    append(frame, static_cast<std::uint32_t>(text.size()));
    frame += text;
    write_all(fd_, frame.data(), frame.size());
}

void RecordWriter::abandon(const ChildFailure& failure) {
    flush();
    write_verdict(fd_, failure);
    _exit(0);
}

void RecordWriter::flush() {
    flushed_ = std::chrono::steady_clock::now();
    if (buffer_.empty()) return;
    const auto count =
        static_cast<std::uint32_t>((buffer_.size() - 5) / (record_size_ * sizeof(double)));
    std::memcpy(buffer_.data() + 1, &count, sizeof count);
    // A parent that is gone ends this process by SIGPIPE.
    write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
}

IsolatedResult run_isolated(std::size_t record_size,
                            const std::function<std::optional<ChildFailure>(RecordWriter&)>& work,
                            const std::function<void(std::span<const double>)>& on_record,
                            const std::function<bool()>& stop,
                            std::chrono::steady_clock::duration stall) {
    IsolatedResult result;
    platform::Descriptor fds[2];
    if (const Reason pipe_error = platform::make_pipe(fds)) {
        result.failure = ChildFailure{exit_run_failed, "cannot make a pipe: " + *pipe_error};
        return result;
    }
    // Room for some ten thousand records in the pipe, where Linux gives 64
    // KiB: the child runs on while this process is not scheduled. Without
    // it (an older kernel, a lower limit) it is only slower.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        platform::close_descriptor(fds[0]);
        platform::close_descriptor(fds[1]);
        result.failure = ChildFailure{
            exit_run_failed, std::string("cannot start a process: ") + std::strerror(errno)};
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        child_main(fds[1], record_size, parent, work);
    }
    platform::close_descriptor(fds[1]);
    platform::ChildProcess child = platform::ChildProcess::adopt(pid);

    const std::size_t record_bytes = record_size * sizeof(double);
    std::vector<char> buffer;
    std::vector<double> record(record_size);
    std::size_t parsed = 0;
    bool ended = false;  // the child sent its last frame
    bool open = true;
    char chunk[1 << 16];
    auto heard = std::chrono::steady_clock::now();  // from the child last
    while (open) {
        if (stop && stop()) {
            child.kill();
            result.interrupted = true;
            break;
        }
        if (!ended && std::chrono::steady_clock::now() - heard > stall) {
            child.kill();
            result.stalled = true;
            break;
        }
        const std::ptrdiff_t n =
            platform::read_within(fds[0], chunk, std::chrono::milliseconds(100));
        if (n == platform::read_failed) break;
        if (n == platform::nothing_yet) continue;
        if (n == 0) open = false;
        heard = std::chrono::steady_clock::now();
        buffer.insert(buffer.end(), chunk, chunk + n);
        // Every whole frame now in the buffer.
        while (!ended && parsed < buffer.size()) {
            const std::size_t left = buffer.size() - parsed;
            const char tag = buffer[parsed];
            if (tag == tag_records) {
                if (left < 5) break;
                const auto count = read_at<std::uint32_t>(buffer, parsed + 1);
                const std::size_t size = 5 + count * record_bytes;
                if (left < size) break;
                for (std::uint32_t i = 0; i < count; ++i) {
                    std::memcpy(record.data(), buffer.data() + parsed + 5 + i * record_bytes,
                                record_bytes);
                    on_record(record);
                    ++result.records;
                }
                parsed += size;
            } else if (tag == tag_failure) {
                if (left < 9) break;
                const auto status = read_at<std::int32_t>(buffer, parsed + 1);
                const auto length = read_at<std::uint32_t>(buffer, parsed + 5);
                if (left < 9 + length) break;
                result.failure =
                    ChildFailure{status, std::string(buffer.data() + parsed + 9, length)};
                parsed += 9 + length;
                ended = true;
            } else if (tag == tag_note) {
                if (left < 9) break;
                const auto kind = read_at<std::int32_t>(buffer, parsed + 1);
                const auto length = read_at<std::uint32_t>(buffer, parsed + 5);
                if (left < 9 + length) break;
                result.notes.push_back(
                    ChildNote{kind, std::string(buffer.data() + parsed + 9, length)});
                parsed += 9 + length;
            } else if (tag == tag_done) {
                parsed += 1;
                ended = true;
            } else {
                result.failure = ChildFailure{exit_run_failed, "the child process sent garbage"};
                ended = true;
                child.kill();
            }
        }
        // What is parsed goes, the start of an unfinished frame stays: the
        // buffer holds at most one frame and one read, however the reads
        // fall against the frames.
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(parsed));
        parsed = 0;
    }
    platform::close_descriptor(fds[0]);

    const platform::ChildEnd end = child.wait();
    if (result.interrupted || result.stalled) return result;
    if (ended) return result;
    if (end.outcome == platform::ChildOutcome::killed) {
        result.signal = end.number;
        result.failure = ChildFailure{
            exit_run_failed, "the process running it died (" + signal_text(result.signal) + ")"};
    } else {
        result.silent_exit = end.number;
        result.failure = ChildFailure{exit_run_failed,
                                      "the process running it ended without a word (exit status " +
                                          std::to_string(result.silent_exit) + ")"};
    }
    return result;
}

}  // namespace simhost::ngspice
