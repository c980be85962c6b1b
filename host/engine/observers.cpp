/*
 * Chooses which steps of a run are kept for plotting and for the figures of merit, and turns the
 * kept samples or a divergence into a result. The factories and constructors work out strides,
 * first steps and buffer sizes from the time grid before the run. The inline observe methods in
 * the header then only compare step numbers and append. After the run, figures() hands the samples
 * to compute_figures, unless a divergence was noted or the window was not filled.
 */
#include "engine/observers.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "base/number_text.h"
#include "controller/scheduler.h"

namespace simhost {
namespace {

// Figures over more samples than this use every k-th step instead.
constexpr std::int64_t max_window_samples = std::int64_t{1} << 21;

// Two carrier periods of a carrier of `peak` steps, or the whole run if
// shorter.
std::int64_t zoom_length(std::int64_t peak, std::int64_t last) {
    // The counter takes `peak` steps up and as many down, so a period is 2 * peak steps; a peak
    // below 1 falls back to 200 steps.
    const std::int64_t length = peak >= 1 ? 4 * peak : 200;
    return std::min(length, last + 1);
}

}  // namespace

PlotRecorder::PlotRecorder(const TimeGrid& grid, std::int64_t zoom_first, std::int64_t zoom_count,
                           bool closed_loop, std::int64_t carrier_peak) {
    const std::int64_t last = last_step(grid);
    // Rounds up so that the trace stays within max_trace_points: with a limit of 1000, 1000 steps
    // give stride 1, and 1001 steps give stride 2 and 501 points.
    trace_stride_ = std::max<std::int64_t>(1, (last + max_trace_points) / max_trace_points);
    plot_.trace.reserve(static_cast<std::size_t>(last / trace_stride_ + 1));
    zoom_first_ = zoom_first;
    // Unsigned so that observe needs one comparison: a step before zoom_first_ wraps to a huge
    // value and fails it.
    zoom_count_ = static_cast<std::uint64_t>(zoom_count);
    plot_.zoom.reserve(static_cast<std::size_t>(zoom_count));
    plot_.carrier_peak = static_cast<double>(carrier_peak);
    plot_.closed_loop = closed_loop;
}

PlotRecorder PlotRecorder::closed_loop(const TimeGrid& grid, double frequency,
                                       const invctl::RuntimeParameters& controller) {
    const std::int64_t last = last_step(grid);
    const std::int64_t peak = invctl::carrier_peak_steps(controller, grid.step);
    const std::int64_t zoom = zoom_length(peak, last);
    std::int64_t zoom_first = last + 1 - zoom;
    const double half = static_cast<double>(zoom / 2) * grid.step;
    const double latest_centre = time_of(grid, last) - half;
    // Crests of a sine starting at t = 0 lie a quarter period into each cycle. At 50 Hz with a
    // latest centre of 0.0982 s, floor(4.91 - 0.25) + 0.25 = 4.25 periods, or 0.085 s.
    const double crest = (std::floor(latest_centre * frequency - 0.25) + 0.25) / frequency;
    // If the zoom around that crest would begin before the grid does, it stays at the end of the
    // run.
    if (crest - half >= grid.start) {
        const std::int64_t centre = std::llround((crest - grid.start) / grid.step);
        // Rounding the centre to a step could push the zoom past either end, hence the clamp.
        zoom_first = std::clamp<std::int64_t>(centre - zoom / 2, 0, last + 1 - zoom);
    }
    return PlotRecorder(grid, zoom_first, zoom, true, peak);
}

PlotRecorder PlotRecorder::open_loop(const TimeGrid& grid,
                                     const invctl::RuntimeParameters& controller) {
    const std::int64_t last = last_step(grid);
    const std::int64_t peak = invctl::carrier_peak_steps(controller, grid.step);
    const std::int64_t zoom = zoom_length(peak, last);
    return PlotRecorder(grid, last + 1 - zoom, zoom, false, peak);
}

namespace {

// The window's steps and the stride its samples are taken at, or nullopt
// when the run is shorter than the window.
std::optional<std::pair<std::int64_t, std::int64_t>> window_and_stride(const TimeGrid& grid,
                                                                       double frequency,
                                                                       int periods) {
    const std::int64_t window = std::llround(periods / (frequency * grid.step));
    if (window < 1 || window > last_step(grid) + 1) return std::nullopt;
    // The stride rounds up to respect the sample limit: 3,000,000 steps give stride 2 and
    // 1,500,000 samples.
    return std::pair{
        window, std::max<std::int64_t>(1, (window + max_window_samples - 1) / max_window_samples)};
}

}  // namespace

bool long_enough_for_figures(const TimeGrid& grid, double frequency, int periods) {
    return window_and_stride(grid, frequency, periods).has_value();
}

PlotRecorder PlotRecorder::every_step(const TimeGrid& grid, bool closed_loop,
                                      const invctl::RuntimeParameters& controller) {
    // A zoom count of 0 makes observe's zoom test fail at every step.
    PlotRecorder r(grid, 0, 0, closed_loop, invctl::carrier_peak_steps(controller, grid.step));
    r.next_trace_ = never;
    r.plot_.trace = std::vector<TracePoint>();  // the constructor reserved it
    r.every_step_ = true;
    EveryStep& e = r.plot_.every_step;
    e.start = grid.start;
    e.step = grid.step;
    const auto steps = static_cast<std::size_t>(last_step(grid) + 1);
    for (auto* v :
         {&e.fr, &e.vref, &e.vc, &e.iL, &e.vdc, &e.uk, &e.ui, &e.rd, &e.e, &e.counter, &e.marker}) {
        v->reserve(steps);
    }
    if (closed_loop) e.bridge.reserve(steps);
    return r;
}

std::size_t FigureWindow::samples(const TimeGrid& grid, double frequency, int periods) {
    const auto w = window_and_stride(grid, frequency, periods);
    return w ? static_cast<std::size_t>(w->first / w->second) : 0;
}

FigureWindow::FigureWindow(const TimeGrid& grid, double frequency, int periods)
    : grid_(grid), frequency_(frequency) {
    // For a run shorter than the window next_ stays at `never`, so nothing is sampled, though
    // observe still watches for divergence.
    if (const auto w = window_and_stride(grid, frequency, periods)) {
        stride_ = w->second;
        samples_ = static_cast<std::size_t>(w->first / w->second);
        // Counted back from the end of the run, so steps left over by the stride's division are
        // dropped at the window's start.
        first_ = last_step(grid) + 1 - static_cast<std::int64_t>(samples_) * stride_;
        next_ = first_;
        for (auto* v : {&vref_, &vc_, &iL_}) v->reserve(samples_);
    }
}

void FigureWindow::note_divergence(const StepView& s) {
    // Written as a negated <= so that NaN counts as bad. When both signals are bad, vc is the one
    // reported.
    const bool vc_bad = !(std::fabs(s.in[inputs::vc]) <= vc_limit);
    divergence_ =
        Divergence{s.n, s.t, vc_bad ? "vc" : "iL", vc_bad ? s.in[inputs::vc] : s.in[inputs::iL]};
}

std::string describe(const Divergence& d) {
    const bool vc = std::string_view(d.signal) == "vc";
    std::string what = std::string(d.signal);
    if (std::isnan(d.value)) {
        what += " is nan";
    } else if (std::isinf(d.value)) {
        what += d.value > 0 ? " is inf" : " is -inf";
    } else {
        what += std::string(" ran away, beyond ") +
                message_number(vc ? FigureWindow::vc_limit : FigureWindow::iL_limit) +
                (vc ? " V" : " A");
    }
    return "diverged at t = " + time_text(d.time) + " s (step " + std::to_string(d.step) +
           "): " + what;
}

std::optional<ClosedLoopFigures> FigureWindow::figures() const {
    // The empty check catches a run shorter than the window, where samples_ is 0 too and the sizes
    // would match.
    if (divergence_ || vc_.empty() || vc_.size() != samples_) return std::nullopt;
    return compute_figures(vref_, vc_, iL_, SampleTimes{grid_.start, grid_.step, first_, stride_},
                           frequency_);
}

}  // namespace simhost
