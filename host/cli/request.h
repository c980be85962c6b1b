// What the user asked simhost to do, as a plain value: the command line's
// flags once parsed, before anything is read, loaded or written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/exit_status.h"
#include "engine/circuit.h"
#include "engine/time_grid.h"
#include "ngspice/netlist_mode.h"

namespace simhost::cli {

// Each way of producing the block's inputs is a mode, with its own flags.

// The embedded circuit (the default).
struct ClosedLoopRequest {
    CircuitSetup circuit;
};

// Recorded inputs, open loop (--input-file).
struct ReplayRequest {
    std::filesystem::path input_file;
};

// The block in closed loop with an ngspice netlist (--netlist) instead of
// the embedded circuit; of the circuit's flags only the reference's, the
// bridge model and --vdc apply.
struct NetlistRequest {
    CircuitSetup circuit;
    NetlistFlags netlist;
};

// A grid of closed-loop runs (--sweep) around the circuit of the flags.
struct SweepModeRequest {
    CircuitSetup circuit;
    std::vector<std::string> axes;  // each --sweep as given
    int jobs = 0;                   // 0: one per core
    std::string shard;              // K/N as given; empty: every point
    bool yes = false;
    bool stop_given = false;  // else each point runs as long as its figures need
    std::optional<std::filesystem::path> run_files;  // --run-files DIR
};

// The parts' tables of a sharded sweep joined into the whole sweep's table
// (--join); no run.
struct JoinRequest {
    std::vector<std::filesystem::path> parts;
};

using ModeRequest =
    std::variant<ClosedLoopRequest, ReplayRequest, NetlistRequest, SweepModeRequest, JoinRequest>;

// For std::visit over the modes: one lambda per mode.
template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
template <class... F>
overloaded(F...) -> overloaded<F...>;

struct Request {
    ModeRequest mode;
    TimeGrid grid;
    std::filesystem::path library;  // empty: the block beside simhost
    std::filesystem::path output = "out/result.csv";
    std::optional<std::filesystem::path> plot;
};

}  // namespace simhost::cli
