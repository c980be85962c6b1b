#include "files/design_page.h"

#include <cmath>
#include <string_view>

#include "base/number_text.h"
#include "engine/circuit_quantities.h"
#include "files/scope_page.h"

namespace simhost {
namespace embedded {
// Generated at build time (cmake/EmbedText.cmake) from host/design/ and, with
// INVCTL_DESIGN_PAGE, the module the build made of it.
extern const std::string_view design_js, design_css, design_module_js;
#if SIMHOST_DESIGN_PAGE
extern const std::string_view design_wasm;
#endif
}  // namespace embedded

namespace {

// A setting as the page reads it: a JSON number, or for a value JSON lacks
// the text simhost's flags take for it ("inf", "-inf", "nan"), as a string.
std::string setting_value(double v) {
    if (std::isfinite(v)) return json_number(v);
    return json_string(shortest_text(v));
}

std::string timed_values(const std::vector<TimedValue>& steps) {
    std::string s = "[";
    for (const TimedValue& step : steps) {
        if (s.size() > 1) s += ',';
        s += concatenated({"[", setting_value(step.time), ",", setting_value(step.value), "]"});
    }
    return s + "]";
}

// The flags' values the page starts from, each under its flag's name.
std::string start_data(const DesignStart& start) {
    std::string settings = "{";
    for (const GridQuantity& q : grid_quantities) {
        json_field(settings, q.name, setting_value(start.grid.*q.member));
    }
    for (const CircuitQuantity& q : circuit_quantities) {
        json_field(settings, q.name, setting_value(start.circuit.*q.member));
    }
    json_field(settings, "model",
               start.circuit.model == BridgeModel::average ? "\"average\"" : "\"switched\"");
    for (const CircuitStep& s : circuit_steps) {
        json_field(settings, s.name, timed_values(start.circuit.*s.member));
    }
    std::string parameters = "{";
    for (const invctl::Parameter& p : invctl::parameter_table) {
        json_field(parameters, p.name, setting_value(start.controller.*p.member));
    }
    std::string d = "{";
    json_field(d, "kind", "\"design\"");
    json_field(d, "version", json_string(start.version));
    json_field(d, "settings", settings + "}");
    json_field(d, "parameters", parameters + "}");
    json_field(d, "library", start.fmu ? json_string(*start.fmu) : "null");
    json_field(d, "outputFile", json_string(start.output_file));
    return d + "}";
}

}  // namespace

Reason design_page_missing() {
#if SIMHOST_DESIGN_PAGE
    return std::nullopt;
#else
    return "this simhost was built without the design page's module (INVCTL_DESIGN_PAGE=OFF)";
#endif
}

std::string design_page(const DesignStart& start) {
    std::string module;
#if SIMHOST_DESIGN_PAGE
    module =
        concatenated({"<script type=\"application/octet-stream\" id=\"simhost-design-module\">",
                      base64(embedded::design_wasm), "</script>\n"});
#endif
    const std::string code = concatenated({embedded::design_module_js, "\n", embedded::design_js});
    PageExtras extras;
    extras.runs_webassembly = true;
    extras.style = embedded::design_css;
    extras.main_id = "design";
    extras.data_id = "simhost-design";
    extras.data = module;
    extras.module_code = code;
    return html_page("simhost design page", start_data(start), extras);
}

}  // namespace simhost
