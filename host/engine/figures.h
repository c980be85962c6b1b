// The closed-loop figures of merit, from the signals recorded over a whole
// number of reference periods.
#pragma once

#include <cstdint>
#include <span>

namespace simhost {

// Samples x[k] taken at t = start + (first_step + k * stride) * dt, exactly
// the times of the simulation steps they come from.
struct SampleTimes {
    double start;
    double dt;
    std::int64_t first_step;
    std::int64_t stride;
    double at(std::size_t k) const {
        return start + static_cast<double>(first_step + static_cast<std::int64_t>(k) * stride) * dt;
    }
};

struct ClosedLoopFigures {
    double window_start = 0.0;  // s, time of the first sample
    double window_end = 0.0;    // s, time of the last sample
    double vc_rms = 0.0;        // V
    double amplitude_ratio =
        0.0;                      // vc's fundamental over the reference's; NaN for a zero reference
    double phase_lag_deg = 0.0;   // how far vc's fundamental lags the reference's, (-180, 180]
    double vc_thd = 0.0;          // harmonics 2 to max_thd_harmonic over the fundamental
    double peak_iL = 0.0;         // A, largest |iL|
    double iL_fundamental = 0.0;  // A, amplitude of iL's fundamental
    double reference_fundamental = 0.0;  // V, amplitude of the reference's fundamental
    double vc_fundamental = 0.0;         // V, amplitude of vc's fundamental
};

// Why `figure` (a member of ClosedLoopFigures) is not a number in `f`, as a
// phrase ("the reference has no fundamental"), or nullptr when it is one. The
// ratio needs the reference's fundamental; THD needs vc's; the phase lag
// needs both.
const char* why_not_a_number(const ClosedLoopFigures& f, double ClosedLoopFigures::*figure);

inline constexpr int max_thd_harmonic = 50;

// Single-bin DFTs at the reference frequency `frequency` (Hz) and its
// harmonics over the samples, which should span a whole number of periods.
// All spans have the same, non-zero length, and every sample is finite (a
// run that diverged has no figures: see FigureWindow).
ClosedLoopFigures compute_figures(std::span<const double> vref, std::span<const double> vc,
                                  std::span<const double> iL, const SampleTimes& times,
                                  double frequency);

}  // namespace simhost
