// What one call reads and writes, and when each output may change.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "support/block.h"

namespace invctl::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// in[1] matters only in a computing call, in[2] and in[4] only in a sampling
// call. A second block fed NaN there at every other call must give the same
// bits as one fed clean inputs. With peak P, sampling calls are the multiples
// of P and computing calls the ones right after.
struct StepAndPeak {
    double dt;
    int peak;
};

class ReadingContract : public ::testing::TestWithParam<std::tuple<BlockKind, StepAndPeak>> {};

TEST_P(ReadingContract, InputsOutsideTheirPhaseReachNoOutput) {
    const auto& [kind, timing] = GetParam();
    const auto [dt, peak] = timing;
    auto clean = make_block(kind);
    auto poisoned = make_block(kind);
    for (int k = 1; k <= 8 * peak + 3; ++k) {
        const double t = k * dt;
        Inputs in = worked_example_inputs;
        in[1] =
            155.5 * std::sin(2.0 * std::numbers::pi * 50.0 * t * 100.0);  // a reference that moves
        in[2] = 2.0 + k * 1e-3;
        in[4] = 100.0 - k * 1e-2;
        Inputs bad = in;
        const bool sampling = k % peak == 0;
        const bool computing = k > 1 && k % peak == 1 % peak;
        if (!computing) bad[1] = kNaN;
        if (!sampling) bad[2] = bad[4] = kNaN;
        const Outputs expected = clean->step(t, dt, in);
        const Outputs actual = poisoned->step(t, dt, bad);
        for (std::size_t i = 0; i < actual.size(); ++i) {
            ASSERT_TRUE(same_bits(actual[i], expected[i])) << "call " << k << ", out[" << i << "]";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ReadingContract,
    ::testing::Combine(::testing::Values(BlockKind::fresh_state, BlockKind::fresh_library),
                       ::testing::Values(StepAndPeak{1e-6, 50}, StepAndPeak{3e-6, 16})),
    [](const auto& param_info) {
        return block_kind_name(std::get<0>(param_info.param)) + "_peak_" +
               std::to_string(std::get<1>(param_info.param).peak);
    });

// out[0] moves only in sampling calls, out[1..3] only in computing calls,
// even with every input changing on every call.
class OutputHolding : public EachBlock {};

TEST_P(OutputHolding, OutputsChangeOnlyInTheirCalls) {
    auto block = fresh();
    Outputs previous{};
    for (int k = 1; k <= 1000; ++k) {
        const double t = k * 1e-6;
        const Inputs in{50.0, 155.5 * std::sin(2.0 * std::numbers::pi * 50.0 * t),
                        2.0 + std::cos(t * 1e4), 400.0 + k % 7, 100.0 + k % 11};
        const Outputs out = block->step(t, 1e-6, in);
        const bool sampling = k % 50 == 0;
        const bool computing = k > 1 && k % 50 == 1;
        if (!sampling) {
            EXPECT_TRUE(same_bits(out[0], previous[0])) << "call " << k;
        }
        for (std::size_t i = 1; i <= 3 && !computing; ++i) {
            EXPECT_TRUE(same_bits(out[i], previous[i])) << "call " << k << ", out[" << i << "]";
        }
        EXPECT_TRUE(same_bits(out[5], sampling ? 50.0 : 0.0)) << "call " << k;
        previous = out;
    }
}
INVCTL_FOR_EACH_BLOCK(OutputHolding);

// The latch uses the DC bus of the sampling call itself: ukp = -0.08... from
// call 51 applied at call 100 with 200 V gives -0.08000000000000002 *
// (311 / 200) = -0.12440000000000002 (evaluated in Python doubles), while a
// bus change in a call between instants moves nothing.
class BusLatch : public EachBlock {};

TEST_P(BusLatch, AppliesTheBusOfTheSamplingCall) {
    auto block = fresh();
    Inputs in = worked_example_inputs;
    Outputs out{};
    for (int k = 1; k <= 100; ++k) {
        in[3] = k == 100 ? 200.0 : (k == 75 ? 10.0 : 400.0);
        out = block->step(k * 1e-6, 1e-6, in);
        if (k == 75) {
            EXPECT_TRUE(same_bits(out[0], 0.0));
        }
    }
    EXPECT_TRUE(same_bits(out[0], -0.12440000000000002));
}
INVCTL_FOR_EACH_BLOCK(BusLatch);

// Elements past in[4] and out[5] belong to the caller: a call leaves them,
// and the inputs, as they were.
class VectorBounds : public EachBlock {};

TEST_P(VectorBounds, TouchesOnlyItsElements) {
    auto block = fresh();
    constexpr double kSentinel = -1234.5;
    for (double dt : {1e-6, 50e-6}) {  // plain, sampling and computing calls; peak 1
        for (int k = 1; k <= 120; ++k) {
            double in[8] = {50.0, 155.5, 2.0, 400.0, 100.0, kNaN, kNaN, kNaN};
            double copy[8];
            std::memcpy(copy, in, sizeof in);
            double out[8] = {kSentinel, kSentinel, kSentinel, kSentinel,
                             kSentinel, kSentinel, kSentinel, kSentinel};
            block->step(k * dt, dt, in, out);
            EXPECT_EQ(std::memcmp(in, copy, sizeof in), 0) << "call " << k;
            EXPECT_TRUE(same_bits(out[6], kSentinel));
            EXPECT_TRUE(same_bits(out[7], kSentinel));
            for (int i = 0; i < 6; ++i) EXPECT_NE(out[i], kSentinel);
        }
    }
}
INVCTL_FOR_EACH_BLOCK(VectorBounds);

// Some hosts hand the block one buffer for both vectors, refilled with the
// inputs before every call. Every input is read before the first output is
// written, so that gives the same outputs as separate vectors.
class SharedBuffer : public EachBlock {};

TEST_P(SharedBuffer, OneBufferForInputsAndOutputsGivesTheSameOutputs) {
    auto separate = fresh();
    auto shared = fresh();
    for (double dt : {1e-6, 50e-6}) {
        for (int k = 1; k <= 160; ++k) {
            const Inputs in{50.0, 155.5 + k, 2.0 - k * 0.01, 400.0 - k, 100.0 + k};
            const Outputs expected = separate->step(k * dt, dt, in);
            double buffer[6] = {in[0], in[1], in[2], in[3], in[4], 0.0};
            shared->step(k * dt, dt, buffer, buffer);
            for (std::size_t i = 0; i < 6; ++i) {
                ASSERT_TRUE(same_bits(buffer[i], expected[i]))
                    << "call " << k << ", out[" << i << "]";
            }
        }
    }
}
INVCTL_FOR_EACH_BLOCK(SharedBuffer);

}  // namespace
}  // namespace invctl::test
