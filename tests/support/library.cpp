/*
 * Opens the block library through simhost and turns a failed load into a std::runtime_error
 * carrying the path and the loader's reason.
 */
#include "library.h"

#include <stdexcept>

namespace invctl::test {
namespace {

// Owns the result by value, so the library can be moved out to the caller; the check must precede
// the dereference.
BlockLibrary loaded_or_thrown(simhost::Made<BlockLibrary> library, const std::string& path) {
    if (!library) throw std::runtime_error("cannot load " + path + ": " + library.reason());
    return std::move(*library);
}

}  // namespace

BlockLibrary load_library(const std::string& path) {
    return loaded_or_thrown(BlockLibrary::open(path), path);
}

BlockLibrary load_private_copy(const std::string& path) {
    return loaded_or_thrown(BlockLibrary::open_private_copy(path), path);
}

std::string built_library_path() { return INVCTL_LIBRARY_PATH; }

}  // namespace invctl::test
