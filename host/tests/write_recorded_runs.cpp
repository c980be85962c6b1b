// Rewrites the recordings of the representative runs (recorded_runs.txt),
// for a deliberate change of simhost's output: the build target
// recorded_runs_digests runs it.

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/output_file.h"
#include "recorded_runs.h"

// Runs simhost for each recorded run in a scratch directory of its own, turns each CSV into a
// recording, and writes all the recordings as one text to the file named by the only argument.
// That file is opened only after the last run has succeeded, so a failing run returns 1 before
// touching it.
int main(int argc, char** argv) {
    using namespace simhost;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RECORDINGS_FILE\n", argv[0]);
        return 2;
    }
    std::vector<std::pair<std::string, test::Recording>> recordings;
    for (const test::RecordedRun& run : test::recorded_runs()) {
        const test::ScratchDirectory dir;
        std::string csv;
        const test::ProgramResult r = test::run_recorded(run, dir.path(), csv);
        if (r.exit_code != 0) {
            std::fprintf(stderr, "%s: simhost failed (exit status %d):\n%s", run.name, r.exit_code,
                         r.err.c_str());
            return 1;
        }
        recordings.emplace_back(run.name, test::record(csv));
    }
    Made<PendingFile> file = PendingFile::create(argv[1]);
    // Holds the reason if create failed; commit is reached only when write returned an empty
    // error.
    std::string error = file.reason();
    if (file) error = file->write(test::recordings_text(recordings));
    if (file && error.empty()) error = file->commit();
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    return 0;
}
