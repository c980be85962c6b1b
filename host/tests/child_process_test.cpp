// Child processes, as gnuplot, the ngspice session and the tests start
// them: simhost itself is the program started, the one program every build
// has (gnuplot is not there under wine).

#include "base/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include "base/exit_status.h"
#include "base/platform.h"
#include "run_program.h"

namespace simhost {
namespace {

using platform::ChildOutcome;
using platform::ChildRun;

struct CapturedRun {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* in_out;  // a part of its standard output; empty: it writes none
    const char* in_err;  // a part of its standard error; empty: it writes none
};

// `text` holds `part`, or is empty when `part` is.
void expect_stream(const std::string& text, const char* part, const char* stream) {
    if (*part == '\0') {
        EXPECT_EQ(text, "") << stream;
    } else {
        EXPECT_NE(text.find(part), std::string::npos) << stream << ": " << text;
    }
}

class RunCapturing : public ::testing::TestWithParam<CapturedRun> {};

TEST_P(RunCapturing, KeepsEachStreamApartWithTheExitStatus) {
    const CapturedRun& c = GetParam();
    const ChildRun run = platform::run_capturing(SIMHOST_PROGRAM, c.arguments, "", {});
    ASSERT_EQ(run.outcome, ChildOutcome::exited) << run.error;
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.error, "");
    expect_stream(run.out, c.in_out, "standard output");
    expect_stream(run.err, c.in_err, "standard error");
}

INSTANTIATE_TEST_SUITE_P(
    , RunCapturing,
    ::testing::Values(CapturedRun{"Succeeds", {"--version"}, 0, "simhost", ""},
                      // An argument with a space and a quote is one argument.
                      CapturedRun{
                          "Refuses", {"--no such \"flag\""}, exit_usage, "", "--no such \"flag\""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A run that goes on for minutes; killed, it leaves its temporary output
// file in `dir`.
std::vector<std::string> long_run(const test::ScratchDirectory& dir) {
    return {"--stop-time", "1000", "--output-file", (dir.path() / "long.csv").string()};
}

TEST(RunCapturingAProgram, StopsItWhenCancelledBeforeOrWhileItRuns) {
    const test::ScratchDirectory dir;
    Cancellation before;
    before.request();
    EXPECT_EQ(platform::run_capturing(SIMHOST_PROGRAM, long_run(dir), "", before).outcome,
              ChildOutcome::cancelled);

    // Cancelled once it runs: the run of 1000 s would take minutes.
    Cancellation during;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        during.request();
    });
    const ChildRun run = platform::run_capturing(SIMHOST_PROGRAM, long_run(dir), "", during);
    canceller.join();
    EXPECT_EQ(run.outcome, ChildOutcome::cancelled) << run.error;
    EXPECT_EQ(run.error, "");
}

TEST(RunCapturingAProgram, SaysWhyOneDidNotStart) {
    const test::ScratchDirectory dir;
#if defined(SIMHOST_TESTS_UNDER_QEMU_USER)
    // qemu's user mode runs the spawn's vfork as a plain fork, so a program
    // that cannot be executed starts, as far as the parent sees, and exits.
    GTEST_SKIP() << "under qemu's user mode a program that cannot start is not told apart";
#endif
    const std::filesystem::path missing = dir.path() / "no-program";
    const ChildRun run = platform::run_capturing(missing, {}, "", {});
    EXPECT_EQ(run.outcome, ChildOutcome::not_started);
    EXPECT_EQ(run.error.rfind("cannot start " + missing.string() + ": ", 0), 0u) << run.error;
}

#if !defined(_WIN32)
// A program ended by a signal of its own is killed, with the signal's
// number, not an exit status: a shell that sends itself SIGKILL.
TEST(RunCapturingAProgram, TellsOneKilledByASignal) {
    const std::vector<std::string> args{"-c", "echo started; kill -KILL $$"};
    const ChildRun run = platform::run_capturing("/bin/sh", args, "", {});
    EXPECT_EQ(run.outcome, ChildOutcome::killed) << run.error;
    EXPECT_EQ(run.status, SIGKILL);
    EXPECT_EQ(run.out, "started\n");
}
#endif

#if !defined(_WIN32)
// More than a pipe holds in each direction: 20000 input rows in (some
// 500 KB), every step of 0.02 s out (the header, the rows of 0 s to
// 0.02 s, about 3 MB).
TEST(RunCapturingAProgram, FeedsItsInputWhileCollectingItsOutput) {
    std::string input = "time,fr,vref,iL,vdc,vc\n";
    for (int i = 0; i < 20000; ++i) {
        input += std::to_string(i) + "e-6,50,100,1.5,400,50\n";
    }
    const std::vector<std::string> args{"--input-file",  "/dev/stdin",        "--stop-time",
                                        "0.02",          "--output-interval", "0",
                                        "--output-file", "/dev/stdout"};
    const ChildRun run = platform::run_capturing(SIMHOST_PROGRAM, args, input, {});
    ASSERT_EQ(run.outcome, ChildOutcome::exited) << run.error;
    ASSERT_EQ(run.status, 0) << run.err;
    // The CSV, then the summary.
    const std::vector<std::string> lines = test::lines_of(run.out);
    ASSERT_GT(lines.size(), 20001u);
    EXPECT_EQ(lines[0].rfind("time,", 0), 0u);
    EXPECT_EQ(lines[20000].rfind("0.019999", 0), 0u);
    EXPECT_EQ(lines[20001].rfind("0.02,", 0), 0u);
}
#endif

TEST(ChildProcess, StartsInItsDirectoryWithItsStreamsInFiles) {
    const test::ScratchDirectory dir;
    const test::ScratchDirectory capture;
    platform::SpawnOptions options;
    options.in = {platform::ChildStream::Kind::null_device, {}};
    options.out = {platform::ChildStream::Kind::file, capture.path() / "out"};
    options.err = {platform::ChildStream::Kind::file, capture.path() / "err"};
    options.directory = dir.path();
    const std::vector<std::string> args{"--stop-time", "0.001", "--output-file", "run.csv"};
    platform::ChildProcess child(SIMHOST_PROGRAM, args, options);
    ASSERT_TRUE(child.started()) << child.error();
    const platform::ChildEnd end = child.wait();
    EXPECT_EQ(end.outcome, platform::ChildOutcome::exited);
    EXPECT_EQ(end.number, 0) << test::read_file(capture.path() / "err");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"run.csv"});
    EXPECT_NE(test::read_file(capture.path() / "out").find("run.csv"), std::string::npos);
}

TEST(ChildProcess, WaitsNoLongerThanItsDeadlineAndTellsHowAKilledOneEnded) {
    platform::SpawnOptions options;
    options.in = options.out = options.err = {platform::ChildStream::Kind::null_device, {}};
    const test::ScratchDirectory dir;
    platform::ChildProcess child(SIMHOST_PROGRAM, long_run(dir), options);
    ASSERT_TRUE(child.started()) << child.error();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(child.wait(std::chrono::milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(50));
    child.kill();
    const platform::ChildEnd end = child.wait();
#if defined(_WIN32)
    EXPECT_EQ(end.outcome, platform::ChildOutcome::exited);  // TerminateProcess's status
    EXPECT_EQ(end.number, 1);
#else
    EXPECT_EQ(end.outcome, platform::ChildOutcome::killed);
    EXPECT_EQ(end.number, SIGKILL);
#endif
}

#if defined(__linux__)
// A process that has ended but is not yet waited for by its parent (a
// zombie) writes nothing more: its temporaries are as stale as those of one
// waited for, and a later run may remove them.
TEST(ProcessRunning, IsFalseForAProcessThatEndedBeforeItsParentWaitedForIt) {
    EXPECT_TRUE(platform::process_running(platform::process_id()));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    siginfo_t info{};
    // Until it has ended, without reaping it.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(platform::process_running(static_cast<unsigned long>(child)));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(platform::process_running(static_cast<unsigned long>(child)));
}
#endif

}  // namespace
}  // namespace simhost
