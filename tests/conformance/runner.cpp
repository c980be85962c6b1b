// Runs the conformance scenarios on a built block library, loaded as a
// simulator loads it, writes the bits of every call to RECORDING, and checks
// each scenario's fingerprints (FNV-1a over the bits of its inputs, of its
// outputs, and of its outputs with every NaN taken as one) against the
// committed FINGERPRINTS, the reference every platform must meet. Given the recording of another
// platform as well, it compares the two and names the first call and output that differ: the way to
// find what a fingerprint mismatch is (a NaN matches any NaN there).
//
//   conformance_runner LIBRARY RECORDING FINGERPRINTS [REFERENCE]
//   conformance_runner --any-nan LIBRARY RECORDING FINGERPRINTS [REFERENCE]
//   conformance_runner --write-fingerprints LIBRARY RECORDING FINGERPRINTS
//
// The block's contract (CHANGELOG.md) is the same bits for every output
// that is a number and a NaN wherever x86 gives one, of any sign and
// payload. The committed fingerprints are x86's: the first form checks
// every one of them, the outputs' exact bits included, for x86 builds. The
// second leaves out the outputs' exact fingerprint and checks the one that
// takes every NaN as one: the contract, for the builds whose NaNs may
// carry another sign or payload (ARM, whose 0 * inf has its sign bit
// clear; clang's under the sanitizers, which may order the operands of a
// product of two NaNs the other way). The third writes FINGERPRINTS from
// this build instead, for a change of the scenarios or a deliberate change
// of the block's results (on x86 only).
//
// Exit status: 0 when every fingerprint matches (and the recording is
// identical to REFERENCE), 1 when any differs, 2 on a usage, loading or file
// error.

#include <cinttypes>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "recording.h"
#include "scenarios.h"
#include "support/library.h"

namespace invctl::conformance {
namespace {

struct ScenarioPrints {
    std::size_t calls = 0;
    std::uint64_t inputs = 0;
    std::uint64_t outputs = 0;
    std::uint64_t outputs_any_nan = 0;  // every NaN output taken as one
    bool operator==(const ScenarioPrints&) const = default;
    bool equal_with_any_nan(const ScenarioPrints& o) const {
        return calls == o.calls && inputs == o.inputs && outputs_any_nan == o.outputs_any_nan;
    }
};
using Prints = std::map<std::string, ScenarioPrints>;

std::string prints_line(const std::string& name, const ScenarioPrints& p) {
    char text[200];
    std::snprintf(text, sizeof text, "%s %zu %016" PRIx64 " %016" PRIx64 " %016" PRIx64,
                  name.c_str(), p.calls, p.inputs, p.outputs, p.outputs_any_nan);
    return text;
}

// Records every scenario; the fingerprints of each, or nullopt on an error
// already reported.
std::optional<Prints> record(const std::string& library_path, const std::string& recording_path) {
    std::ofstream recording(recording_path, std::ios::binary | std::ios::trunc);
    if (!recording) {
        std::fprintf(stderr, "cannot write %s\n", recording_path.c_str());
        return std::nullopt;
    }
    recording << kRecordingHeader << '\n';
    std::size_t total_calls = 0;
    Prints prints;
    for (const Scenario& scenario : all_scenarios()) {
        // A fresh copy per scenario: each starts from the state at load.
        const test::BlockLibrary library = test::load_private_copy(library_path);
        Fingerprint inputs;
        Fingerprint outputs;
        Fingerprint outputs_any_nan;
        for (std::size_t k = 0; k < scenario.calls.size(); ++k) {
            const Call& call = scenario.calls[k];
            Outputs out{};
            library.step(call.t, call.dt, call.in.data(), out.data());
            inputs.add(call.t);
            inputs.add(call.dt);
            for (const double value : call.in) inputs.add(value);
            for (const double value : out) {
                outputs.add(value);
                outputs_any_nan.add_any_nan_as_one(value);
            }
            recording << recording_line(scenario.name, k + 1, call, out) << '\n';
        }
        total_calls += scenario.calls.size();
        prints[scenario.name] = {scenario.calls.size(), inputs.value(), outputs.value(),
                                 outputs_any_nan.value()};
    }
    recording.close();
    if (!recording) {
        std::fprintf(stderr, "error writing %s\n", recording_path.c_str());
        return std::nullopt;
    }
    std::printf("recorded %zu calls of %s to %s\n", total_calls, library_path.c_str(),
                recording_path.c_str());
    return prints;
}

int write_prints(const Prints& prints, const std::string& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "# Conformance fingerprints: scenario, calls, FNV-1a of the inputs' bits (t, dt,\n"
            "# in[0..4] of every call), FNV-1a of the outputs' bits (out[0..5]), the same\n"
            "# with every NaN output taken as 7ff8000000000000. Every platform's build\n"
            "# must give the calls, the inputs' and the last one: a NaN's sign and\n"
            "# payload are no part of the contract (CHANGELOG.md). The outputs' exact\n"
            "# bits are x86's, which x86 builds must give too; tests/conformance/\n"
            "# runner.cpp writes them.\n";
    for (const auto& [name, p] : prints) file << prints_line(name, p) << '\n';
    file.close();
    if (!file) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 2;
    }
    std::printf("wrote the fingerprints of %zu scenarios to %s\n", prints.size(), path.c_str());
    return 0;
}

std::optional<Prints> read_prints(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "committed fingerprints %s not found\n", path.c_str());
        return std::nullopt;
    }
    Prints prints;
    std::string line;
    std::size_t number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string name;
        ScenarioPrints p;
        fields >> name >> p.calls >> std::hex >> p.inputs >> p.outputs >> p.outputs_any_nan;
        if (!fields || !(fields >> std::ws).eof()) {
            std::fprintf(stderr, "%s:%zu: not a fingerprint line\n", path.c_str(), number);
            return std::nullopt;
        }
        prints[name] = p;
    }
    return prints;
}

// Every scenario of the committed list and of this build, each once.
int check_prints(const Prints& actual, const Prints& committed, const std::string& path,
                 const std::string& recording_path, bool any_nan) {
    std::size_t differing = 0;
    for (const auto& [name, expected] : committed) {
        const auto found = actual.find(name);
        if (found != actual.end() &&
            (any_nan ? found->second.equal_with_any_nan(expected) : found->second == expected)) {
            continue;
        }
        if (differing++ == 0) {
            std::fprintf(stderr, "CONFORMANCE FAILURE: this build differs from %s\n", path.c_str());
        }
        std::fprintf(stderr, "  committed   %s\n  this build  %s\n",
                     prints_line(name, expected).c_str(),
                     found == actual.end() ? (name + " (no such scenario)").c_str()
                                           : prints_line(name, found->second).c_str());
    }
    for (const auto& [name, p] : actual) {
        if (committed.count(name)) continue;
        if (differing++ == 0) {
            std::fprintf(stderr, "CONFORMANCE FAILURE: this build differs from %s\n", path.c_str());
        }
        std::fprintf(stderr, "  not committed: %s\n", prints_line(name, p).c_str());
    }
    if (differing) {
        std::fprintf(stderr,
                     "  %zu of %zu scenarios differ; compare %s with another platform's recording "
                     "(give it as REFERENCE) to find the first call that differs\n",
                     differing, committed.size(), recording_path.c_str());
        return 1;
    }
    std::printf("%s of all %zu scenarios equals %s\n",
                any_nan ? "every fingerprint but the outputs' exact one (a NaN as any NaN)"
                        : "every fingerprint",
                committed.size(), path.c_str());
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
        std::printf("identical to %s: every bit of all %zu calls, a NaN as any NaN\n",
                    reference_path.c_str(), comparison.lines);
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
    using namespace invctl::conformance;
    const std::string first = argc > 1 ? argv[1] : "";
    const bool writing = first == "--write-fingerprints";
    const bool any_nan = first == "--any-nan";
    const int flags = writing || any_nan ? 1 : 0;
    const int operands = argc - 1 - flags;
    if (writing ? operands != 3 : (operands < 3 || operands > 4)) {
        std::fprintf(stderr,
                     "usage: %s LIBRARY RECORDING FINGERPRINTS [REFERENCE]\n"
                     "       %s --any-nan LIBRARY RECORDING FINGERPRINTS [REFERENCE]\n"
                     "       %s --write-fingerprints LIBRARY RECORDING FINGERPRINTS\n",
                     argv[0], argv[0], argv[0]);
        return 2;
    }
    try {
        char** args = argv + flags;
        const std::optional<Prints> prints = record(args[1], args[2]);
        if (!prints) return 2;
        if (writing) return write_prints(*prints, args[3]);
        const std::optional<Prints> committed = read_prints(args[3]);
        if (!committed) return 2;
        const int checked = check_prints(*prints, *committed, args[3], args[2], any_nan);
        if (operands == 3) return checked;
        const int compared = compare(args[2], args[4]);
        return compared != 0 ? compared : checked;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "error: %s\n", error.what());
        return 2;
    }
}
