// Runs the recorded scenarios on a built block library, loaded as a
// simulator loads it, and writes the bits of every call. Given the recording
// of another platform, it also compares the two and names the first call and
// output that differ.
//
//   conformance_runner LIBRARY RECORDING [REFERENCE]
//
// Exit status: 0 when recorded (and identical to REFERENCE), 1 when the
// recordings differ, 2 on a usage, loading or file error.

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "recording.h"
#include "scenarios.h"
#include "support/library.h"

namespace invctl::conformance {
namespace {

int record(const std::string& library_path, const std::string& recording_path) {
    std::ofstream recording(recording_path, std::ios::binary | std::ios::trunc);
    if (!recording) {
        std::fprintf(stderr, "cannot write %s\n", recording_path.c_str());
        return 2;
    }
    recording << kRecordingHeader << '\n';
    std::size_t total_calls = 0;
    for (const Scenario& scenario : all_scenarios()) {
        // A fresh copy per scenario: each starts from the state at load.
        const test::BlockLibrary library = test::load_private_copy(library_path);
        Fingerprint fingerprint;
        for (std::size_t k = 0; k < scenario.calls.size(); ++k) {
            const Call& call = scenario.calls[k];
            Outputs out{};
            library.simuser()(call.t, call.dt, call.in.data(), out.data());
            for (const double value : out) fingerprint.add(value);
            recording << recording_line(scenario.name, k + 1, call, out) << '\n';
        }
        total_calls += scenario.calls.size();
        std::printf("%-24s %7zu calls, outputs fingerprint %016" PRIx64 "\n", scenario.name.c_str(),
                    scenario.calls.size(), fingerprint.value());
    }
    recording.close();
    if (!recording) {
        std::fprintf(stderr, "error writing %s\n", recording_path.c_str());
        return 2;
    }
    std::printf("recorded %zu calls of %s to %s\n", total_calls, library_path.c_str(),
                recording_path.c_str());
    return 0;
}

int compare(const std::string& recording_path, const std::string& reference_path) {
    std::ifstream reference(reference_path, std::ios::binary);
    if (!reference) {
        std::fprintf(stderr,
                     "reference recording %s not found: record it first on the reference "
                     "platform (the linux preset's tests do)\n",
                     reference_path.c_str());
        return 2;
    }
    std::ifstream recording(recording_path, std::ios::binary);
    if (!recording) {
        std::fprintf(stderr, "cannot read %s\n", recording_path.c_str());
        return 2;
    }
    const Comparison comparison = compare_recordings(reference, recording);
    if (!comparison.first) {
        std::printf("identical to %s: every bit of all %zu calls\n", reference_path.c_str(),
                    comparison.lines);
        return 0;
    }
    const Difference& d = *comparison.first;
    std::fprintf(stderr,
                 "CONFORMANCE FAILURE: %s differs from the reference %s\n"
                 "  first difference: scenario %s, call %s, %s (line %zu)\n"
                 "    reference   %s\n"
                 "    this build  %s\n"
                 "  %zu of %zu lines differ\n",
                 recording_path.c_str(), reference_path.c_str(), d.scenario.c_str(), d.call.c_str(),
                 d.field.c_str(), d.line, describe_bits(d.reference_bits).c_str(),
                 describe_bits(d.actual_bits).c_str(), comparison.differing_lines,
                 comparison.lines);
    return 1;
}

}  // namespace
}  // namespace invctl::conformance

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s LIBRARY RECORDING [REFERENCE]\n", argv[0]);
        return 2;
    }
    try {
        const int recorded = invctl::conformance::record(argv[1], argv[2]);
        if (recorded != 0 || argc == 3) return recorded;
        return invctl::conformance::compare(argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "error: %s\n", error.what());
        return 2;
    }
}
