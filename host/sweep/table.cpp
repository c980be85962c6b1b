/*
 * Builds the sweep's table, and the labels, reasons and counts that go with it, from the point
 * results. write_sweep_table joins three parts: names from sweep_table_header, numbers from
 * sweep_row_values and the last cell from why_figures_fall_short. Names and numbers are produced
 * separately, so both must follow the same order and the same load-step condition, or cells would
 * land under the wrong column. A missing figure travels as nan among the numbers and as words in
 * the last cell.
 */
#include "sweep/table.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/number_text.h"
#include "base/text_fields.h"
#include "sweep/join.h"

namespace simhost {

ClosedLoopFigures figures_or_nan(const PointResult& r) {
    if (r.figures) return *r.figures;
    const double nan = std::nan("");
    ClosedLoopFigures f;
    f.amplitude_ratio = f.phase_lag_deg = f.vc_thd = f.vc_rms = f.peak_iL = nan;
    return f;
}

std::optional<std::string> why_no_figures(const SweepRequest& request, const PointResult& r) {
    // Divergence is tested before missing figures, so a diverged run is not reported as too short.
    if (r.divergence) return describe(*r.divergence);
    if (!r.figures) {
        return "the run is shorter than " + std::to_string(request.figure_periods) +
               " reference periods";
    }
    return std::nullopt;
}

bool below_resolution(const SweepFigure& figure, double lowest, double highest) {
    const double size = std::max(std::fabs(lowest), std::fabs(highest));
    // With a resolution of 1e-9 the relative term takes over above a size of 1000: near 5000 the
    // limit is 5e-9. Equal values count as below it, and a nan on either side makes the comparison
    // false.
    return highest - lowest <= std::max(figure.resolution, 1e-12 * size);
}

PointCounts count_points(const SweepOutcome& outcome) {
    PointCounts n;
    for (const PointResult& r : outcome.results) {
        // Each count is taken independently: a diverged point with a stable_loop departure adds
        // one to diverged, unstable and with_notes. Several such departures in one point still
        // count once.
        n.with_figures += r.figures ? 1 : 0;
        n.diverged += r.divergence ? 1 : 0;
        n.unstable +=
            std::any_of(r.departures.begin(), r.departures.end(),
                        [](const Departure& d) { return d.which == Assumption::stable_loop; })
                ? 1
                : 0;
        n.with_notes += !r.departures.empty() || r.window_overlaps_soft_start() ? 1 : 0;
    }
    return n;
}

std::string describe(const PointCounts& n) {
    return std::to_string(n.with_figures) + " with figures, " + std::to_string(n.diverged) +
           " diverged, " + std::to_string(n.unstable) + " unstable, " +
           std::to_string(n.with_notes) + " with notes";
}

std::string axis_label(std::string_view name) {
    const std::string_view unit = sweep_unit(name);
    return std::string(name) + (unit.empty() ? "" : ", " + std::string(unit));
}

std::vector<std::string> sweep_table_header(const SweepRequest& request) {
    std::vector<std::string> header;
    for (const SweepAxis& a : request.sweep.axes()) {
        std::string column = a.name;
        // The unit is joined by an underscore here, so what axis_label shows as "vdc, V" becomes
        // the column vdc_V.
        if (const std::string_view unit = sweep_unit(a.name); !unit.empty()) {
            column += '_';
            column += unit;
        }
        header.push_back(std::move(column));
    }
    for (const SweepFigure& f : sweep_figures) header.emplace_back(f.column);
    if (!request.circuit.load_steps.empty()) header.emplace_back(sweep_settling_column);
    header.emplace_back(sweep_why_column);
    return header;
}

std::string why_figures_fall_short(const SweepRequest& request, const PointResult& r) {
    std::vector<std::string> why;
    // Appends to the caller's list before joining, which puts the notes after the point's own
    // reasons.
    const auto with_notes = [&r](std::vector<std::string>& parts) {
        for (const Departure& d : r.departures) parts.push_back(d.note);
        return joined(parts, "; ");
    };
    // Must return here: r.figures is dereferenced below, and why_no_figures gives nullopt only
    // when it is set.
    if (std::optional<std::string> none = why_no_figures(request, r)) {
        why.push_back(std::move(*none));
        return with_notes(why);
    }
    const ClosedLoopFigures& f = *r.figures;
    // The columns a missing figure leaves empty, grouped by their cause.
    std::vector<std::pair<std::string, std::vector<std::string_view>>> gaps;  // cause, columns
    for (const SweepFigure& figure : sweep_figures) {
        const char* cause = why_not_a_number(f, figure.field);
        if (!cause) continue;
        // Compares the text of the causes, not their pointers. Two columns with the same cause
        // share one entry, such as "no amplitude_ratio, phase_lag_deg: " and the cause, and causes
        // keep the order in which they first appear.
        auto same =
            std::find_if(gaps.begin(), gaps.end(), [&](const auto& g) { return g.first == cause; });
        if (same == gaps.end()) {
            gaps.emplace_back(cause, std::vector{figure.column});
        } else {
            same->second.push_back(figure.column);
        }
    }
    for (const auto& [cause, columns] : gaps)
        why.push_back("no " + joined(columns, ", ") + ": " + cause);
    if (r.window_overlaps_soft_start()) {
        why.push_back("the figures' window from " + time_text(f.window_start) +
                      " s overlaps the soft start, which ends at " + time_text(r.soft_start_end) +
                      " s: not the steady state");
    }
    return with_notes(why);
}

std::vector<double> sweep_row_values(const SweepRequest& request, const SweepOutcome& outcome,
                                     std::size_t k) {
    const PointResult& r = outcome.results[k];
    std::vector<double> row = request.sweep.values(outcome.points[k]);
    const ClosedLoopFigures f = figures_or_nan(r);
    // field is a pointer to member, so the column order comes from sweep_figures alone. The scale
    // brings a value to the table's unit: a vc_thd of 0.03 becomes 3 percent, and nan stays nan.
    for (const SweepFigure& figure : sweep_figures) row.push_back(f.*figure.field * figure.scale);
    if (!request.circuit.load_steps.empty()) row.push_back(r.settling_time.value_or(std::nan("")));
    return row;
}

void write_sweep_table(CsvWriter& writer, const SweepRequest& request,
                       const SweepOutcome& outcome) {
    const std::vector<std::string> header = sweep_table_header(request);
    // A shard's table leads with each row's point, for --join.
    const std::string point_column = request.sharded ? shard_point_column(request) : "";
    // These are views into point_column and header, so both strings must stay alive until
    // write_header has returned.
    std::vector<std::string_view> names;
    if (request.sharded) names.emplace_back(point_column);
    names.insert(names.end(), header.begin(), header.end());
    writer.write_header(names);
    std::vector<std::string> fields;
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        fields.clear();
        // Writes the index in the whole grid, not the row number k, so that rows of different
        // shards can be told apart.
        if (request.sharded) fields.push_back(std::to_string(outcome.points[k]));
        for (double v : sweep_row_values(request, outcome, k)) fields.push_back(shortest_text(v));
        fields.push_back(why_figures_fall_short(request, outcome.results[k]));
        writer.write_fields(fields);
    }
}

}  // namespace simhost
