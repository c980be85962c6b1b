/*
 * Settles the accuracy of a transient analysis and records where each value came from. Flags, the
 * netlist's own option cards and ngspice's option listing are each parsed on their own into names
 * or settings, and choose_tolerances then weighs the three against each other. It returns both the
 * settings still to be applied and a one-line summary. The tolerance_specs table drives all of it:
 * it decides which names are recognised and the order of the summary. No state is kept between
 * calls, so the caller has to load the netlist and read the values in force before choosing.
 */
#include "ngspice/tolerances.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/number_text.h"
#include "ngspice/netlist.h"

namespace simhost::ngspice {
namespace {

const ToleranceSpec* spec_of(std::string_view name) {
    for (const ToleranceSpec& s : tolerance_specs) {
        if (name == s.name) return &s;
    }
    return nullptr;
}

std::string known_names() {
    std::string names;
    for (const ToleranceSpec& s : tolerance_specs)
        names += (names.empty() ? "" : ", ") + std::string(s.name);
    return names;
}

// The words of a card, '=' counted as a space: "reltol = 1e-4" and
// "reltol=1e-4" give the same words.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        // The cast matters: isspace is undefined for a negative char, which a byte above 127 can
        // be.
        if (std::isspace(static_cast<unsigned char>(c)) || c == '=') {
            if (!word.empty()) words.push_back(lower_case(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(lower_case(word));
    return words;
}

const ToleranceSetting* find(std::span<const ToleranceSetting> settings, std::string_view name) {
    for (const ToleranceSetting& s : settings) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

}  // namespace

// The setting is written only once the name and the value have both passed, so a refusal leaves
// the caller's object as it was.
Reason parse_tolerance(std::string_view text, ToleranceSetting& setting) {
    const std::size_t equals = text.find('=');
    const std::string flag = "--tolerance " + std::string(text);
    if (equals == std::string_view::npos)
        return flag + ": expected NAME=VALUE, NAME one of " + known_names();
    const std::string name = lower_case(text.substr(0, equals));
    if (!spec_of(name))
        return flag + ": unknown tolerance \"" + name + "\"; one of " + known_names();
    const std::optional<double> value = parse_double(text.substr(equals + 1));
    // The empty check has to come first, as the other two read the value. isfinite turns away
    // infinity and NaN, and the last test zero and negatives.
    if (!value || !std::isfinite(*value) || *value <= 0.0) {
        return flag + ": the value must be a positive number";
    }
    setting = ToleranceSetting{name, *value};
    return std::nullopt;
}

std::vector<std::string> tolerances_named(std::span<const std::string> lines) {
    std::vector<std::string> named;
    bool in_options = false;
    for (const std::string& line : lines) {
        std::vector<std::string> words = words_of(line);
        // A blank line is skipped before in_options is touched, so a "+" line after it still
        // continues the card. Any other line that is not an option card ends it.
        if (words.empty()) continue;
        std::size_t first = 1;
        if (words[0] == ".options" || words[0] == ".option" || words[0] == ".opt") {
            in_options = true;
        } else if (in_options && words[0].starts_with("+")) {
            words[0].erase(0, 1);
            // "+ reltol=1e-4" leaves an empty first word, so reading starts at 1; "+reltol=1e-4"
            // leaves "reltol" itself, so it starts at 0.
            first = words[0].empty() ? 1 : 0;
        } else {
            in_options = false;
            continue;
        }
        for (std::size_t i = first; i < words.size(); ++i) {
            // Values and other options are among the words too; the table lookup drops them, and
            // the search keeps a repeated name from being added again.
            if (spec_of(words[i]) &&
                std::find(named.begin(), named.end(), words[i]) == named.end()) {
                named.push_back(words[i]);
            }
        }
    }
    return named;
}

std::vector<ToleranceSetting> parse_option_listing(std::span<const std::string> lines) {
    // "reltol      (current) = 0.001", "trtol = 7.000000"
    std::vector<ToleranceSetting> found;
    for (const std::string& line : lines) {
        const std::vector<std::string> words = words_of(line);
        // The first readable value of a name stands; later lines for it are ignored.
        if (words.empty() || !spec_of(words[0]) || find(found, words[0])) continue;
        // The value is the last word, whatever lies between: "reltol (current) = 0.001" splits
        // into "reltol", "(current)" and "0.001". A line that does not end in a number is passed
        // over.
        if (const std::optional<double> v = parse_double(words.back())) {
            found.push_back(ToleranceSetting{words[0], *v});
        }
    }
    return found;
}

ToleranceChoice choose_tolerances(std::span<const ToleranceSetting> in_force,
                                  std::span<const std::string> named_by_netlist,
                                  std::span<const ToleranceSetting> flags) {
    const auto value_in_force = [&](const ToleranceSpec& s) {
        const ToleranceSetting* f = find(in_force, s.name);
        // A tolerance absent from the listing counts as being at ngspice's default, so it is not
        // mistaken for one the netlist set.
        return f ? f->value : s.ngspice_default;
    };
    const auto set_by_netlist = [&](const ToleranceSpec& s) {
        return std::find(named_by_netlist.begin(), named_by_netlist.end(), s.name) !=
                   named_by_netlist.end() ||
               value_in_force(s) != s.ngspice_default;
    };
    // This needs a pass of its own before the choice: a netlist that names only abstol, third in
    // the table, must already hold back simhost's values for reltol and trtol.
    bool netlist_sets_any = false;
    for (const ToleranceSpec& s : tolerance_specs) netlist_sets_any |= set_by_netlist(s);

    ToleranceChoice choice;
    std::string group;         // the values of one source so far
    std::string group_source;  // and that source
    const auto close_group = [&] {
        if (group.empty()) return;
        choice.summary += (choice.summary.empty() ? "" : "; ") + group + " (" + group_source + ")";
        group.clear();
    };
    for (const ToleranceSpec& s : tolerance_specs) {
        double value = value_in_force(s);
        std::string source;
        // A flag does not count as the netlist setting something: with only reltol given by flag,
        // trtol still gets simhost's 1.
        if (const ToleranceSetting* f = find(flags, s.name)) {
            value = f->value;
            source = "--tolerance";
            choice.to_set.push_back(*f);
        } else if (set_by_netlist(s)) {
            source = "the netlist's";
        } else if (!netlist_sets_any && s.by_simhost) {
            value = *s.by_simhost;
            source = "simhost's, the netlist sets none";
            choice.to_set.push_back(ToleranceSetting{s.name, value});
        } else {
            source = "ngspice's";
        }
        // Only neighbours with one source share a group. If the netlist sets abstol alone, the
        // summary has three: reltol and trtol from ngspice, abstol from the netlist, vntol and
        // chgtol from ngspice.
        if (source != group_source) close_group();
        group_source = source;
        group += (group.empty() ? "" : ", ") + std::string(s.name) + " " + shortest_text(value);
    }
    // The loop closes a group only when the source changes, so the last one is still open here.
    close_group();
    return choice;
}

}  // namespace simhost::ngspice
