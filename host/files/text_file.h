// Reading a whole input file (a recorded-input CSV, a netlist) at once.
#pragma once

#include <filesystem>
#include <string>

#include "base/reason.h"

namespace simhost {

// The file's bytes, or why not in one phrase without the path: "no such
// file", "is a directory", "cannot be read" or "read error".
Made<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace simhost
