/*
 * Supplies the behaviour a mode gets when it overrides nothing, and turns the request's --set
 * pairs into the parameters a controller runs with.
 */
#include "cli/mode.h"

#include "engine/plot_data.h"

namespace simhost::cli {

invctl::RuntimeParameters controller_parameters(const Request& request) {
    invctl::RuntimeParameters p;
    // A name that matches no table entry is passed over, and when a name is given twice the later
    // value wins.
    for (const auto& [name, value] : request.parameters) {
        for (const invctl::Parameter& q : invctl::parameter_table) {
            if (name == q.name) p.*q.member = value;
        }
    }
    return p;
}

std::optional<Failure> Mode::take(const CLI::App&, const SharedFlags&, Request&) {
    return std::nullopt;
}

Reason Mode::check(const Request&) const { return std::nullopt; }

Reason Mode::check_page(const Request& request) const {
    // Steps count from 0, hence the + 1: a last step of 999 makes 1000 steps.
    const std::int64_t steps = last_step(request.grid) + 1;
    if (steps <= max_page_steps) return std::nullopt;
    return "--plot " + request.plot->string() + ": an HTML page holds every step, at most " +
           std::to_string(max_page_steps) + "; this run has " + std::to_string(steps) +
           " (a PNG or SVG draws any run)";
}

std::vector<NamedFile> Mode::files_read() const { return {}; }

}  // namespace simhost::cli
