// The block in closed loop with an ngspice netlist (--netlist) instead of
// the embedded circuit; of the circuit's flags only the reference's, the
// bridge model and --vdc apply. ngspice/netlist_run.h runs it.
#pragma once

#include "base/reason.h"
#include "cli/mode.h"
#include "files/plot.h"
#include "ngspice/netlist_flags.h"

namespace simhost::cli {

class NetlistMode final : public Mode {
  public:
    CircuitSetup circuit;  // the circuit's flags, taken once selected
    NetlistFlags netlist;

    // --netlist, which selects the mode, and the wiring's flags, which need
    // it.
    CLI::Option* add_flags(CLI::App& app, SharedFlags& shared) override;
    std::optional<Failure> take(const CLI::App& app, const SharedFlags& shared,
                                Request& request) override;
    Reason check(const Request& request) const override;
    std::vector<NamedFile> files_read() const override;
    void run(const Request& request, const Cancellation& cancel) const override;

    PlotText plot_text(const TimeGrid& grid) const;
};

}  // namespace simhost::cli
