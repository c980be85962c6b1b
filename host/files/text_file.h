// Reading a whole input file (a recorded-input CSV, a netlist) at once.
#pragma once

#include <filesystem>
#include <string>

namespace simhost {

// The file's bytes. On failure returns an empty string and sets `error` to
// one phrase without the path: "no such file", "is a directory", "cannot be
// read" or "read error".
std::string read_whole_file(const std::filesystem::path& path, std::string& error);

}  // namespace simhost
