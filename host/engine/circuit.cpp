/*
 * Checks a circuit setup before a run and prepares what the step loop then uses: the carrier scale
 * for the bridge, the schedules of stepped values, and one discretised filter per distinct load.
 * The checks come first, since the constructors repeat none of them. During a run, the plant asks
 * its two schedules at each step n whether a value changes, and a load change merely selects
 * another filter already computed.
 */
#include "engine/circuit.h"

#include <algorithm>
#include <cmath>

#include "base/number_text.h"
#include "controller/scheduler.h"
#include "invctl.h"

namespace simhost {

Reason check_circuit(const CircuitSetup& c, const TimeGrid& grid,
                     const invctl::RuntimeParameters& controller) {
    const auto must_be_positive = [](const char* flag, double v) -> Reason {
        if (positive_finite(v)) return std::nullopt;
        return std::string(flag) + " must be positive and finite, not " + message_number(v);
    };
    if (auto e = must_be_positive("--vdc", c.vdc)) return e;
    if (auto e = must_be_positive("--inductance", c.inductance)) return e;
    if (auto e = must_be_positive("--capacitance", c.capacitance)) return e;
    if (auto e = must_be_positive("--frequency", c.frequency)) return e;
    // Written as a negated comparison so that NaN fails too, while +infinity passes as no load.
    if (!(c.resistance > 0.0)) {
        return "--resistance must be positive (inf for no load), not " +
               message_number(c.resistance);
    }
    if (!std::isfinite(c.amplitude))
        return "--amplitude must be finite, not " + message_number(c.amplitude);
    for (const TimedValue& s : c.load_steps) {
        if (!std::isfinite(s.time))
            return "--load-step time must be finite, not " + message_number(s.time);
        if (!(s.value > 0.0)) {
            return "--load-step resistance must be positive (inf for no load), not " +
                   message_number(s.value);
        }
    }
    for (const TimedValue& s : c.vdc_steps) {
        if (!std::isfinite(s.time))
            return "--vdc-step time must be finite, not " + message_number(s.time);
        if (!positive_finite(s.value)) {
            return "--vdc-step voltage must be positive and finite, not " + message_number(s.value);
        }
    }
    // Either bridge: without a carrier of two steps or more the block never
    // samples, so nothing drives the circuit and no figure means anything.
    if (invctl::carrier_peak_steps(controller, grid.step) < 1) {
        const double period = invctl::carrier_period(controller);
        // A peak below one step has two causes, told apart here. With a period of 1e-4 s, a step
        // of 1e-4 s gives a ratio of 1, too coarse, and the message below allows at most 5e-5 s; a
        // ratio of 2 or more means the count was too large instead.
        if (period / grid.step >= 2.0) {
            return "--step-size must be more than " + message_number(period / 2147483648.0) +
                   " s: with " + message_number(grid.step) +
                   " s the block's carrier period has more steps than its counter can hold";
        }
        return "--step-size must be at most " + message_number(period / 2.0) +
               " s, so that the block's carrier has at least two steps per period and the block "
               "samples; got " +
               message_number(grid.step);
    }
    return std::nullopt;
}

Bridge::Bridge(BridgeModel model, const invctl::RuntimeParameters& controller, double step)
    : switched_(model == BridgeModel::switched) {
    const std::int64_t peak = invctl::carrier_peak_steps(controller, step);
    // Scales the sum of two successive counters to 0..2, from which respond() subtracts 1: with a
    // peak of 100, counters 40 and 50 give 0.9 - 1 = -0.1. Without a carrier the zero avoids a
    // division by zero.
    inverse_peak_ = peak >= 1 ? 1.0 / static_cast<double>(peak) : 0.0;
}

const TimedValue* last_in_force(const std::vector<TimedValue>& steps) {
    const TimedValue* last = nullptr;
    for (const TimedValue& s : steps) {
        // The >= lets a later entry replace an earlier one of equal time. The pointer is into the
        // caller's vector and lasts no longer than its elements.
        if (!last || s.time >= last->time) last = &s;
    }
    return last;
}

SteppedValue::SteppedValue(double initial, const std::vector<TimedValue>& steps,
                           const TimeGrid& grid)
    : initial_(initial), value_(initial) {
    const std::int64_t last = last_step(grid);
    for (const TimedValue& s : steps) {
        changes_.push_back({step_at_or_after(grid, s.time, last), s.time, s.value});
    }
    // In time order, so in step order too; stable, so that of two at the
    // same time the one given later is applied last.
    std::stable_sort(changes_.begin(), changes_.end(),
                     [](const Change& a, const Change& b) { return a.time < b.time; });
    next_step_ = changes_.empty() ? never : changes_.front().step;
}

void SteppedValue::advance(std::int64_t n) {
    // A loop, because different times can land on the same step; the latest then holds. The match
    // is exact, so a caller that skipped a step with a change would block that change and all
    // after it.
    while (index_ < changes_.size() && changes_[index_].step == n) {
        value_ = changes_[index_++].value;
    }
    next_step_ = index_ < changes_.size() ? changes_[index_].step : never;
}

std::vector<double> SteppedValue::values() const {
    std::vector<double> all{initial_};
    for (const Change& c : changes_) all.push_back(c.value);
    return all;
}

Reason LcPlant::check(const CircuitSetup& c, const TimeGrid& grid) {
    // The grid goes first because the circuit check divides by its step.
    Reason fault = check_time_grid(grid);
    if (!fault) fault = check_circuit(c, grid);
    if (fault) return "LcPlant: " + *fault;
    return std::nullopt;
}

LcPlant::LcPlant(const CircuitSetup& c, const TimeGrid& grid)
    : reference_{c.frequency, c.amplitude},
      vdc_(c.vdc, c.vdc_steps, grid),
      load_(c.resistance, c.load_steps, grid) {
    for (const double resistance : load_.values()) {
        // Loads of 10, 20 and 10 ohm make two filters. Exact comparison suffices, as the values
        // looked up later are copies of these.
        if (std::find(resistances_.begin(), resistances_.end(), resistance) != resistances_.end()) {
            continue;
        }
        resistances_.push_back(resistance);
        filters_.push_back(
            discretise_lc_filter(c.inductance, c.capacitance, resistance, grid.step));
    }
    filter_ = filter_of(c.resistance);
}

// Expects a resistance from load_.values(); another would give an index past the end of filters_.
std::size_t LcPlant::filter_of(double resistance) const {
    return static_cast<std::size_t>(
        std::find(resistances_.begin(), resistances_.end(), resistance) - resistances_.begin());
}

}  // namespace simhost
