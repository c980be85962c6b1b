// What a run reports step by step, to observers the caller chooses: the
// output rows, the plot's trace and zoom, the figures' window. Each sees every
// step once, in order, after the block's call, as a StepView; none changes the
// run.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "controller/parameters.h"
#include "controller/signals.h"
#include "engine/figures.h"
#include "engine/plot_data.h"
#include "engine/signal_positions.h"
#include "engine/time_grid.h"
#include "invctl.h"

namespace simhost {

// One step as observers see it: the inputs as fed, the block's outputs of
// this call, and the bridge voltage over Vdc (NaN open loop).
struct StepView {
    std::int64_t n;
    double t;
    const double* in;   // 5
    const double* out;  // 6
    double bridge;
};

// The columns of an output row: the time, the five inputs as fed, then the
// six outputs, named as controller/signals.h names them.
inline constexpr auto output_header = [] {
    std::array<std::string_view, 1 + INVCTL_NUM_INPUTS + INVCTL_NUM_OUTPUTS> header{"time"};
    std::size_t k = 1;
    for (const invctl::Signal& s : invctl::input_signals) header[k++] = s.column;
    for (const invctl::Signal& s : invctl::output_signals) header[k++] = s.column;
    return header;
}();
inline constexpr std::size_t output_columns = std::size(output_header);

// The steps at which rows are written: 0, then the first step at or after
// each multiple of the interval. A step within a millionth of a step of the
// multiple counts as on it, so an interval that is a whole number of steps
// is never thrown off by rounding. An interval longer than the run gives the
// row of step 0 only.
class RowSchedule {
  public:
    RowSchedule(const TimeGrid& grid, std::int64_t last)
        : steps_per_row_(grid.output_interval / grid.step), last_(last) {}
    std::int64_t next() const { return next_; }
    void advance() {
        ++index_;
        double n = static_cast<double>(index_);
        if (steps_per_row_ > 0.0)
            n = std::ceil(static_cast<double>(index_) * steps_per_row_ - 1e-6);
        // Compared as doubles: beyond the last step the product may not fit
        // an integer.
        next_ = n > static_cast<double>(last_) ? never
                                               : std::max(next_ + 1, static_cast<std::int64_t>(n));
    }

  private:
    double steps_per_row_;
    std::int64_t last_;
    std::int64_t index_ = 0;
    std::int64_t next_ = 0;
};

// Hands every scheduled step's row to a sink, anything with
// write_row(std::span<const double>) (simhost's CSV writer), in the columns
// of output_header; a sink with write_row(row, bridge) gets the row's
// bridge voltage over Vdc too (StepView's). The sink is called through a
// pointer, once per row: the steps between rows cost one comparison.
class RowObserver {
  public:
    template <class Sink>
    RowObserver(const TimeGrid& grid, Sink& sink)
        : sink_(&sink),
          write_([](void* to, std::span<const double> row, double bridge) {
              Sink& s = *static_cast<Sink*>(to);
              if constexpr (requires { s.write_row(row, bridge); }) {
                  s.write_row(row, bridge);
              } else {
                  s.write_row(row);
              }
          }),
          rows_(grid, last_step(grid)) {}

    void observe(const StepView& s) {
        if (s.n != rows_.next()) return;
        double row[output_columns];
        row[0] = s.t;
        std::copy_n(s.in, INVCTL_NUM_INPUTS, row + 1);
        std::copy_n(s.out, INVCTL_NUM_OUTPUTS, row + 1 + INVCTL_NUM_INPUTS);
        write_(sink_, std::span<const double>(row), s.bridge);
        rows_.advance();
    }

  private:
    void* sink_;
    void (*write_)(void*, std::span<const double>, double);
    RowSchedule rows_;
};

// Collects what --plot draws: the trace of the whole run, thinned to at most
// max_trace_points, and the zoom, two periods of the carrier of a block
// running with `controller`, at every step; or, for the HTML page, every
// step.
class PlotRecorder {
  public:
    // Every step, for the HTML page; the trace and the zoom stay empty.
    static PlotRecorder every_step(const TimeGrid& grid, bool closed_loop,
                                   const invctl::RuntimeParameters& controller);
    // Closed loop: the zoom is centred on the last crest of the reference
    // that leaves room for it, where the modulation is largest.
    static PlotRecorder closed_loop(const TimeGrid& grid, double frequency,
                                    const invctl::RuntimeParameters& controller);
    // Open loop: the zoom is the last two carrier periods.
    static PlotRecorder open_loop(const TimeGrid& grid,
                                  const invctl::RuntimeParameters& controller);

    void observe(const StepView& s) {
        if (s.n == next_trace_) {
            plot_.trace.push_back(TracePoint{
                s.t, s.in[inputs::vref], s.in[inputs::vc], s.in[inputs::iL],
                s.out[outputs::ui] * INVCTL_CURRENT_BASE, s.out[outputs::uk], s.in[inputs::vdc]});
            next_trace_ += trace_stride_;
        }
        if (static_cast<std::uint64_t>(s.n - zoom_first_) < zoom_count_) {
            plot_.zoom.push_back(ZoomPoint{s.t, s.out[outputs::uk], s.out[outputs::counter],
                                           s.out[outputs::marker], s.bridge});
        }
        if (every_step_) {
            EveryStep& e = plot_.every_step;
            e.fr.push_back(s.in[inputs::fr]);
            e.vref.push_back(s.in[inputs::vref]);
            e.vc.push_back(s.in[inputs::vc]);
            e.iL.push_back(s.in[inputs::iL]);
            e.vdc.push_back(s.in[inputs::vdc]);
            e.uk.push_back(s.out[outputs::uk]);
            e.ui.push_back(s.out[outputs::ui]);
            e.rd.push_back(s.out[outputs::rd]);
            e.e.push_back(s.out[outputs::e]);
            e.counter.push_back(s.out[outputs::counter]);
            e.marker.push_back(s.out[outputs::marker]);
            if (plot_.closed_loop) e.bridge.push_back(s.bridge);
        }
    }

    PlotData take() { return std::move(plot_); }

  private:
    PlotRecorder(const TimeGrid& grid, std::int64_t zoom_first, std::int64_t zoom_count,
                 bool closed_loop, std::int64_t carrier_peak);

    std::int64_t next_trace_ = 0;
    std::int64_t trace_stride_ = 1;
    std::int64_t zoom_first_ = 0;
    std::uint64_t zoom_count_ = 0;
    bool every_step_ = false;
    PlotData plot_;
};

// A run's state beyond this many times the block's bases (311 V for vc,
// 20 A for iL) has run away: no inverter the block controls gets there.
inline constexpr double runaway_per_unit = 1e6;

// Where a run diverged: the first step at which vc or iL is not finite or
// has run away.
struct Divergence {
    std::int64_t step = 0;
    double time = 0.0;        // s
    const char* signal = "";  // "vc" or "iL"
    double value = 0.0;
};

// "diverged at t = 0.0123 s (step 12300): iL is nan" or "...: vc ran away,
// beyond 3.11e8 V".
std::string describe(const Divergence& d);

// When the soft-started reference reaches its amplitude: the block ramps it
// up over its Tiempo reference periods from t = 0.
inline double soft_start_end(const invctl::RuntimeParameters& controller, double frequency) {
    return controller.Tiempo / frequency;
}

// Where a completed closed-loop run's figures stand: the figures, or why
// there are none (it diverged, or it is shorter than the window), and the
// soft start's end, which the figures' window should not overlap.
struct FigureReport {
    std::optional<ClosedLoopFigures> figures;
    std::optional<Divergence> divergence;
    double soft_start_end = 0.0;  // s

    // Whether there are figures and their window begins before the soft
    // start ends: they are then not the steady state's.
    bool window_overlaps_soft_start() const {
        return figures && figures->window_start < soft_start_end;
    }
};

// The samples the closed-loop figures are computed from: vref, vc and iL
// over the last `periods` reference periods of the run (every k-th step when
// that is more than 2^21 steps). No figures when the run is shorter, or
// when it diverged: every step's vc and iL are watched for that.
class FigureWindow {
  public:
    FigureWindow(const TimeGrid& grid, double frequency, int periods);

    // The samples a window over `grid` takes (0 when the run is shorter than
    // the window): the figures' Fourier sums run over each of them.
    static std::size_t samples(const TimeGrid& grid, double frequency, int periods);

    void observe(const StepView& s) {
        if (!(std::fabs(s.in[inputs::vc]) <= vc_limit && std::fabs(s.in[inputs::iL]) <= iL_limit) &&
            !divergence_) {
            note_divergence(s);
        }
        if (s.n != next_) return;
        vref_.push_back(s.in[inputs::vref]);
        vc_.push_back(s.in[inputs::vc]);
        iL_.push_back(s.in[inputs::iL]);
        next_ += stride_;
    }

    // After a completed run; nullopt when the run was shorter than the window
    // or stopped before it, or diverged.
    std::optional<ClosedLoopFigures> figures() const;
    const std::optional<Divergence>& divergence() const { return divergence_; }
    // Both, with the soft start of a block with these parameters.
    FigureReport report(const invctl::RuntimeParameters& controller) const {
        return FigureReport{figures(), divergence_, soft_start_end(controller, frequency_)};
    }

    static constexpr double vc_limit = runaway_per_unit * INVCTL_VOLTAGE_BASE;
    static constexpr double iL_limit = runaway_per_unit * INVCTL_CURRENT_BASE;

  private:
    void note_divergence(const StepView& s);

    std::optional<Divergence> divergence_;
    TimeGrid grid_;
    double frequency_;
    std::int64_t first_ = 0;
    std::int64_t stride_ = 1;
    std::int64_t next_ = never;
    std::size_t samples_ = 0;
    std::vector<double> vref_, vc_, iL_;
};

inline constexpr int default_figure_periods = 5;

// Whether a run on `grid` is long enough for FigureWindow's `periods`: a
// completed run that does not diverge then has figures.
bool long_enough_for_figures(const TimeGrid& grid, double frequency, int periods);

}  // namespace simhost
