// One ngspice session, in a child process as simhost runs it: the stepper is
// called for every step in order, sees the circuit's value at that instant
// and drives a source that holds until the next step; and ngspice is never
// started a second time in the same process.

#include "ngspice/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ngspice/isolated_run.h"

namespace simhost::ngspice {
namespace {

// The external source straight across a resistor: the node's voltage is the
// source's value at every time point, whatever ngspice's steps.
SessionSetup resistor_on_a_source(std::int64_t last) {
    Wiring wiring;
    wiring.outputs.push_back(OutputWire{"vdrive", block_output("uk")});
    wiring.inputs.push_back(InputWire{Measured::vc, "drive"});
    return SessionSetup{
        {"* a source across a resistor", "Vdrive drive 0 external", "R1 drive 0 10", ".end"},
        "/",
        0.0,
        1e-6,
        last,
        std::move(wiring),
        {},
        {}};
}

// Sets the source to 10 + n at step n and reports (n, what it measured).
class Counting final : public Stepper {
  public:
    explicit Counting(RecordWriter& writer) : writer_(writer) {}
    void step(std::int64_t n, const double* measured, double* sources) override {
        const double record[2] = {static_cast<double>(n), measured[0]};
        writer_.write(record);
        sources[0] = 10.0 + static_cast<double>(n);
    }

  private:
    RecordWriter& writer_;
};

struct Outcome {
    std::vector<std::vector<double>> steps;
    IsolatedResult result;
};

// Runs `sessions` sessions one after the other in one child process; the
// child's verdict is the first failure, with its kind in the status.
Outcome run_in_child(std::int64_t last, int sessions) {
    Outcome o;
    o.result = run_isolated(
        2,
        [last, sessions](RecordWriter& w) -> std::optional<ChildFailure> {
            const SessionSetup setup = resistor_on_a_source(last);
            for (int i = 0; i < sessions; ++i) {
                Counting stepper(w);
                if (const std::optional<SessionFailure> f = run_session(setup, stepper)) {
                    return ChildFailure{10 + static_cast<int>(f->kind), f->message};
                }
            }
            return std::nullopt;
        },
        [&o](std::span<const double> r) { o.steps.emplace_back(r.begin(), r.end()); },
        [] { return false; });
    return o;
}

TEST(NgspiceSession, CallsTheStepperOncePerStepWithTheValueHeldSinceTheLast) {
    const Outcome o = run_in_child(200, 1);
    ASSERT_FALSE(o.result.failure) << o.result.failure->message;
    ASSERT_EQ(o.steps.size(), 201u);
    for (std::size_t n = 0; n < o.steps.size(); ++n) {
        EXPECT_EQ(o.steps[n][0], static_cast<double>(n));
        // At step n the node carries what step n - 1 set, 10 + (n - 1); at
        // step 0 the operating point's 0, before the block has set anything.
        const double held = n == 0 ? 0.0 : 10.0 + static_cast<double>(n - 1);
        EXPECT_NEAR(o.steps[n][1], held, 1e-9 * held) << n;
    }
}

TEST(NgspiceSession, IsNeverStartedTwiceInOneProcess) {
    const Outcome o = run_in_child(5, 2);
    ASSERT_TRUE(o.result.failure);
    EXPECT_EQ(o.result.failure->status, 10 + static_cast<int>(SessionFailure::Kind::unavailable));
    EXPECT_NE(o.result.failure->message.find("started once in this process already"),
              std::string::npos)
        << o.result.failure->message;
    EXPECT_EQ(o.steps.size(), 6u);  // the first session ran whole
}

}  // namespace
}  // namespace simhost::ngspice
