// The recorded scenarios hold what the conformance check needs them to hold:
// a long run with a real sinusoid and a moving bus, every way the peak can
// move under the counter, and every kind of extreme value in every argument.

#include "scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "controller/step.h"
#include "recording.h"

namespace invctl::conformance {
namespace {

TEST(LongSinusoidalRun, IsLongWithAFiftyHertzReferenceAndAMovingBus) {
    const Scenario scenario = long_sinusoidal_run();
    ASSERT_GE(scenario.calls.size(), 100000u);

    double reference_peak = 0.0;
    double lowest_bus = std::numeric_limits<double>::infinity();
    double highest_bus = -lowest_bus;
    std::vector<std::size_t> rising_zero_crossings;
    for (std::size_t k = 0; k < scenario.calls.size(); ++k) {
        const Call& call = scenario.calls[k];
        EXPECT_EQ(call.dt, 1e-6);
        reference_peak = std::max(reference_peak, std::abs(call.in[1]));
        lowest_bus = std::min(lowest_bus, call.in[3]);
        highest_bus = std::max(highest_bus, call.in[3]);
        if (k > 0 && scenario.calls[k - 1].in[1] < 0.0 && call.in[1] >= 0.0) {
            rising_zero_crossings.push_back(k);
        }
    }
    // 311 V peak; at 50 Hz and 1 us per call a period is 20 000 calls.
    EXPECT_NEAR(reference_peak, 311.0, 1e-3);
    ASSERT_GE(rising_zero_crossings.size(), 5u);
    for (std::size_t i = 1; i < rising_zero_crossings.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(rising_zero_crossings[i] - rising_zero_crossings[i - 1]),
                    20000.0, 1.0);
    }
    // The bus sags to 360 V and rises to 420 V, with 8 V of ripple.
    EXPECT_LT(lowest_bus, 355.0);
    EXPECT_GT(highest_bus, 425.0);
    // The run outlasts the soft start of four 20 ms periods.
    EXPECT_GT(scenario.calls.back().t, 0.08);
}

// How a new peak lies against the counter when the step changes.
std::string peak_change(std::int32_t counter, std::int32_t direction, std::int32_t peak) {
    if (direction > 0) return peak > counter ? "up, above" : "up, at or below";
    if (peak == counter) return "down, at";
    if (peak > counter) return "down, above";
    if (peak > 0) return "down, between";
    return peak == 0 ? "down, zero" : "down, negative";
}

TEST(ChangingStepSegments, MovesThePeakUnderTheCounterInEveryWay) {
    const Scenario scenario = changing_step_segments();
    ControllerState state{};
    std::set<std::string> changes;
    std::set<std::int32_t> step_counts;
    for (std::size_t k = 0; k < scenario.calls.size(); ++k) {
        const Call& call = scenario.calls[k];
        const bool new_step = k > 0 && std::bit_cast<std::uint64_t>(call.dt) !=
                                           std::bit_cast<std::uint64_t>(scenario.calls[k - 1].dt);
        if (new_step) {
            // The step count this call will use: 100 us over the step, truncated.
            ControllerState probe = state;
            update_derived(probe, call.dt, call.in.data());
            changes.insert(peak_change(state.contador, state.direccion, carrier_peak(probe.Ncont)));
            step_counts.insert(probe.Ncont);
        }
        Outputs out{};
        controller_step(state, call.t, call.dt, call.in.data(), out.data());
    }
    EXPECT_EQ(changes,
              (std::set<std::string>{"up, above", "up, at or below", "down, at", "down, above",
                                     "down, between", "down, zero", "down, negative"}));
    // A peak of 1, an odd step count, and the INT32_MIN of a zero or NaN step.
    EXPECT_TRUE(step_counts.count(2));
    EXPECT_TRUE(step_counts.count(33));
    EXPECT_TRUE(step_counts.count(std::numeric_limits<std::int32_t>::min()));
}

// Kinds of double that must each reach every argument of the extremes runs.
struct ValueKind {
    const char* name;
    std::function<bool(double)> is;
};

const std::vector<ValueKind>& value_kinds() {
    static const std::vector<ValueKind> kinds{
        {"+0", [](double x) { return x == 0.0 && !std::signbit(x); }},
        {"-0", [](double x) { return x == 0.0 && std::signbit(x); }},
        {"+inf", [](double x) { return std::isinf(x) && x > 0.0; }},
        {"-inf", [](double x) { return std::isinf(x) && x < 0.0; }},
        {"NaN", [](double x) { return std::isnan(x); }},
        {"subnormal", [](double x) { return std::fpclassify(x) == FP_SUBNORMAL; }},
        {"largest finite",
         [](double x) { return std::abs(x) == std::numeric_limits<double>::max(); }},
        {"negative", [](double x) { return x < 0.0 && std::isfinite(x); }},
    };
    return kinds;
}

void expect_every_kind(const Scenario& scenario, const std::string& argument,
                       const std::function<double(const Call&)>& value_of) {
    for (const ValueKind& kind : value_kinds()) {
        const bool present = std::any_of(scenario.calls.begin(), scenario.calls.end(),
                                         [&](const Call& call) { return kind.is(value_of(call)); });
        EXPECT_TRUE(present) << scenario.name << ": no " << kind.name << " in " << argument;
    }
}

TEST(ExtremeScenarios, FeedEveryKindOfExtremeToEveryArgument) {
    const Scenario inputs = extreme_inputs();
    for (std::size_t i = 0; i < 5; ++i) {
        expect_every_kind(inputs, "in[" + std::to_string(i) + "]",
                          [i](const Call& call) { return call.in[i]; });
    }
    expect_every_kind(inputs, "t", [](const Call& call) { return call.t; });
    expect_every_kind(extreme_steps(), "dt", [](const Call& call) { return call.dt; });
}

// Between its extreme steps the carrier goes on sampling: two instants after
// each of the 24 extreme steps, which come 100 calls apart.
TEST(ExtremeScenarios, StepsLeaveTheCarrierSamplingBetweenThem) {
    const Scenario scenario = extreme_steps();
    ControllerState state{};
    int sampling_calls = 0;
    for (const Call& call : scenario.calls) {
        Outputs out{};
        controller_step(state, call.t, call.dt, call.in.data(), out.data());
        if (out[5] != 0.0) ++sampling_calls;
    }
    EXPECT_GE(sampling_calls, 2 * 24);
}

// At a peak of 1 every call samples, so every extreme input is read.
TEST(ExtremeScenarios, InputsAreFedAtAStepThatSamplesEveryCall) {
    for (const Call& call : extreme_inputs().calls) ASSERT_EQ(call.dt, 5e-5);
}

}  // namespace
}  // namespace invctl::conformance
