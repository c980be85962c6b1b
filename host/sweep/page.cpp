#include "sweep/page.h"

#include <vector>

#include "base/number_text.h"
#include "base/text_fields.h"
#include "files/scope_page.h"
#include "sweep/plot_script.h"
#include "sweep/table.h"

namespace simhost {
namespace {

// The texts of JSON values as one JSON array.
std::string json_array(const std::vector<std::string>& values) {
    return concatenated({"[", joined(values, ","), "]"});
}

// What the page says about a point besides its values: the table's why
// column, as the point's one flag (none where it is empty).
std::string point_flags(const SweepRequest& request, const PointResult& r) {
    const std::string why = why_figures_fall_short(request, r);
    return json_array(why.empty() ? std::vector<std::string>{}
                                  : std::vector<std::string>{json_string(why)});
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
    std::vector<std::string> axes;
    for (const SweepAxis& a : request.sweep.axes()) {
        axes.push_back(concatenated({"{\"name\":", json_string(a.name),
                                     ",\"label\":", json_string(axis_label(a.name)),
                                     ",\"log\":", a.log && a.from > 0.0 ? "true" : "false", "}"}));
    }
    json_field(d, "axes", json_array(axes));
    // Each figure's panel; on heat maps only those the figure table puts
    // there, each in the PNG's palette or, where its values are closer than
    // it resolves, in one colour with the PNG's note.
    std::vector<std::string> panels;
    for (const SweepFigure& p : sweep_figures) {
        std::string panel =
            concatenated({"{\"title\":", json_string(p.title), ",\"unit\":", json_string(p.unit),
                          ",\"heatMap\":", p.on_heat_maps ? "true" : "false"});
        if (*picture == SweepPicture::heat_maps && p.on_heat_maps) {
            if (const auto flat = flat_heat_map_note(p, outcome)) {
                panel += ",\"flat\":" + json_string(joined(*flat, "\n"));
            }
        }
        panels.push_back(panel + "}");
    }
    json_field(d, "panels", json_array(panels));
    std::vector<std::string> palette;
    for (const char* colour : heat_map_palette) palette.push_back(json_string(colour));
    json_field(d, "palette", json_array(palette));
    json_field(d, "flatColour", json_string(heat_map_flat_colour));
    std::vector<std::string> columns;
    // The table's columns but its last, the why column: a point's flags say it.
    for (const std::string& h : sweep_table_header(request)) {
        if (h != sweep_why_column) columns.push_back(json_string(h));
    }
    json_field(d, "columns", json_array(columns));
    // Each point: its row of the table as text ("nan" included), and its
    // flags.
    std::vector<std::string> points;
    for (std::size_t k = 0; k < outcome.results.size(); ++k) {
        std::vector<std::string> row;
        for (const double v : sweep_row_values(request, outcome, k)) {
            row.push_back(json_string(shortest_text(v)));
        }
        points.push_back(concatenated({"{\"row\":", json_array(row), ",\"flags\":",
                                       point_flags(request, outcome.results[k]), "}"}));
    }
    json_field(d, "points", json_array(points));
    if (*picture == SweepPicture::bode) {
        const BodeCurves curves = bode_curves(request, outcome);
        const auto curve = [](const std::vector<BodePoint>& c) {
            std::vector<std::string> rows;
            for (const BodePoint& p : c) {
                rows.push_back(
                    concatenated({"[", json_number(p.frequency), ",", json_number(p.gain_db), ",",
                                  json_number(p.phase_deg), "]"}));
            }
            return json_array(rows);
        };
        json_field(d, "simulated", curve(curves.simulated));
        json_field(d, "prediction", curve(curves.prediction));
    }
    return html_page(subtitle, d + "}");
}

}  // namespace simhost
