/*
 * Checks the circuit's settings and prepares the plant for the time loop. check_circuit returns
 * the first setting it refuses as a message naming the option, or nothing. LcPlant's constructor
 * turns load and voltage steps into events on the time grid, with their filters already
 * discretised, so that apply_events only has to change an index or a voltage when the run reaches
 * next_event_step_.
 */
#include "circuit.h"

#include <algorithm>
#include <cmath>

#include "invctl.h"
#include "number_text.h"

namespace simhost {
namespace {

// NaN fails the comparison and infinity the second test.
bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

std::string text(double v) { return shortest_text(v); }

}  // namespace

std::optional<std::string> check_circuit(const CircuitSetup& c, const TimeGrid& grid) {
    const auto must_be_positive = [](const char* flag, double v) -> std::optional<std::string> {
        if (positive_finite(v)) return std::nullopt;
        return std::string(flag) + " must be positive and finite, not " + text(v);
    };
    if (auto e = must_be_positive("--vdc", c.vdc)) return e;
    if (auto e = must_be_positive("--inductance", c.inductance)) return e;
    if (auto e = must_be_positive("--capacitance", c.capacitance)) return e;
    if (auto e = must_be_positive("--frequency", c.frequency)) return e;
    // Negated so that NaN is refused too; infinity passes, as no load.
    if (!(c.resistance > 0.0)) {
        return "--resistance must be positive (inf for no load), not " + text(c.resistance);
    }
    if (!std::isfinite(c.amplitude)) return "--amplitude must be finite, not " + text(c.amplitude);
    for (const TimedValue& s : c.load_steps) {
        if (!std::isfinite(s.time)) return "--load-step time must be finite, not " + text(s.time);
        if (!(s.value > 0.0)) {
            return "--load-step resistance must be positive (inf for no load), not " +
                   text(s.value);
        }
    }
    for (const TimedValue& s : c.vdc_steps) {
        if (!std::isfinite(s.time)) return "--vdc-step time must be finite, not " + text(s.time);
        if (!positive_finite(s.value)) {
            return "--vdc-step voltage must be positive and finite, not " + text(s.value);
        }
    }
    // A peak below 1 has two opposite causes, and the ratio of period to step tells them apart. At
    // 1.5 the step is too long for a carrier; at 2 or more it is so short that the count
    // overflows.
    if (c.model == BridgeModel::switched && carrier_peak_steps(grid.step) < 1) {
        const double period = 1.0 / INVCTL_CARRIER_FREQUENCY;
        if (period / grid.step >= 2.0) {
            return "--model switched needs --step-size of more than " +
                   text(period / 2147483648.0) + " s: with " + text(grid.step) +
                   " s the block's carrier period has more steps than its counter can hold";
        }
        return "--model switched needs --step-size of at most " + text(period / 2.0) +
               " s, so that the block's carrier has at least two steps per period; got " +
               text(grid.step);
    }
    return std::nullopt;
}

Bridge::Bridge(BridgeModel model, double step) : switched_(model == BridgeModel::switched) {
    const std::int64_t peak = carrier_peak_steps(step);
    // Zero stands for no usable carrier and avoids a division by zero.
    inverse_peak_ = peak >= 1 ? 1.0 / static_cast<double>(peak) : 0.0;
}

LcPlant::LcPlant(const CircuitSetup& c, const TimeGrid& grid)
    : reference_{c.frequency, c.amplitude}, vdc_(c.vdc) {
    // One discretisation per distinct load, all computed before the loop.
    const std::int64_t last = last_step(grid);
    filter_ = filter_for(c.resistance, c, grid.step);
    for (const TimedValue& s : c.load_steps) {
        events_.push_back({step_at_or_after(grid, s.time, last), s.time, false, s.value,
                           filter_for(s.value, c, grid.step)});
    }
    for (const TimedValue& s : c.vdc_steps) {
        events_.push_back({step_at_or_after(grid, s.time, last), s.time, true, s.value, 0});
    }
    // In time order; of two at the same time, the one given later wins.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const Event& a, const Event& b) { return a.time < b.time; });
    next_event_step_ = events_.empty() ? never : events_.front().step;
}

std::size_t LcPlant::filter_for(double resistance, const CircuitSetup& c, double step) {
    // Compared exactly, so loads of 10, 20 and 10 ohms give filters 0, 1 and 0, and inf matches
    // inf. The two vectors must grow together, as one index serves both; it stays valid when they
    // reallocate.
    for (std::size_t i = 0; i < resistances_.size(); ++i) {
        if (resistances_[i] == resistance) return i;
    }
    resistances_.push_back(resistance);
    filters_.push_back(discretise_lc_filter(c.inductance, c.capacitance, resistance, step));
    return filters_.size() - 1;
}

void LcPlant::apply_events(std::int64_t n) {
    // Several events can share a step, and the last of a kind wins. The caller must not pass over
    // next_event_step_: an event left behind would match no later n and hold up those after it.
    while (event_index_ < events_.size() && events_[event_index_].step == n) {
        const Event& e = events_[event_index_++];
        if (e.is_vdc) {
            vdc_ = e.value;
        } else {
            filter_ = e.filter;
        }
    }
    next_event_step_ = event_index_ < events_.size() ? events_[event_index_].step : never;
}

}  // namespace simhost
