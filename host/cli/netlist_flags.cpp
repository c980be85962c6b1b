/*
 * Registers the flags of a netlist run on a CLI11 app: the netlist itself, its wiring, ngspice's
 * tolerances and the stall limit. CLI11 writes the parsed values straight into the caller's
 * NetlistFlags, so that struct must outlive the parse. The later options are tied to --netlist by
 * needs(), which makes one of them given alone a parse error.
 */
#include "cli/netlist_flags.h"

#include <span>
#include <string>
#include <string_view>

#include "ngspice/wiring.h"

namespace simhost::cli {
namespace {

// "a b c" or "a, b or c".
std::string listed(std::span<const std::string_view> names, const char* between,
                   const char* before_last) {
    // The separator goes in front of each name but the first, and the last name gets its own: a,
    // b, c with ", " and " or " give "a, b or c". One name stands alone and an empty span gives
    // "".
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? before_last : between;
        list += names[i];
    }
    return list;
}

}  // namespace

CLI::Option* add_netlist_flags(CLI::App& app, NetlistFlags& flags) {
    CLI::Option* netlist =
        app.add_option("--netlist", flags.file,
                       "Closed loop on this ngspice netlist instead of the embedded circuit "
                       "(--vdc, --amplitude, --frequency and --model still apply)")
            ->type_name("FILE.cir");
    // One value per occurrence, with all occurrences kept: extra arguments are off so that the
    // flag does not swallow the words after it.
    app.add_option("--output", flags.outputs,
                   "With --netlist: the external source SOURCE carries SIGNAL (" +
                       listed(ngspice::signal_names(), " ", " ") +
                       "); repeatable (default vbridge=bridge)")
        ->type_name("SOURCE=SIGNAL")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->default_str("")
        ->needs(netlist);
    app.add_option("--input", flags.inputs,
                   "With --netlist: block input " +
                       listed(ngspice::measured_names(), ", ", " or ") +
                       " is read from ngspice vector VECTOR (node name, or NAME#branch); "
                       "repeatable (defaults iL=l1#branch, vc=out, vdc from --vdc)")
        ->type_name("INPUT=VECTOR")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->default_str("")
        ->needs(netlist);
    app.add_option("--tolerance", flags.tolerances,
                   "With --netlist: run ngspice's transient analysis at this tolerance (reltol, "
                   "trtol, abstol, vntol, chgtol), over the netlist's .options; repeatable "
                   "(default: the netlist's, or reltol=1e-4 and trtol=1 where it sets none)")
        ->type_name("NAME=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->default_str("")
        ->needs(netlist);
    // Zero is refused too, so it cannot serve as "no limit". The help shows the field's value at
    // this call, so its default must be set before.
    app.add_option("--stall-timeout", flags.stall_timeout,
                   "With --netlist: stop the run when ngspice completes no step in this many "
                   "seconds of wall time")
        ->type_name("SECONDS")
        ->check(CLI::PositiveNumber)
        ->capture_default_str()
        ->needs(netlist);
    return netlist;
}

}  // namespace simhost::cli
