// Loading a block library the way a circuit simulator does: by path, with
// the platform's loader, resolving `simuser` at run time. The one loader of
// simhost, the tests and the benchmarks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "invctl.h"

namespace simhost {

class BlockLibrary {
  public:
    // Reads the file, checks it against its own headers (a library for
    // another platform is named as such, one whose parts lie past its end is
    // refused before the loader maps it), loads it and resolves `simuser`.
    // Loading a file that this process has loaded already shares that
    // library's controller state. On failure returns nullopt and sets
    // `error` to one phrase, without the path.
    static std::optional<BlockLibrary> open(const std::filesystem::path& path, std::string& error);

    // The same checks, then loads a copy of the file under a new name in the
    // temporary directory, so the caller gets a controller state of its own,
    // as freshly loaded, whatever else has the file loaded. The copy is
    // removed on unload.
    static std::optional<BlockLibrary> open_private_copy(const std::filesystem::path& path,
                                                         std::string& error);

    BlockLibrary(BlockLibrary&& other) noexcept;
    BlockLibrary& operator=(BlockLibrary&&) = delete;
    BlockLibrary(const BlockLibrary&) = delete;
    BlockLibrary& operator=(const BlockLibrary&) = delete;
    // Unloads the library; its controller state goes with it.
    ~BlockLibrary();

    invctl_simuser_fn simuser() const { return simuser_; }
    // The private copy's file while it is loaded; empty for a library loaded
    // in place. Its bytes stay those checked at load, whatever happens to the
    // original meanwhile.
    const std::filesystem::path& private_file() const { return copy_; }

    // One step of the library's controller: a Block (blocks.h).
    void step(double t, double dt, const double* in, double* out) const {
        simuser_(t, dt, in, out);
    }

  private:
    // Loads `path`, checked already; removes `copy`, if any, on failure.
    static std::optional<BlockLibrary> load_file(const std::filesystem::path& path,
                                                 std::filesystem::path copy, std::string& error);
    BlockLibrary(void* handle, invctl_simuser_fn entry, std::filesystem::path copy)
        : handle_(handle), simuser_(entry), copy_(std::move(copy)) {}

    void* handle_ = nullptr;
    invctl_simuser_fn simuser_ = nullptr;
    std::filesystem::path copy_;  // removed on unload; empty when not a copy
};

// The library file that the build puts beside simhost, or an empty path when
// the program's own location is unknown.
std::filesystem::path default_library_path();

}  // namespace simhost
