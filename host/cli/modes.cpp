/*
 * Builds the list of modes the command line chooses from. The order is a dependency: replay and
 * netlist exclude circuit flags they find in SharedFlags, so the closed loop, which fills those
 * in, has to come before them.
 */
#include "cli/modes.h"

#include "cli/closed_loop_mode.h"
#include "cli/design_mode.h"
#include "cli/firmware_mode.h"
#include "cli/join_mode.h"
#include "cli/netlist_mode.h"
#include "cli/replay_mode.h"
#include "cli/sweep_mode.h"

namespace simhost::cli {

std::vector<std::unique_ptr<Mode>> every_mode() {
    std::vector<std::unique_ptr<Mode>> modes;
    modes.push_back(std::make_unique<ClosedLoopMode>());
    modes.push_back(std::make_unique<ReplayMode>());
    modes.push_back(std::make_unique<SweepMode>());
    modes.push_back(std::make_unique<NetlistMode>());
    modes.push_back(std::make_unique<JoinMode>());
    modes.push_back(std::make_unique<FirmwareMode>());
    modes.push_back(std::make_unique<DesignMode>());
    return modes;
}

}  // namespace simhost::cli
