// The FMUs as the build leaves them unpacked (build/<preset>/fmu/invctl-fmi2
// and invctl-fmi3), copies of them with some files replaced, and the same as
// .fmu archives written with libzip, for the tests of simhost's FMU path.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace simhost::test {

// The unpacked FMU of FMI `version` (2 or 3) that the build made.
std::filesystem::path built_fmu_folder(int version);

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
