// The caller's floating-point environment, through the loaded library: a call
// leaves the rounding mode, the exception masks and the other control bits
// as it found them, and the block's arithmetic follows the caller's rounding
// mode instead of setting one of its own.
//
// This file is built with -frounding-math and reads its constants through
// at_run_time(), so that its own arithmetic runs in the mode it sets rather
// than being folded at build time in round-to-nearest.

#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "support/block.h"
#include "support/library.h"

#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#  define INVCTL_TEST_X86_FP 1
#  include <xmmintrin.h>
#else
#  define INVCTL_TEST_X86_FP 0
#endif

namespace invctl::test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// The control state

#if INVCTL_TEST_X86_FP
// MXCSR: bits 0-5 are the sticky exception flags, the rest control: DAZ (6),
// the six exception masks (7-12), rounding (13-14) and flush-to-zero (15).
constexpr std::uint32_t kMxcsrFlags = 0x003f;
constexpr std::uint32_t kMxcsrDenormalsAreZero = 0x0040;
constexpr std::uint32_t kMxcsrDenormalMask = 0x0100;
constexpr std::uint32_t kMxcsrUnderflowMask = 0x0800;
constexpr std::uint32_t kMxcsrFlushToZero = 0x8000;
// x87 control word: exception masks (bits 0-5), precision (8-9), rounding
// (10-11). It holds no flags.
constexpr std::uint16_t kX87DenormalMask = 0x0002;
constexpr std::uint16_t kX87UnderflowMask = 0x0010;
constexpr std::uint16_t kX87Precision = 0x0300;
constexpr std::uint16_t kX87Precision53Bits = 0x0200;

std::uint16_t x87_control_word() {
    std::uint16_t word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}
void set_x87_control_word(std::uint16_t word) {
    // Pending flags would trap at the next x87 instruction once unmasked.
    __asm__ volatile("fnclex");
    __asm__ volatile("fldcw %0" : : "m"(word));
}
#endif

// What a caller sets and a call must leave alone. The sticky exception flags
// are not part of it: the block's divisions by zero may raise them.
struct FpControl {
    int rounding = 0;
    std::uint32_t mxcsr_control = 0;
    std::uint32_t x87_control = 0;
    bool operator==(const FpControl&) const = default;
};

FpControl current_fp_control() {
    FpControl control;
    control.rounding = std::fegetround();
#if INVCTL_TEST_X86_FP
    control.mxcsr_control = _mm_getcsr() & ~kMxcsrFlags;
    control.x87_control = x87_control_word();
#endif
    return control;
}

std::string describe(const FpControl& control) {
    char text[96];
    std::snprintf(text, sizeof text, "rounding %d, MXCSR control 0x%04x, x87 control 0x%04x",
                  control.rounding, static_cast<unsigned>(control.mxcsr_control),
                  static_cast<unsigned>(control.x87_control));
    return text;
}

// Restores the whole environment of the test process, flags included, when
// it goes out of scope or on restore().
class SavedFpEnvironment {
  public:
    SavedFpEnvironment() {
        std::fegetenv(&environment_);
#if INVCTL_TEST_X86_FP
        mxcsr_ = _mm_getcsr();
        x87_ = x87_control_word();
#endif
    }
    SavedFpEnvironment(const SavedFpEnvironment&) = delete;
    SavedFpEnvironment& operator=(const SavedFpEnvironment&) = delete;
    ~SavedFpEnvironment() { restore(); }

    void restore() {
#if INVCTL_TEST_X86_FP
        set_x87_control_word(x87_);
        _mm_setcsr(mxcsr_);
#endif
        std::fesetenv(&environment_);
    }

  private:
    std::fenv_t environment_{};
#if INVCTL_TEST_X86_FP
    std::uint32_t mxcsr_ = 0;
    std::uint16_t x87_ = 0;
#endif
};

// ---------------------------------------------------------------------------
// A call leaves the control state as it found it

// Environments a caller may run the block in. Each differs from the process
// default, except the first, so that a block that reset the environment to
// its default would show.
struct CallerEnvironment {
    std::string name;
    void (*enter)();
    bool is_process_default = false;
};

std::vector<CallerEnvironment> caller_environments() {
    std::vector<CallerEnvironment> environments{
        {"ProcessDefault", [] {}, true},
        {"Upward", [] { std::fesetround(FE_UPWARD); }},
        {"Downward", [] { std::fesetround(FE_DOWNWARD); }},
        {"TowardZero", [] { std::fesetround(FE_TOWARDZERO); }},
    };
#if INVCTL_TEST_X86_FP
    // Underflow and denormal-operand exceptions unmasked, flush-to-zero and
    // denormals-are-zero on, and the x87 unit at 53-bit precision. None of
    // the calls below underflows or reads a subnormal, so nothing traps.
    environments.push_back(
        {"UnmaskedUnderflowFlushToZeroX87At53Bits", [] {
             set_x87_control_word(static_cast<std::uint16_t>(
                 (x87_control_word() & ~(kX87Precision | kX87UnderflowMask | kX87DenormalMask)) |
                 kX87Precision53Bits));
             std::feclearexcept(FE_ALL_EXCEPT);
             _mm_setcsr((_mm_getcsr() & ~(kMxcsrFlags | kMxcsrUnderflowMask | kMxcsrDenormalMask)) |
                        kMxcsrFlushToZero | kMxcsrDenormalsAreZero);
         }});
#endif
    return environments;
}

// Runs that between them make every kind of call: plain, sampling and
// computing calls at 1 us, peak-1 calls that do all three at 50 us, steps
// that never sample, and signals that divide by zero or carry NaN.
struct CallRun {
    const char* name;
    double dt;
    int calls;
    Inputs in;
};
const CallRun kCallRuns[] = {
    {"PlainSamplingComputing1us", 1e-6, 151, worked_example_inputs},
    {"Peak1At50us", 50e-6, 12, worked_example_inputs},
    {"ZeroStep", 0.0, 5, worked_example_inputs},
    {"NaNStep", kNaN, 5, worked_example_inputs},
    {"StepCountPastInt32", 1e-15, 5, worked_example_inputs},
    {"ZeroFrequencyAndBus1us", 1e-6, 151, {0.0, 155.5, 2.0, 0.0, 100.0}},
    {"NaNSignals1us", 1e-6, 151, {kNaN, kNaN, kNaN, kNaN, kNaN}},
};

class CallerFpControl : public ::testing::TestWithParam<std::tuple<CallerEnvironment, CallRun>> {};

TEST_P(CallerFpControl, EveryCallLeavesItAsFound) {
    const auto& [environment, run] = GetParam();
    const BlockLibrary library = load_private_copy(built_library_path());
    int first_changed_call = 0;
    const FpControl process_default = current_fp_control();
    FpControl set;
    FpControl after;
    {
        SavedFpEnvironment saved;
        environment.enter();
        set = current_fp_control();
        for (int k = 1; k <= run.calls && first_changed_call == 0; ++k) {
            Outputs out{};
            library.simuser()(k * run.dt, run.dt, run.in.data(), out.data());
            after = current_fp_control();
            if (!(after == set)) first_changed_call = k;
        }
    }
    EXPECT_EQ(environment.is_process_default, set == process_default)
        << "the environment did not take effect: " << describe(set);
    EXPECT_EQ(first_changed_call, 0) << "call " << first_changed_call << " changed "
                                     << describe(set) << " to " << describe(after);
}

INSTANTIATE_TEST_SUITE_P(, CallerFpControl,
                         ::testing::Combine(::testing::ValuesIn(caller_environments()),
                                            ::testing::ValuesIn(kCallRuns)),
                         [](const auto& param_info) {
                             return std::get<0>(param_info.param).name + "_" +
                                    std::get<1>(param_info.param).name;
                         });

// ---------------------------------------------------------------------------
// The block computes in the caller's rounding mode

double at_run_time(double value) {
    const volatile double stored = value;
    return stored;
}

// The worked example at 1 us, evaluated here formula by formula in the
// current rounding mode, each named value rounded as it is stored:
//   every call      fn = 311 / in[3]
//   computing call  Tr = 1 / in[0]; r = in[1] / 311; rampa = t;
//                   rd = ((1 / (4 * Tr)) * rampa) * r while t < 4 * Tr, else r;
//                   e = rd - vc; ui = 0.1275 * ekm1 + uikm1; ei = ui - iL;
//                   ukp = 0.8 * ei; ekm1 = e; uikm1 = ui
//   sampling call   uk = ukp * fn; vc = in[4] / 311; iL = in[2] / 20
// The carrier period 1 / 10000 is a parameter, rounded once when the block
// is built, so the step count is (1 / 10000 rounded to nearest) / dt in the
// current mode, truncated; the sampling calls are the multiples of half of it.
class ReferenceWorkedExample {
  public:
    ReferenceWorkedExample()
        : in_{at_run_time(worked_example_inputs[0]), at_run_time(worked_example_inputs[1]),
              at_run_time(worked_example_inputs[2]), at_run_time(worked_example_inputs[3]),
              at_run_time(worked_example_inputs[4])} {}

    static int peak(double dt) {
        constexpr double carrier_period = 1.0 / 10000.0;
        return static_cast<int>(std::trunc(at_run_time(carrier_period) / dt)) / 2;
    }

    // Outputs 0 to 3 of call k at time t.
    std::array<double, 4> call(double t, bool computing, bool sampling) {
        const double Vbase = at_run_time(311.0);
        const double fn = Vbase / in_[3];
        if (computing) {
            const double Tiempo = at_run_time(4.0);
            const double Tr = at_run_time(1.0) / in_[0];
            const double r = in_[1] / Vbase;
            const double rampa = t;
            rd_ = t < Tiempo * Tr ? ((at_run_time(1.0) / (Tiempo * Tr)) * rampa) * r : r;
            e_ = rd_ - vc_;
            ui_ = at_run_time(0.1275) * ekm1_ + uikm1_;
            const double ei = ui_ - iL_;
            ukp_ = at_run_time(0.8) * ei;
            ekm1_ = e_;
            uikm1_ = ui_;
        }
        if (sampling) {
            uk_ = ukp_ * fn;
            vc_ = in_[4] / Vbase;
            iL_ = in_[2] / at_run_time(20.0);
        }
        return {uk_, ui_, rd_, e_};
    }

  private:
    std::array<double, 5> in_;
    double vc_ = 0.0, iL_ = 0.0, uk_ = 0.0, ui_ = 0.0, ukp_ = 0.0;
    double uikm1_ = 0.0, e_ = 0.0, ekm1_ = 0.0, rd_ = 0.0;
};

// Outputs 0 to 3 of calls 1 to n at a constant step, in the current mode.
std::vector<std::array<double, 4>> reference_run(int calls, double dt, int peak) {
    ReferenceWorkedExample reference;
    std::vector<std::array<double, 4>> outputs;
    for (int k = 1; k <= calls; ++k) {
        const bool computing = k > 1 && (k - 1) % peak == 0;
        outputs.push_back(reference.call(k * at_run_time(dt), computing, k % peak == 0));
    }
    return outputs;
}

struct RoundingMode {
    const char* name;
    int mode;
};

class CallerRounding : public ::testing::TestWithParam<RoundingMode> {};

TEST_P(CallerRounding, ResultsFollowTheCallersMode) {
    constexpr int kCalls = 151;
    constexpr double dt = 1e-6;
    const BlockLibrary library = load_private_copy(built_library_path());
    std::vector<Outputs> actual(kCalls);
    std::vector<std::array<double, 4>> expected;
    std::vector<std::array<double, 4>> nearest;
    int peak = 0;
    {
        SavedFpEnvironment saved;
        ASSERT_EQ(std::fesetround(GetParam().mode), 0) << "cannot set the rounding mode";
        peak = ReferenceWorkedExample::peak(dt);
        for (int k = 1; k <= kCalls; ++k) {
            library.simuser()(k * at_run_time(dt), dt, worked_example_inputs.data(),
                              actual[static_cast<std::size_t>(k - 1)].data());
        }
        if (peak >= 2) expected = reference_run(kCalls, dt, peak);
        // The same formulas in round-to-nearest, for the checks below.
        std::fesetround(FE_TONEAREST);
        nearest = reference_run(kCalls, dt, 50);
    }
    // Ts rounded once to nearest gives 100 steps of 1 us in every mode.
    ASSERT_EQ(peak, 50);
    // In round-to-nearest the reference gives the worked example (call 151,
    // evaluated independently in Python doubles).
    const std::array<double, 4> worked_call_151{-0.08767472153125, -0.0818724441318328,
                                                0.0009437499999999999, -0.3205996583601286};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(same_bits(nearest[150][i], worked_call_151[i])) << "out[" << i << "]";
    }

    bool mode_shows = false;
    for (std::size_t row = 0; row < actual.size(); ++row) {
        const std::size_t call = row + 1;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(same_bits(actual[row][i], expected[row][i]))
                << "call " << call << ", out[" << i << "]";
            if (!same_bits(expected[row][i], nearest[row][i])) mode_shows = true;
        }
        EXPECT_TRUE(same_bits(actual[row][5], call % 50 == 0 ? 50.0 : 0.0)) << "call " << call;
    }
    // Outside round-to-nearest some result must differ from it, or a block
    // that forced round-to-nearest would pass unseen.
    if (GetParam().mode != FE_TONEAREST) {
        EXPECT_TRUE(mode_shows);
    }
}

INSTANTIATE_TEST_SUITE_P(, CallerRounding,
                         ::testing::Values(RoundingMode{"ToNearest", FE_TONEAREST},
                                           RoundingMode{"Upward", FE_UPWARD},
                                           RoundingMode{"Downward", FE_DOWNWARD},
                                           RoundingMode{"TowardZero", FE_TOWARDZERO}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// The x87 unit's settings do not reach the results

#if INVCTL_TEST_X86_FP
constexpr std::uint16_t kX87Rounding = 0x0c00;
constexpr std::uint16_t kX87Precision24Bits = 0x0000;
constexpr std::uint16_t kX87RoundingUpward = 0x0800;
constexpr std::uint16_t kX87RoundingTowardZero = 0x0c00;

// a + b added by the x87 unit, in its current precision and rounding, then
// stored as a double.
double x87_sum(double a, double b) {
    double sum = 0.0;
    __asm__ volatile("faddp" : "=t"(sum) : "0"(a), "u"(b) : "st(1)");
    return sum;
}

// x87 precision and rounding settings a caller may leave behind (a 32-bit
// Windows process starts at 53 bits, others at 64), each with a sum that
// shows it took effect: the x87 result differs from the double sum.
struct X87Setting {
    const char* name;
    std::uint16_t mask;
    std::uint16_t bits;
    double a;
    double b;
};
const X87Setting kX87Settings[] = {
    // 1 + 2^-30 needs 31 bits; at 24 it rounds to 1.
    {"Precision24Bits", kX87Precision, kX87Precision24Bits, 1.0, 0x1p-30},
    // 1 + 2^-60 is 1 as a double, but rounding upward gives the next double.
    {"RoundingUpward", kX87Rounding, kX87RoundingUpward, 1.0, 0x1p-60},
    // 1 - 2^-60 is 1 as a double, but rounding toward zero gives 1 - 2^-53.
    {"RoundingTowardZero", kX87Rounding, kX87RoundingTowardZero, 1.0, -0x1p-60},
};

class CallerX87Control : public ::testing::TestWithParam<X87Setting> {};

TEST_P(CallerX87Control, ResultsStayThoseOfDoubleArithmetic) {
    // On 32-bit x86 a compiler may do double arithmetic on the x87 unit;
    // the block does it in SSE2, so its results are those of the double
    // formulas in the SSE rounding mode (here to nearest), whatever the x87
    // unit is set to. A block computing on the x87 unit would show it here.
    constexpr int kCalls = 151;
    constexpr double dt = 1e-6;
    const X87Setting& setting = GetParam();
    const BlockLibrary library = load_private_copy(built_library_path());
    const std::vector<std::array<double, 4>> expected = reference_run(kCalls, dt, 50);
    std::vector<Outputs> actual(kCalls);
    double shown = 0.0;
    std::uint16_t set = 0;
    std::uint16_t after = 0;
    {
        SavedFpEnvironment saved;
        set = static_cast<std::uint16_t>((x87_control_word() & ~setting.mask) | setting.bits);
        set_x87_control_word(set);
        shown = x87_sum(at_run_time(setting.a), at_run_time(setting.b));
        for (int k = 1; k <= kCalls; ++k) {
            library.simuser()(k * at_run_time(dt), dt, worked_example_inputs.data(),
                              actual[static_cast<std::size_t>(k - 1)].data());
        }
        after = x87_control_word();
    }
    ASSERT_NE(shown, at_run_time(setting.a) + at_run_time(setting.b))
        << "the x87 setting did not take effect";
    EXPECT_EQ(after, set) << "the calls changed the x87 control word";
    for (std::size_t row = 0; row < actual.size(); ++row) {
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_TRUE(same_bits(actual[row][i], expected[row][i]))
                << "call " << row + 1 << ", out[" << i << "]";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, CallerX87Control, ::testing::ValuesIn(kX87Settings),
                         [](const auto& param_info) { return std::string(param_info.param.name); });
#endif

}  // namespace
}  // namespace invctl::test
