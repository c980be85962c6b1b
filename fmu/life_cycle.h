// The life cycle shared by both versions' co-simulation state machines, and
// what each call may do in each of its phases: the one statement of those
// rules, which the instance's checked calls and its inline fast paths alike
// read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "variables.h"

namespace invctl::fmu {

enum class Phase : std::uint32_t { instantiated, initialization, step, terminated };
inline constexpr std::size_t phase_count = 4;

// Which version's rules an instance follows where the two differ: what may be
// read and set before initialisation ends, and whether time has a value
// reference.
enum class Version { fmi2, fmi3 };

// What may be done in a phase: the value references that may be read, those
// that may be set (of either type), and whether a doStep may run.
struct Access {
    detail::Mask read;
    detail::Mask set;
    bool step;
};

// The rules, as the version's state machine has them. FMI 2 reads nothing
// before initialisation mode; FMI 3 reads start values from instantiation
// on. Both take inputs from instantiation on, as values that initialisation
// starts from (FMI 3 lets a master set an input's start value there;
// importers of FMI 2 set the inputs of the start time right after
// instantiating, and FMI 2 lets an FMU accept it). Neither sets anything once
// terminated, nor a parameter (all fixed) once initialisation has ended. FMI
// 2 has time implicitly, without a value reference. Only step mode steps.
//
// In initialisation mode FMI 2 promises a master only the outputs (the
// initial unknowns); here every variable reads, as there is no
// initialisation equation to wait for: each holds its start value, and
// importers read inputs and parameters back there to check them. In step
// mode a read after inputs were set gives the outputs of the last doStep,
// which only a doStep changes, and the inputs as set.
constexpr Access access_rule(Version version, Phase phase) {
    const detail::Mask every =
        version == Version::fmi2 ? all_variables & ~(detail::Mask{1} << time_vr) : all_variables;
    const detail::Mask before_fixed = every & (input_variables | parameter_variables);
    switch (phase) {
        case Phase::instantiated:
            return {version == Version::fmi2 ? 0 : every, before_fixed, false};
        case Phase::initialization:
            return {every, before_fixed, false};
        case Phase::step:
            return {every, every & input_variables, true};
        case Phase::terminated:
            return {every, 0, false};
    }
    return {0, 0, false};
}

namespace detail {
// The rules for every version and phase, worked out once: a call looks its
// phase's up rather than running the rule's branches.
struct AccessTable {
    Access of[2][phase_count];
};
constexpr AccessTable make_access_table() {
    AccessTable table{};
    for (Version v : {Version::fmi2, Version::fmi3}) {
        for (std::size_t p = 0; p < phase_count; ++p) {
            table.of[static_cast<std::size_t>(v)][p] = access_rule(v, static_cast<Phase>(p));
        }
    }
    return table;
}
inline constexpr AccessTable access_table = make_access_table();
}  // namespace detail

// What may be done now. `phase` is always one of the four: a saved state
// with any other is refused when it is read.
constexpr const Access& access(Version version, Phase phase) {
    return detail::access_table
        .of[static_cast<std::size_t>(version)][static_cast<std::size_t>(phase)];
}

// Whether every reference of `block` is in `mask`.
constexpr bool covers(detail::Mask mask, detail::Mask block) { return (mask & block) == block; }

}  // namespace invctl::fmu
