/*
 * Turns a loaded shared library into a callable controller: opening, reloading and copying all end
 * in with_simuser, which resolves the entry point.
 */
#include "blocks/block_library.h"

namespace simhost {

// A failed load passes through with its own reason, so callers hand over their result untested.
Made<BlockLibrary> BlockLibrary::with_simuser(Made<SharedLibrary> library) {
    if (!library) return Refusal{library.reason()};
    void* entry = library->symbol("simuser");
    if (!entry) return Refusal{"no simuser export"};
    return BlockLibrary(std::move(*library), reinterpret_cast<invctl_simuser_fn>(entry));
}

Made<BlockLibrary> BlockLibrary::open(const std::filesystem::path& path) {
    return with_simuser(SharedLibrary::open(path));
}

Made<BlockLibrary> BlockLibrary::open_private_copy(const std::filesystem::path& path) {
    return with_simuser(SharedLibrary::open_private_copy(path));
}

// Looks `simuser` up again, as the reloaded library may sit at another address. Don't step `used`
// afterwards, even on nullopt.
std::optional<BlockLibrary> BlockLibrary::reload(BlockLibrary&& used) {
    std::optional<SharedLibrary> library = SharedLibrary::reload(std::move(used.library_));
    if (!library) return std::nullopt;
    Made<BlockLibrary> block = with_simuser(std::move(*library));
    if (!block) return std::nullopt;
    return std::move(*block);
}

Made<BlockLibrary> BlockLibrary::another_copy() const {
    return with_simuser(library_.another_copy());
}

}  // namespace simhost
