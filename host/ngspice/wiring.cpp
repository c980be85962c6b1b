/*
 * Turns the wiring flags into a table of which external source carries which signal and which
 * vector feeds which block input, then holds that table against a loaded netlist. The steps run in
 * order: each flag is parsed alone, complete_wiring rejects duplicates and adds defaults, and
 * check_wiring compares the result with the names the circuit has. Source and vector names are
 * lowered while parsing because the later comparisons are exact. Failures come back as a message
 * rather than an exception, and an empty Reason means success.
 */
#include "ngspice/wiring.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/text_fields.h"
#include "ngspice/netlist.h"

namespace simhost::ngspice {
namespace {

// At most a handful of the names, so that the message stays one line.
std::string some_of(std::span<const std::string> names) {
    if (names.empty()) return "none";
    std::string list;
    // Eight names are shown at most: ten give the first eight and then ", ... (10 in all)", while
    // exactly eight give no such ending.
    const std::size_t shown = std::min<std::size_t>(names.size(), 8);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) list += ", ";
        list += names[i];
    }
    if (shown < names.size()) list += ", ... (" + std::to_string(names.size()) + " in all)";
    return list;
}

// A name ngspice could have given: no spaces, no parentheses, no '='.
bool plain_name(std::string_view s) {
    // An empty name is refused on its own, since none_of is true for an empty range.
    return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')' || c == '=' ||
               c == ',';
    });
}

bool split_at_equals(std::string_view text, std::string_view& left, std::string_view& right) {
    // The first '=' splits, so "a=b=c" leaves "b=c" on the right, which then fails as a signal or
    // as a vector name. Both halves are views into the caller's text and live no longer than it
    // does.
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    left = text.substr(0, eq);
    right = text.substr(eq + 1);
    return true;
}

bool contains(std::span<const std::string> names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string_view signal_name(Signal s) {
    for (const auto& [name, value] : detail::signals) {
        if (value == s) return name;
    }
    // Reached only by a value outside the table, such as a cast from an index that no output has.
    return "?";
}

std::string_view measured_name(Measured m) {
    for (const auto& [name, value] : detail::measured) {
        if (value == m) return name;
    }
    return "?";
}

// The source is checked before the signal, so a text wrong in both is refused for its source. The
// wire is assigned only on a full match and stays untouched otherwise.
Reason parse_output_wire(std::string_view text, OutputWire& wire) {
    std::string_view source, signal;
    if (!split_at_equals(text, source, signal)) {
        return "--output expects SOURCE=SIGNAL, got \"" + std::string(text) + "\"";
    }
    if (!plain_name(source)) {
        return "--output " + std::string(text) + ": \"" + std::string(source) +
               "\" is not a source name";
    }
    for (const auto& [name, value] : detail::signals) {
        // Signals are matched exactly, case included, while the source is lowered: "VB=gate" is
        // taken as vb, but "vb=Gate" is refused.
        if (name == signal) {
            wire = OutputWire{lower_case(source), value};
            return std::nullopt;
        }
    }
    return "--output " + std::string(text) + ": unknown signal \"" + std::string(signal) +
           "\"; one of " + joined(signal_names(), ", ");
}

Reason parse_input_wire(std::string_view text, InputWire& wire) {
    std::string_view input, vector;
    if (!split_at_equals(text, input, vector)) {
        return "--input expects INPUT=VECTOR, got \"" + std::string(text) + "\"";
    }
    const auto found =
        std::find_if(detail::measured.begin(), detail::measured.end(),
                     [input](const detail::MeasuredName& entry) { return entry.name == input; });
    // The input is looked up before the vector is examined. The table holds only inputs that come
    // from the circuit, so fr and vref end here, and the message says where they come from.
    if (found == detail::measured.end()) {
        return "--input " + std::string(text) + ": unknown block input \"" + std::string(input) +
               "\"; one of " + joined(measured_names(), ", ") +
               " (fr and vref come from the reference, --frequency and --amplitude)";
    }
    // Lowered first, so that "V(OUT)" and "I(L1)" meet the tests for 'v' and 'i' below.
    std::string name = lower_case(vector);
    // ngspice's own spellings of the same vectors.
    if (name.size() > 3 && name.back() == ')' && (name[0] == 'v' || name[0] == 'i') &&
        name[1] == '(') {
        // Drops two characters in front and one behind: "v(cap)" has six, so three are taken from
        // position 2, giving "cap".
        const std::string inner = name.substr(2, name.size() - 3);
        name = name[0] == 'v' ? inner : inner + "#branch";
    }
    // Checked after unwrapping, so that the parentheses of v(...) pass but a comma or a space
    // inside them does not.
    if (!plain_name(name)) {
        return "--input " + std::string(text) + ": \"" + std::string(vector) +
               "\" is not a vector name (a node name, or NAME#branch for a branch current)";
    }
    wire = InputWire{found->input, std::move(name)};
    return std::nullopt;
}

Reason complete_wiring(std::vector<OutputWire> outputs, std::vector<InputWire> inputs,
                       Wiring& wiring) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Each wire is compared with those before it only, which finds every pair once and never
        // matches a wire with itself. Both duplicate checks return before wiring is written.
        for (std::size_t j = 0; j < i; ++j) {
            if (outputs[j].source == outputs[i].source) {
                return "--output: source " + outputs[i].source + " is given twice";
            }
        }
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (inputs[j].input == inputs[i].input) {
                return "--input: " + std::string(measured_name(inputs[i].input)) +
                       " is given twice";
            }
        }
    }
    // All or nothing for outputs: a single given wire suppresses this default, because a netlist
    // with other source names has no vbridge to drive. Inputs are instead completed one by one
    // below.
    if (outputs.empty()) outputs.push_back(OutputWire{"vbridge", Signal::bridge, true});
    const auto given = [&inputs](Measured m) {
        return std::any_of(inputs.begin(), inputs.end(),
                           [m](const InputWire& w) { return w.input == m; });
    };
    // The by_default mark lets check_wiring say "(the default)" when the netlist lacks a name the
    // user never typed. vdc is not added here, so it is wired only if given.
    if (!given(Measured::iL)) inputs.push_back(InputWire{Measured::iL, "l1#branch", true});
    if (!given(Measured::vc)) inputs.push_back(InputWire{Measured::vc, "out", true});
    wiring = Wiring{std::move(outputs), std::move(inputs)};
    return std::nullopt;
}

Reason check_wiring(const Wiring& wiring, std::span<const std::string> external_sources,
                    std::span<const std::string> vectors) {
    // Every fault at once, then what the netlist has instead: a netlist of
    // other names is wired in one more run, not one per name.
    std::vector<std::string> faults;
    // These record which kind of name was missing, so that the closing list offers sources,
    // vectors or both, and nothing that has no bearing on the faults.
    bool source_fault = false;
    bool vector_fault = false;
    for (const OutputWire& w : wiring.outputs) {
        if (!contains(external_sources, w.source)) {
            faults.push_back("--output " + w.source + "=" + std::string(signal_name(w.signal)) +
                             (w.by_default ? " (the default)" : "") +
                             ": the netlist has no external source " + w.source);
            source_fault = true;
        }
    }
    // The reverse of the loop above: a source the netlist leaves to the host but no wire drives.
    // It does not raise source_fault, because the message already names the source.
    for (const std::string& source : external_sources) {
        const bool wired =
            std::any_of(wiring.outputs.begin(), wiring.outputs.end(),
                        [&source](const OutputWire& w) { return w.source == source; });
        if (!wired) {
            faults.push_back("the netlist's external source " + source +
                             " is driven by nothing: add --output " + source + "=SIGNAL");
        }
    }
    for (const InputWire& w : wiring.inputs) {
        if (!contains(vectors, w.vector)) {
            faults.push_back("--input " + std::string(measured_name(w.input)) + "=" + w.vector +
                             (w.by_default ? " (the default)" : "") +
                             ": the netlist has no vector " + w.vector);
            vector_fault = true;
        }
    }
    if (faults.empty()) return std::nullopt;
    std::vector<std::string> candidates;
    if (source_fault) candidates.push_back("its external sources: " + some_of(external_sources));
    if (vector_fault) {
        std::vector<std::string> inductors, nodes;
        const std::string branch = "#branch";
        for (const std::string& v : vectors) {
            // The length test keeps the subtraction from wrapping below zero and rules out a bare
            // "#branch". For "l1#branch", nine characters, the comparison starts at 2.
            const bool is_branch = v.size() > branch.size() &&
                                   v.compare(v.size() - branch.size(), branch.size(), branch) == 0;
            // SPICE tells an element's kind by its first letter, so a branch that starts with 'l'
            // is an inductor's and "vg#branch" is passed over.
            if (is_branch && v[0] == 'l') inductors.push_back(v);
            // Any '#' marks something other than a plain node, so branch currents stay out of this
            // list.
            if (v.find('#') == std::string::npos) nodes.push_back(v);
        }
        candidates.push_back("its inductor currents (NAME#branch): " + some_of(inductors));
        candidates.push_back("its nodes: " + some_of(nodes));
    }
    std::string message = joined(faults, "; ");
    // When undriven sources are the only faults there are no candidates, and the message ends
    // without parentheses.
    if (!candidates.empty()) message += " (" + joined(candidates, "; ") + ")";
    return message;
}

}  // namespace simhost::ngspice
