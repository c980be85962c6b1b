// Work in a child process: every record arrives in order, the child's
// verdict comes back, and a child that dies or is stopped is reported as
// such.

#include "ngspice/isolated_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

TEST(IsolatedRun, BringsBackTheChildsFailureAfterItsRecords) {
    Collected c;
    const IsolatedResult r = run_isolated(
        1,
        [](RecordWriter& w) -> std::optional<ChildFailure> {
            const double one[1] = {1.0};
            w.write(one);
            return ChildFailure{4, "line 5: unknown parameter (g)"};
        },
        c.sink(), never_stop);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.failure->status, 4);
    EXPECT_EQ(r.failure->message, "line 5: unknown parameter (g)");
    EXPECT_EQ(r.records, 1);
    EXPECT_EQ(r.signal, 0);
}

TEST(IsolatedRun, ReportsAChildThatCrashes) {
    Collected c;
    const IsolatedResult r = run_isolated(
        1,
        [](RecordWriter& w) -> std::optional<ChildFailure> {
            const double one[1] = {1.0};
            w.write(one);
            w.flush();
            std::signal(SIGSEGV, SIG_DFL);  // past any sanitizer's handler
            std::raise(SIGSEGV);
            return std::nullopt;
        },
        c.sink(), never_stop);
    ASSERT_TRUE(r.failure);
    EXPECT_EQ(r.signal, SIGSEGV);
    EXPECT_NE(r.failure->message.find("signal 11"), std::string::npos) << r.failure->message;
    EXPECT_EQ(r.records, 1);  // what it sent before it died
}

TEST(IsolatedRun, ReportsAChildThatLeavesWithoutAWord) {
    Collected c;
    const IsolatedResult r = run_isolated(
        1, [](RecordWriter&) -> std::optional<ChildFailure> { _exit(3); }, c.sink(), never_stop);
    ASSERT_TRUE(r.failure);
    EXPECT_NE(r.failure->message.find("exit status 3"), std::string::npos) << r.failure->message;
    EXPECT_EQ(r.silent_exit, 3);
    EXPECT_EQ(r.signal, 0);
}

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
