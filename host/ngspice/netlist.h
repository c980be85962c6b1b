// The user's netlist as simhost hands it to ngspice: simhost runs the
// transient analysis itself, so the file's own analyses, output requests and
// control scripts are taken out, line numbers kept, before ngspice sees it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simhost::ngspice {

struct NetlistProblem {
    int line;  // 1-based, in the user's file
    std::string message;
};

struct PreparedNetlist {
    // One entry per line of the file up to its .end (a .end is added when the
    // file has none), so that ngspice's "line N" is the file's line N. Lines
    // simhost does not pass on are replaced by comments.
    std::vector<std::string> lines;
    // "line N: .tran 1u 1m" for each card taken out, to tell the user.
    std::vector<std::string> set_aside;
    std::optional<NetlistProblem> problem;  // the file cannot be run
};

// A name or keyword as ngspice compares it: case does not matter to it.
std::string lower_case(std::string_view s);

// Line 1 is the title, as in every SPICE netlist. Refused, with the line:
// a .control section (its commands could do anything, and simhost owns the
// analysis), a NUL byte, and an external source with a DC value before the
// keyword `external` (ngspice 39 crashes on it; `external` alone, or after
// an AC value only, is the form that works).
PreparedNetlist prepare_netlist(std::string_view text);

}  // namespace simhost::ngspice
