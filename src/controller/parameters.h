// Where the phases take the six parameters from. The library passes
// LibraryParameters, whose members are compile-time constants, so its code is
// the same as with the constants written in; a host that sets them per
// controller (the FMU) passes RuntimeParameters. Both spell the members alike,
// so one body of code serves both.
#pragma once

#include <cstddef>
#include <iterator>

#include "state.h"

namespace invctl {

struct LibraryParameters {
    static constexpr double Vbase = invctl::Vbase;
    static constexpr double Ibase = invctl::Ibase;
    static constexpr double KiT = invctl::KiT;
    static constexpr double Kp = invctl::Kp;
    static constexpr double fc = invctl::fc;
    static constexpr double Tiempo = invctl::Tiempo;
};

// Starts at the library's values.
struct RuntimeParameters {
    double Vbase = invctl::Vbase;
    double Ibase = invctl::Ibase;
    double KiT = invctl::KiT;
    double Kp = invctl::Kp;
    double fc = invctl::fc;
    double Tiempo = invctl::Tiempo;
};

// The values a parameter may take: finite and above 0, or finite and not
// below 0. The control law divides by the bases and the carrier frequency
// sets the sampling; the gains are the loop's.
enum class Rule { positive, not_negative };

// The six parameters, one line each: the name a host sets or sweeps it by,
// where it lives in RuntimeParameters, its unit ("1": per unit or a gain;
// empty: a count), its rule, what it is, and whether the loop's response
// depends on it (all but the soft start, which shapes only how the
// reference starts).
struct Parameter {
    const char* name;
    double RuntimeParameters::*member;
    const char* unit;
    Rule rule;
    const char* description;
    bool in_loop;
};

inline constexpr Parameter parameter_table[] = {
    {"Vbase", &RuntimeParameters::Vbase, "V", Rule::positive, "voltage base of per-unit values",
     true},
    {"Ibase", &RuntimeParameters::Ibase, "A", Rule::positive, "current base of per-unit values",
     true},
    {"KiT", &RuntimeParameters::KiT, "1", Rule::positive, "integral gain times sampling period",
     true},
    {"Kp", &RuntimeParameters::Kp, "1", Rule::positive, "proportional gain of the current loop",
     true},
    {"fc", &RuntimeParameters::fc, "Hz", Rule::positive, "carrier frequency", true},
    {"Tiempo", &RuntimeParameters::Tiempo, "", Rule::not_negative,
     "soft start, in reference periods", false},
};
inline constexpr std::size_t parameter_count = std::size(parameter_table);

// The table lists every member, each once, in the order of declaration, so
// that parameter k is the k-th double of RuntimeParameters (where the FMU
// keeps its value).
constexpr bool lists_every_member_in_order() {
    constexpr RuntimeParameters p{};
    if (sizeof p != parameter_count * sizeof(double)) return false;
    for (std::size_t k = 1; k < parameter_count; ++k) {
        if (!(&(p.*parameter_table[k - 1].member) < &(p.*parameter_table[k].member))) return false;
    }
    return true;
}
static_assert(lists_every_member_in_order());

// Whether `x` keeps `rule`.
constexpr bool keeps(Rule rule, double x) {
    // x - x is 0 for a finite x, NaN for an infinite or NaN one.
    const bool finite = x - x == 0.0;
    return finite && (rule == Rule::positive ? x > 0.0 : x >= 0.0);
}

// The rule in words, as every message about a value that breaks it says it.
constexpr const char* rule_words(Rule rule) {
    return rule == Rule::positive ? "positive and finite" : "finite and not negative";
}

// RuntimeParameters with the carrier period Ts = 1.0 / fc, which phase 1
// stores in every call, worked out once: the same double, and a step that
// waits on one division fewer. To be made again whenever one of the six
// changes. (The library's 1.0 / fc is folded at compile time.)
struct PreparedParameters : RuntimeParameters {
    PreparedParameters() = default;
    explicit PreparedParameters(const RuntimeParameters& p)
        : RuntimeParameters(p), Ts(1.0 / p.fc) {}
    double Ts = 1.0 / invctl::fc;
};

// The carrier period, from the parameters that carry it or by the division.
template <class Parameters>
constexpr double carrier_period(const Parameters& p) {
    if constexpr (requires { p.Ts; }) {
        return p.Ts;
    } else {
        return 1.0 / p.fc;
    }
}

}  // namespace invctl
