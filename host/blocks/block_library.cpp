/*
 * Turns a loaded shared library into a block library by looking up its `simuser` export; opening,
 * copying and reloading all end in with_simuser.
 */
#include "blocks/block_library.h"

namespace simhost {

std::optional<BlockLibrary> BlockLibrary::with_simuser(std::optional<SharedLibrary> library,
                                                       std::string& error) {
    // Nothing was loaded, so `error` stays as the loading call left it.
    if (!library) return std::nullopt;
    void* entry = library->symbol("simuser");
    if (!entry) {
        error = "no simuser export";
        return std::nullopt;
    }
    return BlockLibrary(std::move(*library), reinterpret_cast<invctl_simuser_fn>(entry));
}

std::optional<BlockLibrary> BlockLibrary::open(const std::filesystem::path& path,
                                               std::string& error) {
    return with_simuser(SharedLibrary::open(path, error), error);
}

std::optional<BlockLibrary> BlockLibrary::open_private_copy(const std::filesystem::path& path,
                                                            std::string& error) {
    return with_simuser(SharedLibrary::open_private_copy(path, error), error);
}

// The old entry address is not carried over: `simuser` is looked up again, since the reloaded
// library may lie elsewhere in memory. The reason for a failure is dropped, and the caller sees
// only nullopt.
std::optional<BlockLibrary> BlockLibrary::reload(BlockLibrary&& used) {
    std::optional<SharedLibrary> library = SharedLibrary::reload(std::move(used.library_));
    std::string ignored;
    return with_simuser(std::move(library), ignored);
}

std::optional<BlockLibrary> BlockLibrary::another_copy(std::string& error) const {
    return with_simuser(library_.another_copy(error), error);
}

}  // namespace simhost
