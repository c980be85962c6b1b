// The up/down carrier and its sampling instants, through whole calls.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "controller/step.h"
#include "support/block.h"

namespace invctl::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Calls whose marker output is 50.0, among calls 1..outputs.size().
std::vector<int> sampling_calls(const std::vector<Outputs>& outputs) {
    std::vector<int> calls;
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (outputs[k][5] != 0.0) calls.push_back(static_cast<int>(k) + 1);
    }
    return calls;
}

// --- Constant step ---------------------------------------------------------

struct TimingCase {
    const char* name;
    double dt;
    int peak;  // Ncont / 2, truncated
    std::vector<int> first_sampling_calls;
    std::vector<std::pair<int, double>> counter_at_call;
};

class CarrierTiming : public ::testing::TestWithParam<std::tuple<BlockKind, TimingCase>> {};

TEST_P(CarrierTiming, SamplesAtValleyAndPeak) {
    const auto& [kind, c] = GetParam();
    auto block = make_block(kind);
    constexpr int kCalls = 400;
    const auto outputs = run_calls(*block, kCalls, c.dt, worked_example_inputs);

    const std::vector<int> sampled = sampling_calls(outputs);
    ASSERT_GE(sampled.size(), c.first_sampling_calls.size());
    EXPECT_EQ(std::vector<int>(
                  sampled.begin(),
                  sampled.begin() + static_cast<std::ptrdiff_t>(c.first_sampling_calls.size())),
              c.first_sampling_calls);
    for (const auto& [call, counter] : c.counter_at_call) {
        EXPECT_TRUE(same_bits(outputs[static_cast<std::size_t>(call) - 1][4], counter))
            << "call " << call;
    }
    // Over the whole run: a triangle between 0 and the peak, period 2 * peak,
    // sampling exactly at its corners; without a positive peak the counter
    // is the call number and nothing is sampled.
    for (int k = 1; k <= kCalls; ++k) {
        const Outputs& out = outputs[static_cast<std::size_t>(k) - 1];
        const int P = c.peak;
        const int phase = P > 0 ? k % (2 * P) : k;
        const int counter = P > 0 && phase > P ? 2 * P - phase : phase;
        const bool corner = P > 0 && k % P == 0;
        EXPECT_TRUE(same_bits(out[4], counter)) << "call " << k;
        EXPECT_TRUE(same_bits(out[5], corner ? 50.0 : 0.0)) << "call " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , CarrierTiming,
    ::testing::Combine(
        ::testing::Values(BlockKind::fresh_state, BlockKind::fresh_library),
        ::testing::Values(
            TimingCase{"dt_1us",
                       1e-6,
                       50,
                       {50, 100, 150, 200},
                       {{1, 1}, {49, 49}, {50, 50}, {51, 49}, {99, 1}, {100, 0}, {101, 1}}},
            // Ncont 33, peak 16: a carrier period of 32 calls, not 33.
            TimingCase{
                "dt_3us", 3e-6, 16, {16, 32, 48, 64}, {{16, 16}, {17, 15}, {32, 0}, {33, 1}}},
            TimingCase{"dt_50us", 50e-6, 1, {1, 2, 3, 4}, {{1, 1}, {2, 0}, {3, 1}, {4, 0}}},
            TimingCase{"dt_100us", 100e-6, 0, {}, {{1, 1}, {2, 2}, {400, 400}}},
            TimingCase{"dt_200us", 200e-6, 0, {}, {{1, 1}, {400, 400}}})),
    [](const auto& param_info) {
        return block_kind_name(std::get<0>(param_info.param)) + "_" +
               std::get<1>(param_info.param).name;
    });

// The first call after loading: (0, 0, 0, 0, 1, 0), except that with Ncont 2
// or 3 (peak 1) it is already a sampling call. Its latch applies ukp = 0.
class FirstCall : public EachBlock {};

TEST_P(FirstCall, WritesCounterOneAndSamplesOnlyWithPeakOne) {
    struct Case {
        double dt;
        double marker;
    };
    const Case cases[] = {{1e-6, 0.0},   {3e-6, 0.0},  {10e-6, 0.0}, {100e-6, 0.0},
                          {200e-6, 0.0}, {0.0, 0.0},   {kNaN, 0.0},  {-1e-6, 0.0},
                          {50e-6, 50.0}, {30e-6, 50.0}};  // Ncont 2 and 3
    for (const Case& c : cases) {
        auto block = fresh();
        const Outputs out = block->step(c.dt, c.dt, worked_example_inputs);
        const Outputs expected{0.0, 0.0, 0.0, 0.0, 1.0, c.marker};
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_TRUE(same_bits(out[i], expected[i])) << "dt " << c.dt << ", out[" << i << "]";
        }
    }
}
INVCTL_FOR_EACH_BLOCK(FirstCall);

// --- A step that changes during a run -------------------------------------
//
// The peak follows dt at once and both corner tests ignore the direction.
// Every case first runs at 1 us (peak 50), then switches. Expected calls are
// traced by hand from the counter rules.

struct PeakChangeCase {
    const char* name;
    int calls_before;  // at dt = 1 us
    double dt_after;
    int calls_after;
    std::vector<int> sampling_calls;
    double final_counter;
};

class PeakChange : public ::testing::TestWithParam<std::tuple<BlockKind, PeakChangeCase>> {};

TEST_P(PeakChange, FollowsTheEqualityTests) {
    const auto& [kind, c] = GetParam();
    auto block = make_block(kind);
    std::vector<Outputs> outputs;
    const int total = c.calls_before + c.calls_after;
    for (int k = 1; k <= total; ++k) {
        const double dt = k <= c.calls_before ? 1e-6 : c.dt_after;
        outputs.push_back(block->step(k * 1e-6, dt, worked_example_inputs));
    }
    EXPECT_EQ(sampling_calls(outputs), c.sampling_calls);
    EXPECT_TRUE(same_bits(outputs.back()[4], c.final_counter));
}

INSTANTIATE_TEST_SUITE_P(
    , PeakChange,
    ::testing::Combine(
        ::testing::Values(BlockKind::fresh_state, BlockKind::fresh_library),
        ::testing::Values(
            // Up at 10, peak 100 (0.5 us): 100 at call 100, 0 at 200, 100 at
            // 300, then down to 90 at call 310.
            PeakChangeCase{"up_new_peak_above", 10, 0.5e-6, 300, {100, 200, 300}, 90},
            // Up at 30, peak 25 (2 us): never met; 30 + 500.
            PeakChangeCase{"up_new_peak_below", 30, 2e-6, 500, {}, 530},
            // Up at 10, peak 0 (200 us): never met; 10 + 500.
            PeakChangeCase{"up_new_peak_zero", 10, 200e-6, 500, {}, 510},
            // Peak at call 50, down at 40 after call 60; peak 100: 0 at call
            // 100, 100 at call 200, then down to 40 at call 260.
            PeakChangeCase{"down_new_peak_above", 60, 0.5e-6, 200, {50, 100, 200}, 40},
            // Down at 40, peak 25: met on the way down at call 75 (extra
            // instant), 0 at 100, 25 at 125, 0 at 150, up to 10 at call 160.
            PeakChangeCase{"down_new_peak_between", 60, 2e-6, 100, {50, 75, 100, 125, 150}, 10},
            // Down at 40, peak 0 (Ncont 1): at call 100 both tests hold, the
            // peak test wins and the counter falls on: -200 at call 300.
            PeakChangeCase{"down_new_peak_zero", 60, 100e-6, 240, {50, 100}, -200},
            // Down at 40, peak -50 (dt -1 us): the valley at call 100 turns it
            // up, and it climbs past every test: 200 at call 300.
            PeakChangeCase{"down_new_peak_negative", 60, -1e-6, 240, {50, 100}, 200})),
    [](const auto& param_info) {
        return block_kind_name(std::get<0>(param_info.param)) + "_" +
               std::get<1>(param_info.param).name;
    });

// Past the int32 range the counter wraps instead of overflowing.
TEST(CarrierCounter, WrapsAroundTheInt32Range) {
    struct Case {
        std::int32_t contador, direccion, after;
    };
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    for (const Case& c : {Case{kMax, 1, kMin}, Case{kMin, -1, kMax}}) {
        ControllerState s{};
        s.contador = c.contador;
        s.direccion = c.direccion;
        Outputs out{};
        controller_step(s, 0.0, 200e-6, worked_example_inputs.data(), out.data());  // peak 0
        EXPECT_EQ(s.contador, c.after);
        EXPECT_TRUE(same_bits(out[4], static_cast<double>(c.after)));
        EXPECT_EQ(s.direccion, c.direccion);
    }
}

}  // namespace
}  // namespace invctl::test
