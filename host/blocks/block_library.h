// A block library as a circuit simulator loads it: a shared library
// (library/shared_library.h) exporting `simuser`, resolved at run time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "invctl.h"
#include "library/load_state.h"
#include "library/shared_library.h"

namespace simhost {

class BlockLibrary {
  public:
    // Reads the file, checks it against its own headers (a library for
    // another platform is named as such, one whose parts lie past its end is
    // refused before the loader maps it), loads it and resolves `simuser`.
    // Loading a file that this process has loaded already shares that
    // library's controller state. On failure, why in one phrase, without
    // the path.
    static Made<BlockLibrary> open(const std::filesystem::path& path);

    // The same checks, then loads a private copy of the file (PrivateCopy),
    // so the caller gets a controller state of its own, as freshly loaded,
    // whatever else has the file loaded. The copy is removed on unload.
    static Made<BlockLibrary> open_private_copy(const std::filesystem::path& path);
    // A private copy's controller state as freshly loaded again, from the
    // same copy (SharedLibrary::reload); nullopt when the loader would not
    // let it go, and then a new copy is needed (another_copy).
    static std::optional<BlockLibrary> reload(BlockLibrary&& used);
    // A new private copy of the same checked bytes, loaded.
    Made<BlockLibrary> another_copy() const;
    // Its state as loaded, for putting back (LoadState); nullopt where that
    // cannot be done, and then reload() makes a fresh state.
    std::optional<LoadState> load_state() const { return LoadState::take(library_); }

    BlockLibrary(BlockLibrary&& other) noexcept = default;
    BlockLibrary& operator=(BlockLibrary&&) = delete;
    BlockLibrary(const BlockLibrary&) = delete;
    BlockLibrary& operator=(const BlockLibrary&) = delete;
    // Unloads the library; its controller state goes with it.
    ~BlockLibrary() = default;

    invctl_simuser_fn simuser() const { return simuser_; }
    // The private copy's file while it is loaded; empty for a library loaded
    // in place. Its bytes stay those checked at load, whatever happens to the
    // original meanwhile.
    const std::filesystem::path& private_file() const { return library_.private_file(); }

    // One step of the library's controller: a Block (blocks.h).
    void step(double t, double dt, const double* in, double* out) const {
        simuser_(t, dt, in, out);
    }

  private:
    // The library's `simuser`, or why not (the library's own reason when it
    // was not loaded).
    static Made<BlockLibrary> with_simuser(Made<SharedLibrary> library);
    BlockLibrary(SharedLibrary library, invctl_simuser_fn entry)
        : library_(std::move(library)), simuser_(entry) {}

    SharedLibrary library_;
    invctl_simuser_fn simuser_ = nullptr;
};

}  // namespace simhost
