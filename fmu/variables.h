// The FMUs' variables: one table, read by the get/set functions and printed
// into both model descriptions, so the two can never disagree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>

#include "controller/parameters.h"
#include "controller/signals.h"
#include "controller/state.h"
#include "controller/state_table.h"
#include "invctl.h"

namespace invctl::fmu {

// Everything an instance holds that a saved state must carry.
struct Data {
    RuntimeParameters parameters{};
    double dt = 1e-6;  // s, the dt of every controller call
    double in[INVCTL_NUM_INPUTS] = {50.0, 0.0, 0.0, 400.0, 0.0};
    double out[INVCTL_NUM_OUTPUTS] = {};
    ControllerState state{};
};

enum class Causality { independent, parameter, input, output, local };
enum class Type { real, integer };

struct Variable {
    const char* name;
    std::uint32_t vr;
    Causality causality;
    Type type;
    const char* unit;  // "1": per unit or a gain; empty: a count or a flag
    const char* description;
    // Where the value lives in Data, in bytes; no_slot for the independent
    // time, which the instance keeps itself. An offset, not an accessor
    // function: a master's get and set of the signals around every step
    // would pay a mispredicted indirect call for each value.
    std::size_t slot;
    // A parameter's rule, which initialisation and a restored state hold
    // its value to, and which the model description declares as min="0";
    // none for every other variable.
    std::optional<Rule> rule{};
};

inline constexpr std::size_t no_slot = ~std::size_t{0};

// Value references: 0 is time; inputs 1-5 and outputs 11-16 in the order of
// in[] and out[] (controller/signals.h gives them); parameters from 21 in the
// order of controller/parameters.h, then dt; the controller state from 31
// on, in its declaration order (controller/state_table.h).
inline constexpr std::uint32_t time_vr = 0;
inline constexpr std::uint32_t first_parameter_vr = 21;
inline constexpr std::uint32_t dt_vr = first_parameter_vr + parameter_count;
inline constexpr std::uint32_t first_state_vr = 31;

namespace detail {
inline constexpr Type R = Type::real;

inline constexpr std::size_t variable_count =
    1 + INVCTL_NUM_INPUTS + INVCTL_NUM_OUTPUTS + parameter_count + 1 + state_member_count;

// The block's signals and parameters from their tables, the FMU's own dt,
// then the state.
constexpr std::array<Variable, variable_count> make_variables() {
    std::array<Variable, variable_count> v{};
    std::size_t k = 0;
    v[k++] = {"time", time_vr, Causality::independent, R, "s", "simulation time", no_slot};
    const auto signals = [&](const Signal* table, std::size_t n, Causality causality,
                             std::size_t first) {
        for (std::size_t i = 0; i < n; ++i) {
            const Signal& s = table[i];
            v[k++] = {
                s.fmu_name, s.vr, causality, R, s.unit, s.description, first + i * sizeof(double)};
        }
    };
    signals(input_signals, INVCTL_NUM_INPUTS, Causality::input, offsetof(Data, in));
    signals(output_signals, INVCTL_NUM_OUTPUTS, Causality::output, offsetof(Data, out));
    for (std::size_t i = 0; i < parameter_count; ++i) {
        const Parameter& p = parameter_table[i];
        v[k++] = {p.name,
                  static_cast<std::uint32_t>(first_parameter_vr + i),
                  Causality::parameter,
                  R,
                  p.unit,
                  p.description,
                  offsetof(Data, parameters) + i * sizeof(double),
                  p.rule};
    }
    v[k++] = {"dt",
              dt_vr,
              Causality::parameter,
              R,
              "s",
              "controller step: the dt of every controller call",
              offsetof(Data, dt),
              Rule::positive};
    for (std::size_t i = 0; i < state_member_count; ++i) {
        const StateMember& m = state_table[i];
        v[k++] = {m.name,
                  static_cast<std::uint32_t>(first_state_vr + i),
                  Causality::local,
                  m.type == StateType::real ? Type::real : Type::integer,
                  m.unit,
                  m.description,
                  offsetof(Data, state) + m.offset};
    }
    return v;
}

// Every value reference below vr_end and given once, every name once.
constexpr bool each_once(const std::array<Variable, variable_count>& v, std::uint32_t end) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i].vr >= end) return false;
        for (std::size_t j = 0; j < i; ++j) {
            if (v[j].vr == v[i].vr || std::string_view(v[j].name) == v[i].name) return false;
        }
    }
    return true;
}
}  // namespace detail

inline constexpr std::array<Variable, detail::variable_count> variables = detail::make_variables();
using detail::variable_count;

namespace detail {
// Index into the table by value reference, -1 for none.
inline constexpr std::uint32_t vr_end = first_state_vr + state_member_count;
static_assert(each_once(variables, vr_end));
struct Index {
    std::int8_t of[vr_end];
};
constexpr Index make_index() {
    Index index{};
    for (std::int8_t& i : index.of) i = -1;
    for (std::size_t k = 0; k < variable_count; ++k) {
        index.of[variables[k].vr] = static_cast<std::int8_t>(k);
    }
    return index;
}
inline constexpr Index index = make_index();

// The offset of each value reference's value in Data.
struct Slots {
    std::size_t of[vr_end];
};
constexpr Slots make_slots() {
    Slots slots{};
    for (std::size_t k = 0; k < variable_count; ++k) slots.of[variables[k].vr] = variables[k].slot;
    return slots;
}
inline constexpr Slots slots = make_slots();

// Sets of value references as bits, for the checks a get or set makes on
// every reference: one test each instead of a look-up.
using Mask = std::uint64_t;
static_assert(vr_end <= 64);
constexpr Mask mask_of(bool (*in)(const Variable&)) {
    Mask mask = 0;
    for (std::size_t k = 0; k < variable_count; ++k) {
        if (in(variables[k])) mask |= Mask{1} << variables[k].vr;
    }
    return mask;
}
}  // namespace detail

inline constexpr detail::Mask all_variables = detail::mask_of([](const Variable&) { return true; });
inline constexpr detail::Mask real_variables =
    detail::mask_of([](const Variable& v) { return v.type == Type::real; });
inline constexpr detail::Mask integer_variables =
    detail::mask_of([](const Variable& v) { return v.type == Type::integer; });
inline constexpr detail::Mask input_variables =
    detail::mask_of([](const Variable& v) { return v.causality == Causality::input; });
inline constexpr detail::Mask output_variables =
    detail::mask_of([](const Variable& v) { return v.causality == Causality::output; });
inline constexpr detail::Mask parameter_variables =
    detail::mask_of([](const Variable& v) { return v.causality == Causality::parameter; });

// The inputs and the outputs in the order of their value references, which
// is that of in[] and out[].
template <std::size_t N>
constexpr std::array<std::uint32_t, N> vrs_of(const Signal (&signals)[N]) {
    std::array<std::uint32_t, N> vrs{};
    for (std::size_t i = 0; i < N; ++i) vrs[i] = signals[i].vr;
    return vrs;
}
inline constexpr std::array<std::uint32_t, INVCTL_NUM_INPUTS> input_block = vrs_of(input_signals);
inline constexpr std::array<std::uint32_t, INVCTL_NUM_OUTPUTS> output_block =
    vrs_of(output_signals);
constexpr bool lies_in_order(const std::uint32_t* block, std::size_t n, std::size_t first) {
    for (std::size_t i = 0; i < n; ++i) {
        if (detail::slots.of[block[i]] != first + i * sizeof(double)) return false;
    }
    return true;
}
static_assert(lies_in_order(input_block.data(), INVCTL_NUM_INPUTS, offsetof(Data, in)));
static_assert(lies_in_order(output_block.data(), INVCTL_NUM_OUTPUTS, offsetof(Data, out)));

// Whether `vr` is in `mask`.
inline bool is_in(detail::Mask mask, std::uint32_t vr) {
    return vr < 64 && ((mask >> vr) & 1) != 0;
}

// The entry for `vr`, or nullptr.
inline const Variable* find_variable(std::uint32_t vr) {
    if (vr >= detail::vr_end || detail::index.of[vr] < 0) return nullptr;
    return &variables[static_cast<std::size_t>(detail::index.of[vr])];
}

// The value of `v` in `data`, of the variable's type.
template <class T>
T& value_of(Data& data, const Variable& v) {
    return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&data) + v.slot);
}

template <class T>
const T& value_of(const Data& data, const Variable& v) {
    return *reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(&data) + v.slot);
}

// The same for a value reference known to have a value in Data.
template <class T>
T& value_of(Data& data, std::uint32_t vr) {
    return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&data) + detail::slots.of[vr]);
}

// The one check of a parameter set, at the end of initialisation and when a
// saved state is read: the first parameter outside its bound, or nullptr.
inline const Variable* first_invalid_parameter(const Data& data) {
    for (const Variable& v : variables) {
        if (v.rule && !keeps(*v.rule, value_of<double>(data, v))) return &v;
    }
    return nullptr;
}

// The default experiment's stop time: that of simhost's default run, 0.2 s,
// ten reference periods with the soft start, so that a master's defaults
// show the loop settle.
inline constexpr double default_stop_time = 0.2;

// What a model description says of this controller.
inline constexpr const char* model_name = "invctl";
inline constexpr const char* fmi2_model_identifier = "invctl_fmi2";
inline constexpr const char* fmi3_model_identifier = "invctl_fmi3";
// Changes whenever the variables or their meaning change.
inline constexpr const char* fmi2_guid = "{4078d6c7-404f-4b05-b34d-74e6ff22ae5b}";
inline constexpr const char* fmi3_instantiation_token = "{eac478aa-6705-401c-b4a7-664bf8f17565}";

}  // namespace invctl::fmu
