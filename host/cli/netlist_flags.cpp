#include "netlist_flags.h"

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
    return netlist;
}

}  // namespace simhost::cli
