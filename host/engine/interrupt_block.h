// The block split as a processor runs it: the carrier counted outside the
// law, as a PWM timer counts it in hardware, and the law in an interrupt at
// each valley and peak (invctl::run_sampling_instant), on a target of the
// caller's: in this process, or firmware on an emulated board. Step by step
// its outputs are simuser's, bit for bit.
#pragma once

#include <concepts>
#include <cstdint>

#include "controller/sampling_instant.h"
#include "controller/step.h"
#include "engine/circuit.h"
#include "engine/signal_positions.h"
#include "engine/time_grid.h"

namespace simhost {

// What one interrupt hands back: the compare value (the modulation applied
// from this instant) and, for the outputs, the law's results.
struct InterruptAnswer {
    double uk;
    double ui;
    double rd;
    double e;
};

template <class T>
concept InterruptTarget = requires(T& target, const invctl::SamplingInstant& x) {
    { target.interrupt(x) } -> std::same_as<InterruptAnswer>;
};

// The interrupt in this process, on a controller state of its own.
class InProcessTarget {
  public:
    InterruptAnswer interrupt(const invctl::SamplingInstant& x) {
        const double uk = invctl::run_sampling_instant(state_, x);
        return InterruptAnswer{uk, state_.ui, state_.rd, state_.e};
    }

  private:
    invctl::ControllerState state_{};
};

// A Block for the closed loop on `grid` with `reference`: the interrupt
// takes the reference and the time of the step after the sampling instant,
// which the block knows ahead because the reference depends on time alone.
// Its steps must be the grid's, in order, from the first.
template <InterruptTarget Target>
class InterruptBlock {
  public:
    InterruptBlock(Target& target, const TimeGrid& grid, const Reference& reference)
        : target_(target), grid_(grid), reference_(reference) {}

    void step(double, double dt, const double* in, double* out) {
        invctl::update_derived(timer_, dt, in);
        invctl::carrier_step(timer_);
        // The law's results of the last instant show from the step after it,
        // where simuser computes them.
        ui_ = next_.ui;
        rd_ = next_.rd;
        e_ = next_.e;
        if (timer_.muestreo == 1) {
            timer_.muestreo = 0;
            const double t = time_of(grid_, n_ + 1);
            next_ = target_.interrupt(invctl::SamplingInstant{in[inputs::iL], in[inputs::vc],
                                                              in[inputs::vdc], reference_.frequency,
                                                              reference_.at(t), t});
            uk_ = next_.uk;
        }
        ++n_;
        out[outputs::uk] = uk_;
        out[outputs::ui] = ui_;
        out[outputs::rd] = rd_;
        out[outputs::e] = e_;
        out[outputs::counter] = static_cast<double>(timer_.contador);
        out[outputs::marker] = timer_.muestra * invctl::marker_height;
    }

  private:
    Target& target_;
    TimeGrid grid_;
    Reference reference_;
    invctl::ControllerState timer_{};  // only its carrier counter and derived values
    InterruptAnswer next_{0.0, 0.0, 0.0, 0.0};
    double uk_ = 0.0, ui_ = 0.0, rd_ = 0.0, e_ = 0.0;
    std::int64_t n_ = 0;
};

}  // namespace simhost
