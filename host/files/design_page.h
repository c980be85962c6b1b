// The design page that --design FILE.html writes: one self-contained HTML
// file that runs the block and the embedded circuit in the browser (the
// WebAssembly module of host/design, embedded into simhost when it is built)
// and redraws the scope of --plot X.html as the user moves a control. It
// fetches nothing: the module is inline, compiled from its bytes, which is
// all its content security policy allows besides the inline code.
#pragma once

#include <optional>
#include <string>

#include "base/reason.h"
#include "controller/parameters.h"
#include "engine/circuit.h"
#include "engine/time_grid.h"

namespace simhost {

// Where the page starts: the run the command line's flags describe.
struct DesignStart {
    TimeGrid grid;
    CircuitSetup circuit;
    invctl::RuntimeParameters controller;
    // The FMU that the page's command lines run with controller parameters
    // of their own (--library X.fmu, as given); none given: the page names
    // the release's.
    std::optional<std::string> fmu;
    std::string output_file;  // --output-file as given
    std::string version;      // simhost's, which the page says wrote it
};

// Whether this simhost holds the page's module (a build with
// INVCTL_DESIGN_PAGE), and why not.
Reason design_page_missing();

// The page, starting at `start`. Call only where design_page_missing() is
// nullopt.
std::string design_page(const DesignStart& start);

}  // namespace simhost
