// The controller's state, one line per member of ControllerState: its name,
// where it lives, whether it is a double or an integer, its unit ("1": per
// unit or a gain; empty: a count or a flag) and what it holds. The FMUs'
// local variables (their value references, types and descriptions) and
// their saved states are read from here.
//
// Dependency-free like the rest of the block (nothing here is compiled into
// the library's step).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "state.h"

namespace invctl {

enum class StateType { real, integer };

template <class T>
constexpr StateType state_type_of() {
    static_assert(std::is_same_v<T, double> || std::is_same_v<T, std::int32_t>,
                  "a member of ControllerState is a double or an int32");
    return std::is_same_v<T, double> ? StateType::real : StateType::integer;
}

struct StateMember {
    const char* name;
    std::size_t offset;  // in ControllerState
    StateType type;
    const char* unit;
    const char* description;
};

// The name, offset and type of a member, from the member itself.
#define INVCTL_STATE_MEMBER(member) \
#  member, offsetof(ControllerState, member), state_type_of < decltype(ControllerState::member)>()

inline constexpr StateMember state_table[] = {
    {INVCTL_STATE_MEMBER(vc), "1", "capacitor voltage at the last sampling instant, pu"},
    {INVCTL_STATE_MEMBER(iL), "1", "inductor current at the last sampling instant, pu"},
    {INVCTL_STATE_MEMBER(uk), "1", "modulation applied since the last sampling instant"},
    {INVCTL_STATE_MEMBER(ui), "1", "current reference, pu"},
    {INVCTL_STATE_MEMBER(ukp), "1", "modulation waiting to be applied, pu"},
    {INVCTL_STATE_MEMBER(uikm1), "1", "ui of the previous computation, pu"},
    {INVCTL_STATE_MEMBER(e), "1", "voltage error, pu"},
    {INVCTL_STATE_MEMBER(ei), "1", "current error, pu"},
    {INVCTL_STATE_MEMBER(ekm1), "1", "e of the previous computation, pu"},
    {INVCTL_STATE_MEMBER(r), "1", "voltage reference, pu"},
    {INVCTL_STATE_MEMBER(rd), "1", "soft-started voltage reference, pu"},
    {INVCTL_STATE_MEMBER(rampa), "s", "time of the last computation"},
    {INVCTL_STATE_MEMBER(fr), "Hz", "reference frequency"},
    {INVCTL_STATE_MEMBER(Tr), "s", "reference period"},
    {INVCTL_STATE_MEMBER(Vcc), "V", "DC-bus voltage"},
    {INVCTL_STATE_MEMBER(fn), "1", "DC-bus normalisation Vbase / Vcc"},
    {INVCTL_STATE_MEMBER(Ts), "s", "carrier period"},
    {INVCTL_STATE_MEMBER(Ncont), "", "controller steps per carrier period"},
    {INVCTL_STATE_MEMBER(muestra), "", "1 in a sampling call, else 0"},
    {INVCTL_STATE_MEMBER(contador), "", "carrier counter"},
    {INVCTL_STATE_MEMBER(calculo_u), "", "1: the next call runs the control law"},
    {INVCTL_STATE_MEMBER(muestreo), "", "1: this call samples the inputs"},
    {INVCTL_STATE_MEMBER(direccion), "", "counting direction, +1 or -1"},
};
#undef INVCTL_STATE_MEMBER
inline constexpr std::size_t state_member_count = std::size(state_table);

namespace detail {
// Converts to any member's type: ControllerState{any, any, ...} compiles
// with at most as many as it has members.
struct AnyMember {
    template <class T>
    constexpr operator T() const {
        return T{};
    }
};
template <class... Given>
constexpr std::size_t member_count_of_state() {
    if constexpr (requires { ControllerState{Given{}..., AnyMember{}}; }) {
        return member_count_of_state<Given..., AnyMember>();
    } else {
        return sizeof...(Given);
    }
}
}  // namespace detail

// The table lists every member, each once, in the order of declaration: as
// many lines as ControllerState has members, each at an offset past the
// previous one's end (so no two lines name one member, and none is out of
// order).
constexpr bool lists_every_state_member_in_order() {
    if (detail::member_count_of_state() != state_member_count) return false;
    for (std::size_t k = 1; k < state_member_count; ++k) {
        const StateMember& before = state_table[k - 1];
        const std::size_t size =
            before.type == StateType::real ? sizeof(double) : sizeof(std::int32_t);
        if (state_table[k].offset < before.offset + size) return false;
    }
    return true;
}
static_assert(lists_every_state_member_in_order());

}  // namespace invctl
