#include "cli/netlist_flags.h"

namespace simhost::cli {

CLI::Option* add_netlist_flags(CLI::App& app, NetlistFlags& flags) {
    CLI::Option* netlist =
        app.add_option("--netlist", flags.file,
                       "Closed loop on this ngspice netlist instead of the embedded circuit "
                       "(--vdc, --amplitude, --frequency and --model still apply)")
            ->type_name("FILE.cir");
    app.add_option("--output", flags.outputs,
                   "With --netlist: the external source SOURCE carries SIGNAL (uk ui rd e contador "
                   "muestra bridge gate); repeatable (default vbridge=bridge)")
        ->type_name("SOURCE=SIGNAL")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false)
        ->default_str("")
        ->needs(netlist);
    app.add_option("--input", flags.inputs,
                   "With --netlist: block input iL, vc or vdc is read from ngspice vector VECTOR "
                   "(node name, or NAME#branch); repeatable (defaults iL=l1#branch, vc=out, vdc "
                   "from --vdc)")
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
