/*
 * Measures how long vc takes to settle after the last load step. The constructor finds that step
 * and reserves room for the samples from there on; after the run, settling_time rebuilds the
 * steady sine from the figures and compares each sample with it.
 */
#include "engine/settling.h"

#include <cmath>
#include <numbers>

namespace simhost {

LoadStepSettling::LoadStepSettling(const CircuitSetup& circuit, const TimeGrid& grid)
    : grid_(grid), frequency_(circuit.frequency), amplitude_(circuit.amplitude) {
    const TimedValue* last = last_in_force(circuit.load_steps);
    if (!last) return;
    first_ = step_at_or_after(grid, last->time, last_step(grid));
    if (first_ != never) {
        vc_.reserve(static_cast<std::size_t>(last_step(grid) - first_ + 1));
    }
}

std::optional<double> LoadStepSettling::settling_time(
    const std::optional<ClosedLoopFigures>& figures) const {
    if (first_ == never || !figures || vc_.empty()) return std::nullopt;
    // Figures that take in the step itself describe no steady state after it.
    if (figures->window_start < time_of(grid_, first_)) return std::nullopt;
    const double w = 2.0 * std::numbers::pi * frequency_;
    const double lag = figures->phase_lag_deg * std::numbers::pi / 180.0;
    const double peak = figures->amplitude_ratio * amplitude_;
    // A zero reference makes the ratio NaN. Every comparison with the band would then be false,
    // and the run would pass as settled at once.
    if (!std::isfinite(peak) || !std::isfinite(lag)) return std::nullopt;
    const auto deviation = [&](std::size_t k) {
        const double t = time_of(grid_, first_ + static_cast<std::int64_t>(k));
        return std::fabs(vc_[k] - peak * std::sin(w * t - lag));
    };

    double steady = 0.0;  // the largest deviation within the figures' periods
    for (std::size_t k = 0; k < vc_.size(); ++k) {
        const double t = time_of(grid_, first_ + static_cast<std::int64_t>(k));
        if (t >= figures->window_start) steady = std::fmax(steady, deviation(k));
    }
    // With a peak of 311 V and a steady deviation of 4 V the band is 10.22 V. It is never narrower
    // than the steady deviation, so no sample in the figures' periods counts as outside.
    const double band = settling_band * std::fabs(peak) + steady;
    std::size_t settled = 0;  // the first sample after the last one outside
    for (std::size_t k = 0; k < vc_.size(); ++k) {
        if (deviation(k) > band) settled = k + 1;
    }
    return static_cast<double>(settled) * grid_.step;
}

}  // namespace simhost
