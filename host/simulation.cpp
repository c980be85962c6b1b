#include "simulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "lc_filter.h"
#include "number_text.h"
#include "sine.h"

namespace simhost {
namespace {

constexpr std::int64_t never = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t chunk_steps = std::int64_t{1} << 16;
// Largest run: beyond this the loop would take hours and step indices lose
// exactness as doubles long before overflowing.
constexpr double max_steps = 1e12;
// Figures over more samples than this use every k-th step instead.
constexpr std::int64_t max_window_samples = std::int64_t{1} << 21;
// The block's carrier period: 1 / 10 kHz, computed as the block computes it.
constexpr double carrier_period = 1.0 / 10000.0;

double time_of(const TimeGrid& grid, std::int64_t n) {
    return grid.start + static_cast<double>(n) * grid.step;
}

// First step whose time is at or after `time`.
std::int64_t first_step_at(const TimeGrid& grid, double time, std::int64_t last) {
    if (!(time > grid.start)) return 0;
    const double q = std::ceil((time - grid.start) / grid.step);
    if (q > static_cast<double>(last) + 1.0) return never;
    auto n = static_cast<std::int64_t>(q);
    while (n > 0 && time_of(grid, n - 1) >= time) --n;
    while (n <= last && time_of(grid, n) < time) ++n;
    return n > last ? never : n;
}

std::string text(double v) { return shortest_text(v); }

bool positive_finite(double v) { return v > 0.0 && std::isfinite(v); }

// The steps at which rows are written: 0, then the first step at or after
// each multiple of the interval. A step within a millionth of a step of the
// multiple counts as on it, so an interval that is a whole number of steps
// is never thrown off by rounding.
class RowSchedule {
  public:
    RowSchedule(const TimeGrid& grid, bool enabled)
        : steps_per_row_(grid.output_interval / grid.step), next_(enabled ? 0 : never) {}
    std::int64_t next() const { return next_; }
    void advance() {
        ++index_;
        std::int64_t n = index_;
        if (steps_per_row_ > 0.0) {
            n = static_cast<std::int64_t>(
                std::ceil(static_cast<double>(index_) * steps_per_row_ - 1e-6));
        }
        next_ = std::max(next_ + 1, n);
    }

  private:
    double steps_per_row_;
    std::int64_t index_ = 0;
    std::int64_t next_;
};

// What every run records besides the plant: rows, plot trace and zoom.
class Recorder {
  public:
    Recorder(const TimeGrid& grid, std::int64_t last, const RunOptions& options,
             std::int64_t zoom_first, std::int64_t zoom_count)
        : output_(options.output), rows_(grid, options.output != nullptr) {
        if (options.record_plot) {
            trace_stride_ = std::max<std::int64_t>(1, (last + max_trace_points) / max_trace_points);
            next_trace_ = 0;
            plot_.trace.reserve(static_cast<std::size_t>(last / trace_stride_ + 1));
            zoom_first_ = zoom_first;
            zoom_count_ = static_cast<std::uint64_t>(zoom_count);
            plot_.zoom.reserve(static_cast<std::size_t>(zoom_count));
        }
    }

    void record(std::int64_t n, double t, const double* in, const double* out, double bridge) {
        if (n == rows_.next()) {
            const double row[12] = {t,      in[0],  in[1],  in[2],  in[3],  in[4],
                                    out[0], out[1], out[2], out[3], out[4], out[5]};
            output_->write_row(row);
            rows_.advance();
        }
        if (n == next_trace_) {
            plot_.trace.push_back(
                TracePoint{t, in[1], in[4], in[2], out[1] * block_current_base, out[0]});
            next_trace_ += trace_stride_;
        }
        if (static_cast<std::uint64_t>(n - zoom_first_) < zoom_count_) {
            plot_.zoom.push_back(ZoomPoint{t, out[0], out[4], out[5], bridge});
        }
    }

    PlotData take_plot() { return std::move(plot_); }

  private:
    CsvWriter* output_;
    RowSchedule rows_;
    std::int64_t next_trace_ = never;
    std::int64_t trace_stride_ = 1;
    std::int64_t zoom_first_ = 0;
    std::uint64_t zoom_count_ = 0;
    PlotData plot_;
};

// Two carrier periods, or the whole run if shorter.
std::int64_t zoom_length(double step, std::int64_t last) {
    const std::int64_t peak = carrier_peak_steps(step);
    const std::int64_t length = peak >= 1 ? 4 * peak : 200;
    return std::min(length, last + 1);
}

// The loop itself, shared by both plants. Plant::feed(n, t, in) writes the
// five inputs for step n, Plant::respond(out) takes the block's outputs and
// returns the bridge voltage over Vdc for the record (NaN open loop), and
// Plant::advance() moves the plant to the next step.
template <class Plant>
RunReport run_steps(const TimeGrid& grid, invctl_simuser_fn simuser, const RunOptions& options,
                    Plant& plant, Recorder& recorder) {
    RunReport report;
    const std::int64_t last = last_step(grid);
    const double dt = grid.step;
    double in[INVCTL_NUM_INPUTS] = {};
    double out[INVCTL_NUM_OUTPUTS] = {};
    std::int64_t n = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    while (n <= last) {
        const std::int64_t chunk_end = std::min(last + 1, n + chunk_steps);
        for (; n < chunk_end; ++n) {
            const double t = time_of(grid, n);
            plant.feed(n, t, in);
            simuser(t, dt, in, out);
            const double bridge = plant.respond(n, out);
            recorder.record(n, t, in, out, bridge);
            plant.advance();
        }
        report.steps = n;
        if (options.between_chunks && !options.between_chunks(n, last + 1)) {
            report.loop_seconds = elapsed();
            return report;
        }
    }
    report.loop_seconds = elapsed();
    report.completed = true;
    return report;
}

class ClosedLoopPlant {
  public:
    ClosedLoopPlant(const CircuitSetup& c, const TimeGrid& grid, std::int64_t last,
                    const RunOptions& options)
        : frequency_(c.frequency),
          amplitude_(c.amplitude),
          switched_(c.model == BridgeModel::switched),
          vdc_(c.vdc) {
        const std::int64_t peak = carrier_peak_steps(grid.step);
        inverse_peak_ = peak >= 1 ? 1.0 / static_cast<double>(peak) : 0.0;

        // One discretisation per distinct load, all computed before the loop.
        const auto filter_for = [&](double resistance) {
            for (std::size_t i = 0; i < resistances_.size(); ++i) {
                if (resistances_[i] == resistance) return i;
            }
            resistances_.push_back(resistance);
            filters_.push_back(
                discretise_lc_filter(c.inductance, c.capacitance, resistance, grid.step));
            return filters_.size() - 1;
        };
        filter_ = filter_for(c.resistance);
        for (const TimedValue& s : c.load_steps) {
            events_.push_back(
                {first_step_at(grid, s.time, last), s.time, false, s.value, filter_for(s.value)});
        }
        for (const TimedValue& s : c.vdc_steps) {
            events_.push_back({first_step_at(grid, s.time, last), s.time, true, s.value, 0});
        }
        // In time order; of two at the same time, the one given later wins.
        std::stable_sort(events_.begin(), events_.end(),
                         [](const Event& a, const Event& b) { return a.time < b.time; });
        next_event_step_ = events_.empty() ? never : events_.front().step;

        const std::int64_t window =
            std::llround(options.figure_periods / (c.frequency * grid.step));
        if (window >= 1 && window <= last + 1) {
            window_stride_ =
                std::max<std::int64_t>(1, (window + max_window_samples - 1) / max_window_samples);
            const std::int64_t samples = window / window_stride_;
            window_first_ = last + 1 - samples * window_stride_;
            next_window_step_ = window_first_;
            for (auto* v : {&window_vref_, &window_vc_, &window_iL_}) {
                v->reserve(static_cast<std::size_t>(samples));
            }
        }
    }

    void feed(std::int64_t n, double t, double* in) {
        if (n == next_event_step_) apply_events(n);
        in[0] = frequency_;
        in[1] = amplitude_ * sin_of_cycles(frequency_ * t);
        in[2] = x_.iL;
        in[3] = vdc_;
        in[4] = x_.vc;
        if (n == next_window_step_) {
            window_vref_.push_back(in[1]);
            window_vc_.push_back(x_.vc);
            window_iL_.push_back(x_.iL);
            next_window_step_ += window_stride_;
        }
    }

    // The carrier runs from -1 at the counter's valley to +1 at its peak. The
    // comparison uses its value halfway between this call's counter and the
    // previous one's, so that pulses are symmetric about the sampling
    // instants and a zero modulation gives a bridge voltage of zero mean.
    double respond(std::int64_t, const double* out) {
        const double carrier = (out[4] + previous_counter_) * inverse_peak_ - 1.0;
        previous_counter_ = out[4];
        if (switched_) {
            v_bridge_ = out[0] > carrier ? vdc_ : -vdc_;
            return v_bridge_ > 0.0 ? 1.0 : -1.0;
        }
        v_bridge_ = out[0] * vdc_;
        return out[0];
    }

    void advance() { x_ = simhost::advance(filters_[filter_], x_, v_bridge_); }

    std::optional<ClosedLoopFigures> figures(const TimeGrid& grid) const {
        if (window_vc_.empty()) return std::nullopt;
        return compute_figures(window_vref_, window_vc_, window_iL_,
                               SampleTimes{grid.start, grid.step, window_first_, window_stride_},
                               frequency_);
    }

  private:
    struct Event {
        std::int64_t step;
        double time;
        bool is_vdc;
        double value;
        std::size_t filter;
    };

    void apply_events(std::int64_t n) {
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

    double frequency_;
    double amplitude_;
    bool switched_;
    double vdc_;
    double inverse_peak_ = 0.0;
    double previous_counter_ = 0.0;  // a freshly loaded block's counter
    double v_bridge_ = 0.0;
    FilterState x_{};
    std::vector<double> resistances_;
    std::vector<DiscreteFilter> filters_;
    std::size_t filter_ = 0;
    std::vector<Event> events_;
    std::size_t event_index_ = 0;
    std::int64_t next_event_step_ = never;
    std::int64_t window_first_ = 0;
    std::int64_t window_stride_ = 1;
    std::int64_t next_window_step_ = never;
    std::vector<double> window_vref_, window_vc_, window_iL_;
};

// A row applies from the first step whose time is at or after the row's, a
// step within a millionth of a step of it counting as on it: a file written
// by another tool at 5e-6 s takes effect at step 5 of 1 us, although 5 * 1e-6
// is a little less than 5e-6.
class ReplayPlant {
  public:
    ReplayPlant(std::span<const InputRow> rows, double step)
        : rows_(rows), tolerance_(1e-6 * step) {}

    void feed(std::int64_t, double t, double* in) {
        while (next_ < rows_.size() && rows_[next_].time - tolerance_ <= t) ++next_;
        const InputRow& r = rows_[next_ - 1];
        in[0] = r.fr;
        in[1] = r.vref;
        in[2] = r.iL;
        in[3] = r.vdc;
        in[4] = r.vc;
    }
    double respond(std::int64_t, const double*) { return std::nan(""); }
    void advance() {}

  private:
    std::span<const InputRow> rows_;
    double tolerance_;
    std::size_t next_ = 0;
};

}  // namespace

std::int64_t carrier_peak_steps(double step) {
    const double steps_per_period = std::trunc(carrier_period / step);
    if (!(steps_per_period < 2147483648.0)) return 0;  // the block's Ncont would not fit
    return static_cast<std::int64_t>(steps_per_period) / 2;
}

std::optional<std::string> check_time_grid(const TimeGrid& g) {
    if (!positive_finite(g.step)) {
        return "--step-size must be a positive number of seconds, not " + text(g.step);
    }
    if (!std::isfinite(g.start)) return "--start-time must be finite, not " + text(g.start);
    if (!std::isfinite(g.stop)) return "--stop-time must be finite, not " + text(g.stop);
    if (g.stop < g.start) {
        return "--stop-time " + text(g.stop) + " is before --start-time " + text(g.start);
    }
    if (!(g.output_interval >= 0.0) || !std::isfinite(g.output_interval)) {
        return "--output-interval must be 0 (every step) or a positive number of seconds, not " +
               text(g.output_interval);
    }
    if ((g.stop - g.start) / g.step > max_steps) {
        return "--step-size " + text(g.step) + " makes " + text((g.stop - g.start) / g.step) +
               " steps; at most 1e12 are allowed";
    }
    return std::nullopt;
}

std::optional<std::string> check_circuit(const CircuitSetup& c, const TimeGrid& grid) {
    const auto must_be_positive = [](const char* flag, double v) -> std::optional<std::string> {
        if (positive_finite(v)) return std::nullopt;
        return std::string(flag) + " must be positive and finite, not " + text(v);
    };
    if (auto e = must_be_positive("--vdc", c.vdc)) return e;
    if (auto e = must_be_positive("--inductance", c.inductance)) return e;
    if (auto e = must_be_positive("--capacitance", c.capacitance)) return e;
    if (auto e = must_be_positive("--frequency", c.frequency)) return e;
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
    if (c.model == BridgeModel::switched && carrier_peak_steps(grid.step) < 1) {
        return "--model switched needs --step-size of at most 5e-05 s, so that the block's "
               "carrier has at least two steps per period; got " +
               text(grid.step);
    }
    return std::nullopt;
}

std::int64_t last_step(const TimeGrid& g) {
    const double q = (g.stop - g.start) / g.step;
    const double nearest = std::round(q);
    const double n = std::fabs(q - nearest) <= 1e-9 * std::fmax(1.0, q) ? nearest : std::floor(q);
    return static_cast<std::int64_t>(n);
}

RunReport run_closed_loop(const CircuitSetup& circuit, const TimeGrid& grid,
                          invctl_simuser_fn simuser, const RunOptions& options) {
    const std::int64_t last = last_step(grid);
    ClosedLoopPlant plant(circuit, grid, last, options);

    // The zoom: two carrier periods centred on the last crest of the
    // reference that leaves room for them, where the modulation is largest.
    const std::int64_t zoom = zoom_length(grid.step, last);
    std::int64_t zoom_first = last + 1 - zoom;
    const double half = static_cast<double>(zoom / 2) * grid.step;
    const double latest_centre = time_of(grid, last) - half;
    const double crest =
        (std::floor(latest_centre * circuit.frequency - 0.25) + 0.25) / circuit.frequency;
    if (crest - half >= grid.start) {
        const std::int64_t centre = std::llround((crest - grid.start) / grid.step);
        zoom_first = std::clamp<std::int64_t>(centre - zoom / 2, 0, last + 1 - zoom);
    }

    Recorder recorder(grid, last, options, zoom_first, zoom);
    RunReport report = run_steps(grid, simuser, options, plant, recorder);
    if (report.completed) report.figures = plant.figures(grid);
    report.plot = recorder.take_plot();
    report.plot.carrier_peak = static_cast<double>(carrier_peak_steps(grid.step));
    report.plot.closed_loop = true;
    return report;
}

RunReport replay_inputs(std::span<const InputRow> rows, const TimeGrid& grid,
                        invctl_simuser_fn simuser, const RunOptions& options) {
    const std::int64_t last = last_step(grid);
    ReplayPlant plant(rows, grid.step);
    const std::int64_t zoom = zoom_length(grid.step, last);
    Recorder recorder(grid, last, options, last + 1 - zoom, zoom);
    RunReport report = run_steps(grid, simuser, options, plant, recorder);
    report.plot = recorder.take_plot();
    report.plot.carrier_peak = static_cast<double>(carrier_peak_steps(grid.step));
    report.plot.closed_loop = false;
    return report;
}

}  // namespace simhost
