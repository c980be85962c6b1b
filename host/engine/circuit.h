// The embedded circuit, in the parts a run composes: the reference, the
// bridge that turns the block's outputs into a voltage, and the plant (DC
// bus, LC filter, resistive load) with its load and bus steps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "controller/parameters.h"
#include "engine/circuit_defaults.h"
#include "engine/lc_filter.h"
#include "engine/signal_positions.h"
#include "engine/sine.h"
#include "engine/time_grid.h"

namespace simhost {

enum class BridgeModel {
    switched,  // +Vdc or -Vdc, from uk against the carrier rebuilt from the counter
    average,   // uk * Vdc
};

// A value that changes at `time` (s) and holds from there on.
struct TimedValue {
    double time;
    double value;
};

// The step of `steps` that holds once all have come: the latest in time, of
// two at the same time the one given later (as SteppedValue applies them);
// null when there is none.
const TimedValue* last_in_force(const std::vector<TimedValue>& steps);

// The embedded circuit: DC bus, full bridge, LC filter, resistive load, and
// the sinusoidal reference. Defaults are the command line's; the filter's
// and the load's are the example netlist's (circuit_defaults.h).
struct CircuitSetup {
    double vdc = 400.0;                        // V
    double inductance = default_inductance;    // H
    double capacitance = default_capacitance;  // F
    double resistance = default_resistance;    // ohm; +infinity for no load
    double amplitude = 311.0;                  // V, peak of the reference
    double frequency = 50.0;                   // Hz
    BridgeModel model = BridgeModel::switched;
    std::vector<TimedValue> load_steps;  // new resistance (ohm) from a time on
    std::vector<TimedValue> vdc_steps;   // new DC-bus voltage (V) from a time on
};

// A one-line message naming the command-line flag when the circuit cannot
// make a run on this grid with a block of these parameters (its carrier must
// have two steps or more); nullopt when it can.
Reason check_circuit(const CircuitSetup& circuit, const TimeGrid& grid,
                     const invctl::RuntimeParameters& controller = {});

// The block's inputs in[0] and in[1]: the reference's frequency and its
// value at t.
struct Reference {
    double frequency;  // Hz
    double amplitude;  // V, peak
    double at(double t) const { return amplitude * sin_of_cycles(frequency * t); }
};

// What the bridge makes of one call's outputs: the voltage it holds across
// the filter until the next step, and that voltage over Vdc (the gate's
// state, +1 or -1, for the switched bridge; the modulation for the average).
struct BridgeDrive {
    double voltage;
    double relative;
};

class Bridge {
  public:
    // Against the carrier of a block running with `controller` at `step`.
    Bridge(BridgeModel model, const invctl::RuntimeParameters& controller, double step);

    // The carrier runs from -1 at the counter's valley to +1 at its peak. The
    // comparison uses its value halfway between this call's counter and the
    // previous one's, so that pulses are symmetric about the sampling
    // instants and a zero modulation gives a bridge voltage of zero mean.
    // Called once per step, in order: it keeps the previous counter.
    BridgeDrive respond(const double* out, double vdc) {
        const double carrier = (out[outputs::counter] + previous_counter_) * inverse_peak_ - 1.0;
        previous_counter_ = out[outputs::counter];
        if (switched_) {
            // The gate's state from the comparison itself, not from the
            // voltage's sign, which a link at 0 V (a netlist's, before it
            // charges) would leave at -1 whatever the comparison.
            const bool high = out[outputs::uk] > carrier;
            return BridgeDrive{high ? vdc : -vdc, high ? 1.0 : -1.0};
        }
        return BridgeDrive{out[outputs::uk] * vdc, out[outputs::uk]};
    }

  private:
    bool switched_;
    double inverse_peak_;
    double previous_counter_ = 0.0;  // a freshly loaded block's counter
};

// A value from the start of a run, changed by steps at given times, each
// placed on the grid by step_at_or_after; of two at the same time, the one
// given later wins. Asked step by step, in order: the DC bus and the load of
// the embedded circuit, and whatever a plant that owns the clock takes from
// the same flags.
class SteppedValue {
  public:
    SteppedValue(double initial, const std::vector<TimedValue>& steps, const TimeGrid& grid);

    // Moves to step n; true when the value changes there.
    bool changes_at(std::int64_t n) {
        if (n != next_step_) return false;
        advance(n);
        return true;
    }
    double value() const { return value_; }
    // Every value it takes, the initial one first.
    std::vector<double> values() const;

  private:
    struct Change {
        std::int64_t step;
        double time;
        double value;
    };
    void advance(std::int64_t n);

    double initial_;
    double value_;
    std::vector<Change> changes_;
    std::size_t index_ = 0;
    std::int64_t next_step_ = never;
};

// The DC bus, LC filter and load, with their steps, and the reference. Each
// step: feed() the block's five inputs, then advance() with the bridge's
// voltage.
class LcPlant {
  public:
    // Why the plant cannot be made of `circuit` on `grid`: check_time_grid's
    // or check_circuit's message, after "LcPlant: ".
    static Reason check(const CircuitSetup& circuit, const TimeGrid& grid);

    // For a circuit and grid that check() passes.
    LcPlant(const CircuitSetup& circuit, const TimeGrid& grid);

    void feed(std::int64_t n, double t, double* in) {
        vdc_.changes_at(n);
        if (load_.changes_at(n)) filter_ = filter_of(load_.value());
        in[inputs::fr] = reference_.frequency;
        in[inputs::vref] = reference_.at(t);
        in[inputs::iL] = x_.iL;
        in[inputs::vdc] = vdc_.value();
        in[inputs::vc] = x_.vc;
    }

    void advance(double v_bridge) { x_ = simhost::advance(filters_[filter_], x_, v_bridge); }

  private:
    std::size_t filter_of(double resistance) const;

    Reference reference_;
    SteppedValue vdc_;
    SteppedValue load_;
    FilterState x_{};
    // One discretisation per distinct load, all computed before the loop.
    std::vector<double> resistances_;
    std::vector<DiscreteFilter> filters_;
    std::size_t filter_ = 0;
};

}  // namespace simhost
