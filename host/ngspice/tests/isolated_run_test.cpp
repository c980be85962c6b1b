// Work in a child process: every record arrives in order, the child's
// verdict comes back, and a child that dies or is stopped is reported as
// such.

#include "ngspice/isolated_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace simhost::ngspice {
namespace {

struct Collected {
    std::vector<std::vector<double>> records;
    std::function<void(std::span<const double>)> sink() {
        return [this](std::span<const double> r) { records.emplace_back(r.begin(), r.end()); };
    }
};

const auto never_stop = [] { return false; };

TEST(IsolatedRun, DeliversEveryRecordInOrderAcrossManyFrames) {
    Collected c;
    const IsolatedResult r = run_isolated(
        3,
        [](RecordWriter& w) -> std::optional<ChildFailure> {
            for (int i = 0; i < 5000; ++i) {
                const double record[3] = {double(i), -double(i), 0.5};
                w.write(record);
            }
            return std::nullopt;
        },
        c.sink(), never_stop);
    EXPECT_FALSE(r.failure);
    EXPECT_FALSE(r.interrupted);
    ASSERT_EQ(r.records, 5000);
    ASSERT_EQ(c.records.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
        EXPECT_EQ(c.records[static_cast<std::size_t>(i)],
                  (std::vector<double>{double(i), -double(i), 0.5}))
            << i;
    }
}

// How a child that sent one record then ended: with its own verdict, by a
// crash, or by leaving without a verdict.
struct ChildEnding {
    const char* name;
    std::optional<ChildFailure> (*then)();
    int status;           // the failure's
    const char* message;  // a part of the failure's message
    int signal;           // IsolatedResult::signal
    int silent_exit;      // IsolatedResult::silent_exit
};

class IsolatedRunEnding : public ::testing::TestWithParam<ChildEnding> {};

TEST_P(IsolatedRunEnding, IsReportedAfterTheRecordsSentBeforeIt) {
    Collected c;
    const auto then = GetParam().then;
    const IsolatedResult r = run_isolated(
        1,
        [then](RecordWriter& w) -> std::optional<ChildFailure> {
            const double one[1] = {1.0};
            w.write(one);
            w.flush();
            return then();
        },
        c.sink(), never_stop);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->status, GetParam().status);
    EXPECT_NE(r.failure->message.find(GetParam().message), std::string::npos) << r.failure->message;
    EXPECT_EQ(r.signal, GetParam().signal);
    EXPECT_EQ(r.silent_exit, GetParam().silent_exit);
    EXPECT_EQ(r.records, 1);
    EXPECT_FALSE(r.interrupted);
}

INSTANTIATE_TEST_SUITE_P(
    , IsolatedRunEnding,
    ::testing::Values(ChildEnding{"WithItsOwnFailure",
                                  []() -> std::optional<ChildFailure> {
                                      return ChildFailure{4, "line 5: unknown parameter (g)"};
                                  },
                                  4, "line 5: unknown parameter (g)", 0, -1},
                      ChildEnding{
                          "ByACrash",
                          []() -> std::optional<ChildFailure> {
                              std::signal(SIGSEGV, SIG_DFL);  // past any sanitizer's handler
                              std::raise(SIGSEGV);
                              return std::nullopt;
                          },
                          exit_run_failed, "died (Segmentation fault, signal 11)", SIGSEGV, -1},
                      ChildEnding{"WithoutAWord", []() -> std::optional<ChildFailure> { _exit(3); },
                                  exit_run_failed, "ended without a word (exit status 3)", 0, 3}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(IsolatedRun, StopKillsTheChild) {
    Collected c;
    int asked = 0;
    const IsolatedResult r = run_isolated(
        1,
        [](RecordWriter&) -> std::optional<ChildFailure> {
            for (;;) pause();
        },
        c.sink(), [&asked] { return ++asked > 3; });
    EXPECT_TRUE(r.interrupted);
    EXPECT_FALSE(r.failure);
}

// A child that goes on slowly is not stalled: its records reach the parent
// within a tenth of a second however few there are, and so do its notes.
TEST(IsolatedRun, EndsAChildThatFallsSilentAndKeepsOneThatGoesOnSlowly) {
    using namespace std::chrono_literals;
    Collected c;
    const auto started = std::chrono::steady_clock::now();
    const IsolatedResult r = run_isolated(
        1,
        [](RecordWriter& w) -> std::optional<ChildFailure> {
            w.note(7, "started");
            for (int i = 0; i < 6; ++i) {  // one record every 50 ms: 0.3 s in all
                const double one[1] = {double(i)};
                w.write(one);
                std::this_thread::sleep_for(50ms);
            }
            for (;;) pause();
        },
        c.sink(), never_stop, 250ms);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(r.stalled);
    EXPECT_FALSE(r.failure);
    EXPECT_EQ(r.records, 6);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0].kind, 7);
    EXPECT_EQ(r.notes[0].text, "started");
    // The stall time after the last record, and the poll's tenth of a second.
    EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace simhost::ngspice
