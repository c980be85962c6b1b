// simhost: runs the invctl block in a simulated single-phase inverter (or on
// recorded inputs), writes every step's signals to CSV, draws them with
// gnuplot and prints the figures of the run.

#include <string>
#include <vector>

#include "base/platform.h"
#include "cli/run.h"

int main(int argc, char** argv) {
    // Before anything else, and once: no thread exists yet to race with.
    simhost::platform::ignore_broken_pipes();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return simhost::cli::run(arguments);
}
