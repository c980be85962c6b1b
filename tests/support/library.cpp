/*
 * Turns a load that gave no library into a std::runtime_error naming the path and the reason, so
 * callers get a library or an exception.
 */
#include "library.h"

#include <stdexcept>

namespace invctl::test {
namespace {

BlockLibrary loaded_or_thrown(std::optional<BlockLibrary> library, const std::string& path,
                              const std::string& error) {
    if (!library) throw std::runtime_error("cannot load " + path + ": " + error);
    return std::move(*library);
}

}  // namespace

BlockLibrary load_library(const std::string& path) {
    std::string error;
    // `error` is passed by reference and read only after open has returned.
    return loaded_or_thrown(BlockLibrary::open(path, error), path, error);
}

BlockLibrary load_private_copy(const std::string& path) {
    std::string error;
    return loaded_or_thrown(BlockLibrary::open_private_copy(path, error), path, error);
}

std::string built_library_path() { return INVCTL_LIBRARY_PATH; }

}  // namespace invctl::test
