// The files of an FMU, read where they are: inside a .fmu archive (a zip
// file, read with libzip where the build has it, SIMHOST_HAVE_LIBZIP) or in
// an FMU unpacked into a folder (modelDescription.xml and binaries/ at its
// top), which every build reads.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/reason.h"

namespace simhost {

class FmuArchive {
  public:
    // A folder is read as an unpacked FMU; any other file as a zip archive.
    // Refused with one phrase: "not a zip
    // archive (...)", "a .fmu archive, which this build cannot unpack (...)"
    // where there is no zip library.
    static Made<FmuArchive> open(const std::filesystem::path& path);

    FmuArchive(FmuArchive&&) noexcept;
    FmuArchive& operator=(FmuArchive&&) noexcept;
    ~FmuArchive();

    bool is_folder() const { return !folder_.empty(); }
    // The folder of an unpacked FMU; empty for an archive.
    const std::filesystem::path& folder() const { return folder_; }

    // Whether the file `name` ('/'-separated, from the top) is there.
    bool contains(const std::string& name) const;
    // Its bytes, or refused ("no NAME in it", a read error).
    // Files of more than 256 MiB are refused: no FMU of this controller comes
    // near, and a damaged size must not exhaust memory.
    Made<std::vector<unsigned char>> read(const std::string& name) const;
    // The names of the folders under binaries/, sorted.
    std::vector<std::string> platforms() const;
    // Each member of an archive whose bytes do not match its CRC or its
    // size, in the archive's order: every member is read through once, as
    // `unzip -t` does, so that a damaged file is found though this platform
    // never reads it. None for a folder, which holds no checksums.
    struct Damage {
        std::string name;
        std::string why;  // libzip's words, or how many bytes came
    };
    std::vector<Damage> damaged_members() const;

  private:
    struct Zip;
    FmuArchive() = default;
    std::filesystem::path folder_;
    std::unique_ptr<Zip> zip_;
};

}  // namespace simhost
