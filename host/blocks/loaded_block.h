// The block that --library names, loaded: a block library (block_library.h)
// or an FMU (fmu_block.h).
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "base/reason.h"
#include "blocks/block_library.h"
#include "blocks/fmu_block.h"

namespace simhost {

// What --library names: a shared library exporting simuser, or an FMU (a
// .fmu archive, or a folder holding an FMU unpacked). The engine runs
// either without a virtual call: std::visit picks the Block type once.
using LoadedBlock = std::variant<BlockLibrary, FmuBlock>;

// Whether `path` is taken as an FMU: a folder, or a name ending in .fmu
// (any case).
bool names_fmu(const std::filesystem::path& path);

// Loads the block at `path` ready for a run from `start_time` with steps of
// `step`: a library as BlockLibrary::open does (sharing the state of any
// other load of it), an FMU as one new instance with `parameters` (names of
// its model description, with their values) set, initialised. A library has
// its parameters built in and takes none. Refused with one phrase, without
// the path.
Made<LoadedBlock> open_block(const std::filesystem::path& path, double start_time, double step,
                             std::span<const std::pair<std::string, double>> parameters = {});

// The block simhost loads by default: the library file beside it, where a
// build puts it, or the one in the lib folder of its installed prefix; an
// empty path when the program's own location is unknown.
std::filesystem::path default_library_path();

}  // namespace simhost
