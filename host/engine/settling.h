// How long the output voltage takes to settle after a load step: an
// observer of the run (observers.h) that keeps vc from the last load step
// on, judged against the run's own figures once it has completed.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/circuit.h"
#include "engine/figures.h"
#include "engine/observers.h"
#include "engine/signal_positions.h"
#include "engine/time_grid.h"

namespace simhost {

// Settled means: vc stays within a band around its steady-state
// fundamental, vc1(t) = ratio x amplitude x sin(2 pi f t - lag), taken from
// the figures of the run's last reference periods. The band is 2 % of that
// fundamental's amplitude plus the largest deviation from it within those
// last periods themselves (harmonics, switching ripple), so that a
// distorted but steady waveform counts as settled. The settling time is
// from the load step to the first step after which vc never leaves the
// band again.
inline constexpr double settling_band = 0.02;

class LoadStepSettling {
  public:
    // Watches the last load step in time, if the circuit has one on the grid.
    LoadStepSettling(const CircuitSetup& circuit, const TimeGrid& grid);

    void observe(const StepView& s) {
        if (s.n >= first_) vc_.push_back(s.in[inputs::vc]);
    }

    // Seconds from the load step until vc settled, 0 when it never left the
    // band; nullopt without a load step on the grid, without figures, with
    // figures that are not numbers or whose periods begin before the step.
    // The figures' periods should come after the transient (as a sweep
    // plans its runs), or its tail widens the band.
    std::optional<double> settling_time(const std::optional<ClosedLoopFigures>& figures) const;

  private:
    TimeGrid grid_;
    double frequency_;
    double amplitude_;
    std::int64_t first_ = never;  // the step at which the load step acts
    std::vector<double> vc_;      // from first_ on
};

}  // namespace simhost
