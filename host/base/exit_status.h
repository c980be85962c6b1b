// simhost's exit statuses and the failure that carries one, for every mode.
#pragma once

#include <string>

namespace simhost {

// Exit statuses, as the README lists them. A run stopped by a signal exits
// with 128 plus its number (platform::exit_status_for_signal).
enum Exit : int {
    exit_ok = 0,
    exit_run_failed = 1,  // output not written, gnuplot failed
    exit_usage = 2,       // unknown flag, bad or out-of-range value, clashing files
    exit_library = 3,     // block library or firmware image missing or unusable
    exit_input_file = 4,  // input file missing or malformed
    exit_emulator = 5,    // --firmware: QEMU missing or ended, the firmware silent or faulted
};

// Every failure ends as one line on stderr and this status.
struct Failure {
    int status;
    std::string message;
};

}  // namespace simhost
