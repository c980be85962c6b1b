// simhost's exit statuses and the failure that carries one, for every mode.
#pragma once

#include <string>

namespace simhost {

// Exit statuses: the name the code uses, the number and when simhost exits
// with it, as --help's page and the manual page list them. A run stopped by
// a signal exits with 128 plus its number (platform::exit_status_for_signal),
// which `exit_signal_meaning` words.
#define SIMHOST_EXIT_STATUSES(X)                                                                   \
  X(exit_ok, 0, "the run completed and its files are written")                                     \
  X(exit_run_failed, 1,                                                                            \
    "the output, the plot or the design page could not be written, gnuplot is missing or failed, " \
    "simhost was built without the design page; with --netlist, ngspice stopped, stalled, "        \
    "crashed or cannot be loaded")                                                                 \
  X(exit_usage, 2,                                                                                 \
    "an unknown flag or one given twice, a bad number or a value out of range, flags of "          \
    "different modes together, two names of the same file")                                        \
  X(exit_library, 3,                                                                               \
    "the block library is missing, not a shared library, built for another platform, or has "      \
    "no simuser export; an FMU that cannot be read or instantiated; a firmware image that is not " \
    "an ARM executable or is for another board")                                                   \
  X(exit_input_file, 4,                                                                            \
    "the input file is missing or malformed; with --netlist, the netlist or its wiring is "        \
    "wrong")                                                                                       \
  X(exit_emulator, 5,                                                                              \
    "with --firmware, QEMU is missing or ended, or the firmware is silent or faulted")

enum Exit : int {
#define SIMHOST_EXIT_ENUMERATOR(name, number, meaning) name = number,
    SIMHOST_EXIT_STATUSES(SIMHOST_EXIT_ENUMERATOR)
#undef SIMHOST_EXIT_ENUMERATOR
};

struct ExitStatusMeaning {
    int status;
    const char* meaning;
};

inline constexpr ExitStatusMeaning exit_status_meanings[] = {
#define SIMHOST_EXIT_MEANING(name, number, meaning) {number, meaning},
    SIMHOST_EXIT_STATUSES(SIMHOST_EXIT_MEANING)
#undef SIMHOST_EXIT_MEANING
};

inline constexpr const char* exit_signal_meaning =
    "stopped by a signal (SIGHUP, SIGINT, SIGTERM): 128 plus its number, as a shell reports it; "
    "nothing is written and no temporary file is left";

// Every failure ends as one line on stderr and this status.
struct Failure {
    int status;
    std::string message;
};

}  // namespace simhost
