/*
 * Runs a firmware image in a QEMU child process and exchanges sampling instants with it through a
 * memory-mapped file that also backs the board's RAM. The constructor makes a private directory
 * and the mailbox file, maps it, starts QEMU and waits for the ready word; interrupt() then trades
 * one numbered request for one answer, and finish() sends the stop request, copies the histogram
 * and ends QEMU. Each wait goes through Impl::wait_for, which also notices a dead process or a
 * reported fault. Calls must keep that order, with finish() last, because it gives up the child
 * process that the waits consult. Impl owns the process, the mapping and the directory, and
 * releases them in its destructor.
 */
#include "emulator/emulated_board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/child_process.h"
#include "base/exit_status.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "files/text_file.h"

#if !defined(_WIN32)
#  include <fcntl.h>
#  include <sys/mman.h>
#  include <unistd.h>

#  include <cstdlib>
#endif

namespace simhost {

// Sums 32-bit bins in 64 bits, so the total cannot wrap where a single bin would.
std::uint64_t InstructionCounts::interrupts() const {
    std::uint64_t n = 0;
    for (std::uint32_t c : histogram) n += c;
    return n;
}

std::uint32_t InstructionCounts::min() const {
    for (std::size_t k = 0; k < histogram.size(); ++k) {
        if (histogram[k]) return static_cast<std::uint32_t>(k);
    }
    return 0;
}

std::uint32_t InstructionCounts::max() const {
    // Testing before the decrement visits size - 1 down to 0 with an unsigned index, and an empty
    // histogram never enters the loop.
    for (std::size_t k = histogram.size(); k-- > 0;) {
        if (histogram[k]) return static_cast<std::uint32_t>(k);
    }
    return 0;
}

std::uint32_t InstructionCounts::median() const {
    const std::uint64_t n = interrupts();
    // Without this, rank would be 0 and bin 0 would satisfy it at once; the answer would be the
    // same only if there is a bin at all.
    if (n == 0) return 0;
    // The ((n + 1) / 2)-th smallest, counted from 1.
    const std::uint64_t rank = (n + 1) / 2;
    // Walks up the cumulative count until it covers the rank. With two interrupts of 100
    // instructions and two of 120, n is 4 and rank is 2; seen reaches 2 at bin 100, so the lower
    // middle value is returned.
    std::uint64_t seen = 0;
    for (std::size_t k = 0; k < histogram.size(); ++k) {
        seen += histogram[k];
        if (seen >= rank) return static_cast<std::uint32_t>(k);
    }
    return 0;
}

namespace {

// Being noreturn, it lets callers go straight on after a failed check without a return of their
// own.
[[noreturn]] void fail(std::string message) { throw Failure{exit_emulator, std::move(message)}; }

}  // namespace

#if defined(_WIN32)

struct EmulatedBoard::Impl {};

// Always throws, so no object exists here on which the stubs below could be called.
EmulatedBoard::EmulatedBoard(const EmulatorSetup&) {
    fail("--firmware: QEMU's shared-memory exchange needs Linux; this simhost is for Windows");
}
// Defined where Impl is complete, as the unique_ptr's deleter requires.
EmulatedBoard::~EmulatedBoard() = default;
InterruptAnswer EmulatedBoard::interrupt(const invctl::SamplingInstant&) { return {}; }
InstructionCounts EmulatedBoard::finish() { return {}; }

#else

namespace {

// A path as the value of one of QEMU's comma-separated options, where a
// comma is written twice (a temporary directory or an install folder may
// hold one).
std::string qemu_option_value(const std::string& text) {
    // Doubles each comma: "a,b" becomes "a,,b", which QEMU reads back as one value.
    std::string s;
    for (const char c : text) {
        s += c;
        if (c == ',') s += ',';
    }
    return s;
}

std::string hex(std::uint64_t v) {
    // The longest result is "0x", sixteen digits and the terminator, 19 characters in all.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

struct EmulatedBoard::Impl {
    EmulatorSetup setup;
    // Empty until mkdtemp has succeeded, which is how the destructor knows whether there is
    // anything to remove.
    std::filesystem::path directory;  // ours, removed at the end
    std::filesystem::path mailbox_file;
    std::filesystem::path qemu_errors;
    // MAP_FAILED, not null, marks the absence of a mapping, matching what mmap returns on failure.
    void* mapped = MAP_FAILED;
    invctl_mailbox* mailbox = nullptr;
    // Holds a value only while there is a process to kill and reap; whoever has seen it end resets
    // this.
    std::optional<platform::ChildProcess> qemu;
    // The number of the last request; 0 before the first.
    std::uint32_t sequence = 0;

    // Also cleans up after a constructor that throws halfway: impl_ is already a complete member
    // by then, so it is destroyed although ~EmulatedBoard does not run. Each step therefore checks
    // whether its resource was ever acquired.
    ~Impl() {
        if (qemu) {
            qemu->kill();
            qemu->wait();
        }
        if (mapped != MAP_FAILED) munmap(mapped, INVCTL_MAILBOX_FILE_SIZE);
        // The error_code overload reports a failed removal here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
    }

    std::string on_board() const { return std::string(setup.board->name); }

    // QEMU's first line on its error output that is not a warning (it warns
    // of the board's network chip left unconnected), for a message.
    std::string qemu_said() const {
        // An unreadable error file counts as empty, so the message simply goes without QEMU's
        // words.
        const Made<std::string> read = read_whole_file(qemu_errors);
        const std::string text = read ? *read : std::string();
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            // The last line may lack its newline; taking the end of the text still ends the loop,
            // since at then passes text.size().
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            // The leading ": " lets the caller append the result directly to its sentence; with
            // nothing to quote, the empty string leaves that sentence intact.
            if (!line.empty() && line.find(": warning: ") == std::string::npos) return ": " + line;
            at = end + 1;
        }
        return "";
    }

    // Throws when QEMU's process has ended; when() says where the run was.
    template <class When>
    void check_alive(When when) {
        // A zero timeout makes this a poll: no value means that QEMU is still running.
        const std::optional<platform::ChildEnd> end = qemu->wait(std::chrono::milliseconds(0));
        if (!end) return;
        // The end has been collected, so the destructor must not kill or wait for this process
        // again.
        qemu.reset();
        const std::string how = end->outcome == platform::ChildOutcome::exited
                                    ? "exited with status " + std::to_string(end->number)
                                : end->outcome == platform::ChildOutcome::killed
                                    ? "was killed by signal " + std::to_string(end->number)
                                    : "ended";
        fail("QEMU (" + on_board() + ") " + how + " " + when() + qemu_said());
    }

    template <class When>
    void check_fault(When when) {
        // The firmware's fault word: zero means no fault, any other value is quoted as the
        // exception number.
        const std::uint32_t fault = __atomic_load_n(&mailbox->fault, __ATOMIC_ACQUIRE);
        if (fault) {
            fail("firmware " + setup.image.string() + " faulted on " + on_board() + " (exception " +
                 std::to_string(fault) + ") " + when());
        }
    }

    // Spins until `done` holds, watching QEMU's process and the clock.
    template <class Done, class When>
    bool wait_for(Done done, std::chrono::milliseconds timeout, When when) {
        // The steady clock keeps the timeout right when the system time is changed during a run.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Polls the mailbox 4096 times between the costlier looks at the process, the fault
            // word and the clock, which keeps the usual short answer fast. Even a timeout of zero
            // gets one full round of polls.
            for (int spin = 0; spin < 4096; ++spin) {
                if (done()) return true;
#  if defined(__x86_64__) || defined(__i386__)
                // Tells the processor that this is a spin loop, easing the load on a sibling
                // hardware thread.
                __builtin_ia32_pause();
#  endif
            }
            check_alive(when);
            check_fault(when);
            if (std::chrono::steady_clock::now() > deadline) return false;
        }
    }
};

EmulatedBoard::EmulatedBoard(const EmulatorSetup& setup) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.setup = setup;
    const std::optional<std::filesystem::path> qemu = platform::find_program("qemu-system-arm");
    if (!qemu) {
        fail("--firmware: qemu-system-arm is not on PATH (Debian's package qemu-system-arm)");
    }
    // The mailbox file where the system keeps files in memory, else the
    // temporary directory: the board's RAM is read and written through it.
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec)) {
        base = std::filesystem::temp_directory_path(ec);
        if (ec) fail("--firmware: no temporary directory for the mailbox: " + ec.message());
    }
    std::string pattern = (base / "simhost-firmware-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern must be writable and afterwards holds the
    // real directory name.
    if (!mkdtemp(pattern.data())) {
        fail("--firmware: cannot make a directory in " + base.string() + ": " +
             std::strerror(errno));
    }
    m.directory = pattern;
    m.mailbox_file = m.directory / "psram";
    m.qemu_errors = m.directory / "qemu-errors";
    // Readable and writable by this user only. Extending the new file fills it with zeros, so the
    // ready, answer and fault words start at 0 and nothing from an earlier run can be taken for a
    // reply.
    const int fd = open(m.mailbox_file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, INVCTL_MAILBOX_FILE_SIZE) != 0) {
        // Copied before close, which may overwrite errno.
        const std::string why = std::strerror(errno);
        if (fd >= 0) close(fd);
        fail("--firmware: cannot make " + m.mailbox_file.string() + ": " + why);
    }
    m.mapped = mmap(nullptr, INVCTL_MAILBOX_FILE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (m.mapped == MAP_FAILED) {
        fail("--firmware: cannot map " + m.mailbox_file.string() + ": " + std::strerror(errno));
    }
    m.mailbox = static_cast<invctl_mailbox*>(m.mapped);

    // Sharing the memory backend makes the guest's writes reach the file, and so the mapping here,
    // and the other way round. Only the paths inside comma-separated options have their commas
    // doubled; the image is an argument by itself and goes in unchanged.
    std::vector<std::string> arguments = {
        "-machine",
        std::string(setup.board->name) + ",memory-backend=psram",
        "-object",
        "memory-backend-file,id=psram,size=16M,share=on,mem-path=" +
            qemu_option_value(m.mailbox_file.string()),
        "-kernel",
        setup.image.string(),
        "-display",
        "none",
        "-nodefaults",
        "-nic",
        "none",
        "-serial",
        "null",
        "-monitor",
        "none"};
    // The plugin gets the mailbox file, where finish() later finds the histogram, and the two code
    // addresses found in the image's symbol table.
    if (!setup.counter_plugin.empty()) {
        arguments.push_back("-plugin");
        arguments.push_back(qemu_option_value(setup.counter_plugin.string()) +
                            ",mailbox=" + qemu_option_value(m.mailbox_file.string()) +
                            ",entry=" + hex(setup.firmware.interrupt_entry) +
                            ",resume=" + hex(setup.firmware.interrupt_resume));
    }
    platform::SpawnOptions options;
    options.in.kind = platform::ChildStream::Kind::null_device;
    options.out.kind = platform::ChildStream::Kind::null_device;
    // Kept in a file for qemu_said() to quote if the process ends early.
    options.err.kind = platform::ChildStream::Kind::file;
    options.err.file = m.qemu_errors;
    options.own_process_group = true;
    m.qemu.emplace(*qemu, arguments, options);
    if (!m.qemu->started()) {
        // Read before the reset destroys the object that holds it.
        const std::string why = m.qemu->error();
        m.qemu.reset();
        fail("--firmware: " + why);
    }
    // The board's code is part of the expected word, so firmware that reports another board never
    // matches and ends in the timeout below.
    const std::uint32_t ready = INVCTL_MAILBOX_READY | setup.board->code;
    const bool started =
        m.wait_for([&] { return __atomic_load_n(&m.mailbox->ready, __ATOMIC_ACQUIRE) == ready; },
                   setup.start_timeout, [] { return std::string("before the firmware started"); });
    if (!started) {
        fail("firmware " + setup.image.string() + " never answered on " + m.on_board() +
             ": no ready word at " + hex(setup.board->psram) + " within " +
             time_text(static_cast<double>(setup.start_timeout.count()) / 1000.0) +
             " s (an image built for another board, or a hung emulator)");
    }
}

EmulatedBoard::~EmulatedBoard() = default;

InterruptAnswer EmulatedBoard::interrupt(const invctl::SamplingInstant& x) {
    Impl& m = *impl_;
    invctl_mailbox& box = *m.mailbox;
    // Plain stores suffice for the values: the release store of the request number below publishes
    // them, so the number must be written last.
    box.instant[0] = x.iL;
    box.instant[1] = x.vc;
    box.instant[2] = x.Vcc;
    box.instant[3] = x.fr;
    box.instant[4] = x.vref;
    box.instant[5] = x.t;
    // Numbers from 1, past 0 (nothing asked yet) and the stop request when
    // they wrap.
    if (++m.sequence == INVCTL_MAILBOX_STOP) m.sequence = 1;
    const std::uint32_t n = m.sequence;
    __atomic_store_n(&box.request, n, __ATOMIC_RELEASE);
    // Waiting for this request's own number keeps the previous answer, still in the mailbox, from
    // being taken for the new one.
    const bool answered =
        m.wait_for([&] { return __atomic_load_n(&box.answer, __ATOMIC_ACQUIRE) == n; },
                   m.setup.answer_timeout, [&] { return "at t = " + time_text(x.t) + " s"; });
    if (!answered) {
        fail("firmware " + m.setup.image.string() + " on " + m.on_board() +
             " stopped answering: no answer within " +
             time_text(static_cast<double>(m.setup.answer_timeout.count()) / 1000.0) +
             " s at t = " + time_text(x.t) + " s (a hung emulator)");
    }
    // Read only after the acquire load has seen the number, which orders these reads after the
    // writes made before the answer was released.
    return InterruptAnswer{box.result[0], box.result[1], box.result[2], box.result[3]};
}

InstructionCounts EmulatedBoard::finish() {
    Impl& m = *impl_;
    invctl_mailbox& box = *m.mailbox;
    __atomic_store_n(&box.request, INVCTL_MAILBOX_STOP, __ATOMIC_RELEASE);
    const bool stopped = m.wait_for(
        [&] { return __atomic_load_n(&box.answer, __ATOMIC_ACQUIRE) == INVCTL_MAILBOX_STOP; },
        m.setup.answer_timeout, [] { return std::string("at the end of the run"); });
    if (!stopped) fail("firmware " + m.setup.image.string() + " did not acknowledge the end");
    InstructionCounts counts;
    if (!m.setup.counter_plugin.empty()) {
        // The offset is in bytes and the pointer steps in 32-bit words, hence the division by 4.
        const std::uint32_t* bins =
            static_cast<const std::uint32_t*>(m.mapped) + INVCTL_HISTOGRAM_OFFSET / 4;
        // Copies the bins, so the counts outlive the mapping.
        counts.histogram.assign(bins, bins + INVCTL_HISTOGRAM_BINS);
    }
    m.qemu->kill();
    m.qemu->wait();
    // Leaves nothing for the destructor to kill; the mapping and the directory stay until then.
    m.qemu.reset();
    return counts;
}

#endif

}  // namespace simhost
