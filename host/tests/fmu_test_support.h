// The FMUs as the build leaves them unpacked (build/<preset>/fmu/invctl-fmi2
// and invctl-fmi3), copies of them with some files replaced, and the same as
// .fmu archives written with libzip, for the tests of simhost's FMU path.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace simhost::test {

// The unpacked FMU of FMI `version` (2 or 3) that the build made.
std::filesystem::path built_fmu_folder(int version);

// The binary of FMI `version` as the build links it, beside the folders
// (also where no FMU of that version can carry it).
std::filesystem::path built_fmu_binary(int version);

// Whether the standard of FMI `version` names a binaries folder for this
// platform: FMI 2 names none for aarch64, where the FMI 2 FMU cannot run.
bool fmu_runs_here(int version);

// The cases of `cases` that can run here (`runs_here(case)`), for the
// parameters of a test: FMI 2 cases on aarch64 cannot.
template <typename Cases, typename RunsHere>
auto runnable_here(const Cases& cases, RunsHere runs_here) {
    std::vector<std::decay_t<decltype(*std::begin(cases))>> kept;
    for (const auto& c : cases) {
        if (runs_here(c)) kept.push_back(c);
    }
    return kept;
}

// Every file of an FMU by its '/'-separated name inside it.
using FmuFiles = std::map<std::string, std::string>;

// The files of `folder`, recursively.
FmuFiles read_fmu_files(const std::filesystem::path& folder);

// Writes `files` as an unpacked FMU into the new folder `folder`.
void write_fmu_folder(const FmuFiles& files, const std::filesystem::path& folder);

// Whether this build can write and read .fmu archives (libzip).
bool archives_supported();
// Writes `files` as a zip archive `archive` (deflated, as FMU tools do).
// Throws when archives_supported() is false.
void write_fmu_archive(const FmuFiles& files, const std::filesystem::path& archive);

// `text` with the first `from` replaced by `to`; throws when `from` is not
// in it, so that a test cannot quietly edit nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to);

}  // namespace simhost::test
