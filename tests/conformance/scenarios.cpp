#include "scenarios.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace invctl::conformance {
namespace {

using Limits = std::numeric_limits<double>;

constexpr double kInf = Limits::infinity();
constexpr double kMax = Limits::max();
constexpr double kMinNormal = Limits::min();
constexpr double kMinSubnormal = Limits::denorm_min();
const double kMaxSubnormal = std::bit_cast<double>(std::uint64_t{0x000F'FFFF'FFFF'FFFF});
const double kQuietNaN = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0000});
const double kNegativeNaN = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'0000});
const double kPayloadNaN = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'DEAD'BEEF});
const double kSignallingNaN = std::bit_cast<double>(std::uint64_t{0x7FF4'0000'0000'0001});

// Deterministic noise: a 32-bit linear congruential generator (unsigned
// arithmetic, the same on every platform). The top 24 bits scaled by 2^-24
// are exact doubles in [0, 1).
class Noise {
  public:
    explicit Noise(std::uint32_t seed) : state_(seed) {}
    std::uint32_t bits() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_;
    }
    // Uniform in [-0.5, 0.5).
    double centred() { return static_cast<double>(bits() >> 8) / 16777216.0 - 0.5; }
    std::size_t index(std::size_t size) { return static_cast<std::size_t>(bits() >> 8) % size; }

  private:
    std::uint32_t state_;
};

// cos and sin of a fixed angle, written out as double literals once so that
// no platform's libm is asked for them.
struct Turn {
    double cos;
    double sin;
};

// A point on the unit circle, turned by the same angle every call: a
// sinusoid from multiplications and additions only.
struct Phasor {
    double re;
    double im;
    void turn(Turn by) {
        const double next_re = re * by.cos - im * by.sin;
        im = im * by.cos + re * by.sin;
        re = next_re;
    }
};

constexpr Turn k50HzPerMicrosecond{0.9999999506519784, 0.00031415926019126653};  // 2 pi 50e-6
constexpr Turn k100HzPerMicrosecond{0.9999998026079184, 0.0006283184893762572};  // 2 pi 100e-6
constexpr Phasor kLagging005{0.9987502603949663, -0.04997916927067833};          // -0.05 rad
constexpr Phasor kLeading06{0.8253356149096783, 0.5646424733950354};             // +0.6 rad

// The DC bus of the long run, V, without ripple: steady, a sag to 360 V, then
// a rise to 420 V.
double bus_level(int call) {
    if (call < 30000) return 400.0;
    if (call < 45000) return 400.0 - 40.0 * (static_cast<double>(call - 30000) / 15000.0);
    if (call < 70000) return 360.0;
    if (call < 100000) return 360.0 + 60.0 * (static_cast<double>(call - 70000) / 30000.0);
    return 420.0;
}

// Every kind of double a broken circuit or a careless user can feed in.
const std::vector<double>& every_special_value() {
    static const std::vector<double> values{
        0.0,           -0.0,           1.0,           -1.0,           155.5,       -311.0,
        311.0,         50.0,           400.0,         1e-6,           kMinNormal,  -kMinNormal,
        kMinSubnormal, -kMinSubnormal, kMaxSubnormal, -kMaxSubnormal, 1e-300,      -1e-300,
        kInf,          -kInf,          kQuietNaN,     kNegativeNaN,   kPayloadNaN, kSignallingNaN,
        kMax,          -kMax,          1e308,         -1e308,         1e300,       2147483648.0,
        -2147483649.0, 0.1275,         5e-5,          -5e-5,          0.08,        4.0};
    return values;
}

// Finite values of at most a few hundred volts: with them in in[1] and in[4]
// the integrator stays finite, so later calls still show finite results.
const std::vector<double>& tame_values() {
    static const std::vector<double> values{
        0.0,           -0.0,           1.0,           -1.0,       155.5,
        -311.0,        311.0,          100.0,         kMinNormal, -kMinNormal,
        kMinSubnormal, -kMinSubnormal, kMaxSubnormal, 1e-300,     -1e-300};
    return values;
}

// Steps: usual ones, those whose step count is 0, 1 or 2, negative, zero,
// non-finite and subnormal ones, and ones whose quotient 100 us / dt lies at
// the ends of the int32 range.
const std::vector<double>& every_special_step() {
    static const std::vector<double> steps{1e-6,
                                           5e-5,
                                           3e-6,
                                           1e-4,
                                           2e-4,
                                           -1e-6,
                                           0.0,
                                           -0.0,
                                           kQuietNaN,
                                           kNegativeNaN,
                                           kInf,
                                           -kInf,
                                           kMax,
                                           -kMax,
                                           kMinNormal,
                                           kMinSubnormal,
                                           -kMinSubnormal,
                                           1e-300,
                                           1e-13,
                                           1e-4 / 2147483647.0,
                                           1e-4 / 2147483648.0,
                                           1e-4 / 2147483649.0,
                                           -1e-4 / 2147483648.0,
                                           -1e-4 / 2147483649.0};
    return steps;
}

std::size_t wrap(std::size_t i, const std::vector<double>& values) { return i % values.size(); }

}  // namespace

Scenario long_sinusoidal_run() {
    constexpr int kCalls = 120000;
    constexpr double kStep = 1e-6;
    Scenario scenario{"long_sinusoidal_run", {}};
    scenario.calls.reserve(kCalls);

    Phasor reference{1.0, 0.0};
    Phasor capacitor = kLagging005;
    Phasor inductor = kLeading06;
    Phasor ripple{1.0, 0.0};
    Noise noise(20240501u);
    for (int k = 1; k <= kCalls; ++k) {
        reference.turn(k50HzPerMicrosecond);
        capacitor.turn(k50HzPerMicrosecond);
        inductor.turn(k50HzPerMicrosecond);
        ripple.turn(k100HzPerMicrosecond);
        Call call{static_cast<double>(k) * kStep, kStep, {}};
        call.in[0] = 50.0;
        call.in[1] = 311.0 * reference.im;
        call.in[2] = 6.0 * inductor.im + 0.1 * noise.centred();
        call.in[3] = bus_level(k) + 8.0 * ripple.im + 0.25 * noise.centred();
        call.in[4] = 301.0 * capacitor.im + 0.5 * noise.centred();
        scenario.calls.push_back(call);
    }
    return scenario;
}

Scenario changing_step_segments() {
    struct Segment {
        double dt;
        int calls;
    };
    // Counter positions worked out by hand from the carrier rules; P is the
    // peak, c the counter when the segment starts.
    const Segment segments[] = {
        {1e-6, 130},     // P 50 from load: samples at 50 and 0, ends at 30 counting up
        {2.5e-6, 15},    // P 20, up, below the counter: runs on to 45, no sample
        {5e-7, 75},      // P 100, up, above: samples at 100, ends at 80 counting down
        {6.25e-7, 170},  // P 80, down, at the counter: on to 0, up to 80, ends at 70 down
        {4e-7, 220},     // P 125, down, above: on to 0, up to 125, ends at 100 down
        {1e-6, 160},     // P 50, down, between: extra sample at 50, then 0, 50; ends 40 down
        {3e-6, 60},      // P 16 (odd step count 33), down, between: 16, 0, 16; ends 12 down
        {5e-5, 41},      // P 1, down, between: from 1 on, every call samples
        {1e-6, 71},      // P 50, down, above: 0, 50, ends at 30 down
        {-1e-6, 60},     // P -50, down, negative: samples at 0, then climbs without end
        {Limits::quiet_NaN(), 10},  // NaN step: step count INT32_MIN, no sample
        {0.0, 10},                  // zero step: likewise
        {2e-4, 10},                 // step count 0, P 0, up, below: no sample; ends at 60 up
        {1e-7, 460},                // P 500, up, above: samples at 500, ends at 480 down
        {1e-6, 550},  // P 50, down, between: extra sample at 50, then 0, 50; ends 30 down
        {1e-4, 100},  // P 0, down: at 0 the peak test wins, the counter falls without end
        {1e-6, 100},  // P 50 never met again: falls to -170
    };
    Scenario scenario{"changing_step_segments", {}};
    Noise noise(7u);
    double t = 0.0;
    for (const Segment& segment : segments) {
        for (int k = 0; k < segment.calls; ++k) {
            if (std::isfinite(segment.dt)) t += segment.dt;
            Call call{t, segment.dt, {}};
            call.in[0] = 50.0;
            call.in[1] = 155.5 + 100.0 * noise.centred();
            call.in[2] = 2.0 + noise.centred();
            call.in[3] = 400.0 + 10.0 * noise.centred();
            call.in[4] = 100.0 + 20.0 * noise.centred();
            scenario.calls.push_back(call);
        }
    }
    return scenario;
}

Scenario extreme_inputs() {
    // A step of 50 us gives a peak of 1: every call computes, latches and
    // samples, so every input reaches the arithmetic.
    constexpr double kStep = 5e-5;
    const std::vector<double>& special = every_special_value();
    const std::vector<double>& tame = tame_values();
    const std::size_t n = special.size();
    Scenario scenario{"extreme_inputs", {}};
    std::size_t k = 0;
    // First every pair of frequency and DC bus, with extremes in the current
    // too, while the samples that feed the integrator stay tame.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            ++k;
            Call call{static_cast<double>(k) * kStep, kStep, {}};
            call.in[0] = special[i];
            call.in[1] = tame[wrap(i + j, tame)];
            call.in[2] = special[wrap(i + 2 * j, special)];
            call.in[3] = special[j];
            call.in[4] = tame[wrap(2 * i + j, tame)];
            scenario.calls.push_back(call);
        }
    }
    // Then every pair of reference and capacitor voltage, and extremes of t:
    // these end up driving the integrator infinite or NaN, so they come last.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            Call call{special[wrap(i + j, special)], kStep, {}};
            call.in[0] = special[wrap(3 * i + j, special)];
            call.in[1] = special[i];
            call.in[2] = special[wrap(i + 5 * j, special)];
            call.in[3] = special[wrap(i + 7 * j, special)];
            call.in[4] = special[j];
            scenario.calls.push_back(call);
        }
    }
    return scenario;
}

Scenario extreme_steps() {
    constexpr double kStep = 1e-6;  // peak 50
    const std::vector<double>& steps = every_special_step();
    const std::vector<double>& special = every_special_value();
    Scenario scenario{"extreme_steps", {}};
    Noise noise(99u);
    double t = 0.0;
    auto add_call = [&](double time, double dt) {
        Call call{time, dt, {}};
        call.in[0] = 50.0 + noise.centred();
        call.in[1] = 155.5 + 100.0 * noise.centred();
        call.in[2] = 2.0 + noise.centred();
        call.in[3] = 400.0 + 10.0 * noise.centred();
        call.in[4] = 100.0 + 20.0 * noise.centred();
        scenario.calls.push_back(call);
    };
    auto add_calls = [&](double dt, int calls) {
        for (int k = 0; k < calls; ++k) add_call(t += kStep, dt);
    };

    // Each extreme step for one to four calls while the counter falls from
    // 40 towards 0 at a peak of 50. Whatever the step's peak, the counter just
    // goes on falling in those few calls, so the 1 us calls after them carry
    // it through 0 and 50 (two sampling instants) back to 40, falling, when
    // the next extreme step comes 100 calls later.
    add_calls(kStep, 60);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const int hold = 1 + static_cast<int>(i % 4);
        add_calls(steps[i], hold);
        add_calls(kStep, 100 - hold);
    }
    // Then the steps in a pseudo-random order, each held for one to four
    // calls, so the peak jumps under the counter until the carrier stops for
    // good; now and then an extreme time as well.
    for (int k = 0; k < 1500;) {
        const double dt = steps[noise.index(steps.size())];
        const int hold = 1 + static_cast<int>(noise.index(4));
        for (int h = 0; h < hold; ++h, ++k) {
            t += kStep;
            add_call(noise.index(8) == 0 ? special[noise.index(special.size())] : t, dt);
        }
    }
    return scenario;
}

std::vector<Scenario> all_scenarios() {
    std::vector<Scenario> scenarios;
    scenarios.push_back(long_sinusoidal_run());
    scenarios.push_back(changing_step_segments());
    scenarios.push_back(extreme_inputs());
    scenarios.push_back(extreme_steps());
    return scenarios;
}

}  // namespace invctl::conformance
