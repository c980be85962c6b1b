// How a netlist meets the block: which external sources carry which of the
// block's signals, and which ngspice vectors feed which block inputs.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/reason.h"
#include "controller/signals.h"

namespace simhost::ngspice {

// What an external source can carry: one of the block's outputs, by its
// index in out[] (as controller/signals.h lists them), or the bridge that
// simhost builds from them (the switched or average bridge voltage, and the
// comparator's state as +1 or -1 for a netlist with switches of its own),
// which lie below every index.
enum class Signal : int { bridge = -2, gate = -1 };

constexpr Signal block_output(int index) { return static_cast<Signal>(index); }
// The block output called `column` in controller/signals.h.
constexpr Signal block_output(std::string_view column) {
    return block_output(invctl::signal_index(invctl::output_signals, column));
}
// The index in out[] of a block output; -1 for the bridge and the gate.
constexpr int output_index(Signal s) { return std::max(static_cast<int>(s), -1); }

// The block inputs that come from the circuit, by their index in `in`.
enum class Measured : int {
    iL = invctl::signal_index(invctl::input_signals, "iL"),
    vdc = invctl::signal_index(invctl::input_signals, "vdc"),
    vc = invctl::signal_index(invctl::input_signals, "vc"),
};

// The block input's entry in controller/signals.h.
constexpr const invctl::Signal& input_signal(Measured m) {
    return invctl::input_signals[static_cast<std::size_t>(m)];
}
static_assert(input_signal(Measured::iL).from_circuit && input_signal(Measured::vdc).from_circuit &&
              input_signal(Measured::vc).from_circuit);

// The names the wiring takes (in the header: the help reads them where
// ngspice is left out of the build too).
namespace detail {
struct SignalName {
    std::string_view name;
    Signal signal;
};

inline constexpr auto signals = [] {
    std::array<SignalName, INVCTL_NUM_OUTPUTS + 2> table{};
    for (int i = 0; i < INVCTL_NUM_OUTPUTS; ++i) {
        table[static_cast<std::size_t>(i)] = {invctl::output_signals[i].column, block_output(i)};
    }
    table[INVCTL_NUM_OUTPUTS] = {"bridge", Signal::bridge};
    table[INVCTL_NUM_OUTPUTS + 1] = {"gate", Signal::gate};
    return table;
}();

struct MeasuredName {
    std::string_view name;
    Measured input;
};

inline constexpr std::size_t measured_count = [] {
    std::size_t n = 0;
    for (const invctl::Signal& s : invctl::input_signals) n += s.from_circuit ? 1 : 0;
    return n;
}();

// The inputs that come from the circuit, in the order of their names.
inline constexpr auto measured = [] {
    std::array<MeasuredName, measured_count> table{};
    std::size_t n = 0;
    for (int i = 0; i < INVCTL_NUM_INPUTS; ++i) {
        const invctl::Signal& s = invctl::input_signals[i];
        if (!s.from_circuit) continue;
        std::size_t at = n++;
        for (; at > 0 && s.column < table[at - 1].name; --at) table[at] = table[at - 1];
        table[at] = {s.column, static_cast<Measured>(i)};
    }
    return table;
}();

template <class Table>
constexpr auto names_in(const Table& table) {
    std::array<std::string_view, std::tuple_size_v<Table>> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = table[i].name;
    return names;
}
inline constexpr auto signal_name_list = names_in(signals);
inline constexpr auto measured_name_list = names_in(measured);

}  // namespace detail

struct OutputWire {
    std::string source;  // lower case, as ngspice names it
    Signal signal;
    bool by_default = false;  // not given: a default of complete_wiring
};

struct InputWire {
    Measured input;
    std::string vector;  // lower case: a node name, or NAME#branch
    bool by_default = false;
};

struct Wiring {
    std::vector<OutputWire> outputs;
    std::vector<InputWire> inputs;
};

std::string_view signal_name(Signal s);
std::string_view measured_name(Measured m);

// Every name --output takes, in the order of out[] then the bridge's, and
// every name --input takes, by name, for the help and the messages.
inline std::span<const std::string_view> signal_names() { return detail::signal_name_list; }
inline std::span<const std::string_view> measured_names() { return detail::measured_name_list; }

// "SOURCE=SIGNAL" for --output, "INPUT=VECTOR" for --input. A vector may also
// be written v(NODE) or i(NAME), as in ngspice. Returns the reason when the
// text cannot be one.
Reason parse_output_wire(std::string_view text, OutputWire& wire);
Reason parse_input_wire(std::string_view text, InputWire& wire);

// The wires given, completed with the defaults that fit the shipped default
// netlist: vbridge=bridge when no --output is given, and iL=l1#branch and
// vc=out for inputs not given; vdc comes from --vdc unless wired. Refuses a
// source or an input given twice.
Reason complete_wiring(std::vector<OutputWire> outputs, std::vector<InputWire> inputs,
                       Wiring& wiring);

// Every wired source must be one of the netlist's external sources, every
// external source must be wired, and every wired vector must exist.
Reason check_wiring(const Wiring& wiring, std::span<const std::string> external_sources,
                    std::span<const std::string> vectors);

}  // namespace simhost::ngspice
