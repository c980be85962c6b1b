// What the behavioural tests drive: a fresh controller, either a state built
// in the test process or a freshly loaded copy of the built library, stepped
// exactly as a simulator steps it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace invctl::test {

using Inputs = std::array<double, 5>;   // fr Hz, vref V, iL A, Vcc V, vc V
using Outputs = std::array<double, 6>;  // uk, ui, rd, e, contador, marker

class Block {
  public:
    virtual ~Block() = default;
    virtual void step(double t, double dt, const double* in, double* out) = 0;
    Outputs step(double t, double dt, const Inputs& in) {
        Outputs out{};
        step(t, dt, in.data(), out.data());
        return out;
    }
};

enum class BlockKind { fresh_state, fresh_library };

std::unique_ptr<Block> make_block(BlockKind kind);
std::string block_kind_name(BlockKind kind);

// Calls 1..n of a run at a constant step, call k at t = k * dt (computed, as a
// simulator's time loop does). Element k-1 holds the outputs of call k.
std::vector<Outputs> run_calls(Block& block, int n, double dt, const Inputs& in);

// Bit-for-bit equality: tells -0.0 from 0.0 and matches a NaN to itself.
inline ::testing::AssertionResult same_bits(double actual, double expected) {
    if (std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << ::testing::PrintToString(actual) << " is not bit-identical to "
           << ::testing::PrintToString(expected);
}

// The worked example's constant inputs: 50 Hz, 155.5 V reference, 2 A,
// 400 V bus, 100 V on the capacitor.
inline constexpr Inputs worked_example_inputs{50.0, 155.5, 2.0, 400.0, 100.0};

// Parameterised suites run once against each kind of block.
class EachBlock : public ::testing::TestWithParam<BlockKind> {
  protected:
    std::unique_ptr<Block> fresh() const { return make_block(GetParam()); }
};

#define INVCTL_FOR_EACH_BLOCK(suite)                               \
  INSTANTIATE_TEST_SUITE_P(                                        \
      , suite,                                                     \
      ::testing::Values(::invctl::test::BlockKind::fresh_state,    \
                        ::invctl::test::BlockKind::fresh_library), \
      [](const auto& param_info) { return ::invctl::test::block_kind_name(param_info.param); })

}  // namespace invctl::test
