#include "sweep/page.h"

#include "files/scope_page.h"
#include "sweep/plot_script.h"
#include "sweep/table.h"

namespace simhost {
namespace {

// The table's text of a double, as a JSON string ("nan" included).
std::string table_text(double v) { return json_string(shortest_text(v)); }

// What the page says about a point besides its values.
// The table's why column, as the point's one flag (none where it is empty).
std::string point_flags(const SweepRequest& request, const PointResult& r) {
    const std::string why = why_figures_fall_short(request, r);
    std::string flags = "[";
    if (!why.empty()) flags += json_string(why);
    flags += ']';
    return flags;
}

}  // namespace

std::optional<std::string> sweep_page(const SweepRequest& request, const SweepOutcome& outcome,
                                      std::string_view subtitle) {
    const std::optional<SweepPicture> picture = sweep_picture(request.sweep);
    if (!picture) return std::nullopt;
    std::string d = "{";
    json_field(d, "kind", "\"sweep\"");
    json_field(d, "picture",
               *picture == SweepPicture::bode      ? "\"bode\""
               : *picture == SweepPicture::figures ? "\"figures\""
                                                   : "\"heatMaps\"");
    json_field(d, "subtitle", json_string(subtitle));
    std::string axes = "[";
    for (const SweepAxis& a : request.sweep.axes()) {
        if (axes.size() > 1) axes += ',';
        axes += concatenated({"{\"name\":", json_string(a.name),
                              ",\"label\":", json_string(axis_label(a.name)),
                              ",\"log\":", a.log && a.from > 0.0 ? "true" : "false", "}"});
    }
    json_field(d, "axes", axes + "]");
    std::string panels = "[";
    for (const SweepFigure& p : sweep_figures) {
        if (panels.size() > 1) panels += ',';
        panels += concatenated(
            {"{\"title\":", json_string(p.title), ",\"unit\":", json_string(p.unit), "}"});
    }
    json_field(d, "panels", panels + "]");
    std::string header = "[";
    // The table's columns but its last, the why column: a point's flags say it.
    for (const std::string& h : sweep_table_header(request)) {
        if (h == sweep_why_column) continue;
        if (header.size() > 1) header += ',';
        header += json_string(h);
    }
    json_field(d, "columns", header + "]");
    // Each point: its row of the table as text, and its flags.
    std::string points = "[";
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        const std::vector<double> row = sweep_row_values(request, outcome, k);
        if (points.size() > 1) points += ',';
        points += "{\"row\":[";
        for (std::size_t j = 0; j < row.size(); ++j) {
            if (j > 0) points += ',';
            points += table_text(row[j]);
        }
        points += "],\"flags\":";
        points += point_flags(request, outcome.results[k]);
        points += '}';
    }
    json_field(d, "points", points + "]");
    if (*picture == SweepPicture::bode) {
        const BodeCurves curves = bode_curves(request, outcome);
        const auto curve = [](const std::vector<BodePoint>& c) {
            std::string s = "[";
            for (const BodePoint& p : c) {
                if (s.size() > 1) s += ',';
                s += concatenated({"[", json_number(p.frequency), ",", json_number(p.gain_db), ",",
                                   json_number(p.phase_deg), "]"});
            }
            return s + "]";
        };
        json_field(d, "simulated", curve(curves.simulated));
        json_field(d, "prediction", curve(curves.prediction));
    }
    return html_page(subtitle, d + "}");
}

}  // namespace simhost
