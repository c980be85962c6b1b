// A mode: one way of running the block (the embedded circuit, recorded
// inputs, a netlist, a sweep), or of making a table without a run (--join).
// Each is one class in its own cli/*_mode.cpp that owns its flags, its
// checks, the files it reads and its run; modes.cpp lists them.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "base/exit_status.h"
#include "base/reason.h"
#include "cli/request.h"
#include "engine/circuit.h"

namespace simhost::cli {

// What a mode may take from the other modes' flags, or exclude, while the
// command line is being set up: the modes add their flags in the order of
// modes.cpp, each seeing what those before it left here.
struct SharedFlags {
    CLI::Option* stop_time = nullptr;    // --stop-time
    CLI::Option* output_file = nullptr;  // --output-file
    // The circuit's flags, the closed loop's, which a netlist takes in part
    // and a sweep whole; filled by the closed loop.
    const CircuitSetup* circuit = nullptr;
    std::vector<CLI::Option*> circuit_flags;
    // The flags that select the modes added so far.
    std::vector<CLI::Option*> mode_flags;
};

// A file a run reads, with the flag that named it: no output may be it.
struct NamedFile {
    const char* flag;
    std::filesystem::path path;
};

class Mode {
  public:
    virtual ~Mode() = default;

    // Adds the mode's flags to `app`, bound to this object, and returns the
    // flag that selects the mode (nullptr: the default mode, the first).
    virtual CLI::Option* add_flags(CLI::App& app, SharedFlags& shared) = 0;

    // Once the command line has selected this mode: takes what it needs of
    // the shared flags, and sets the defaults it has for the common ones in
    // `request`; a Failure (exit_usage) for a flag it cannot take.
    virtual std::optional<Failure> take(const CLI::App& app, const SharedFlags& shared,
                                        Request& request);

    // Why the mode's own values cannot make a run on the request's grid
    // (one line naming the flag), or nullopt. Pure.
    virtual Reason check(const Request& request) const;

    // Why an HTML page (--plot FILE.html) cannot show the run, or nullopt.
    // A single run's page holds its every step.
    virtual Reason check_page(const Request& request) const;

    // The files the run reads besides the block.
    virtual std::vector<NamedFile> files_read() const;

    // Runs a validated request: reads, loads and opens what it needs (a bad
    // path fails before the first step), runs and publishes (publish.h).
    // Throws Failure.
    virtual void run(const Request& request, const Cancellation& cancel) const = 0;
};

}  // namespace simhost::cli
