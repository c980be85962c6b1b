// Loading a block library the way a circuit simulator does: by path, with
// the platform's loader, resolving `simuser` at run time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "invctl.h"

namespace simhost {

class BlockLibrary {
  public:
    // Checks the file's header (so that a library for another platform is
    // named as such), loads it and resolves `simuser`. On failure returns
    // nullopt and sets `error` to one phrase, without the path.
    static std::optional<BlockLibrary> open(const std::filesystem::path& path, std::string& error);

    BlockLibrary(BlockLibrary&& other) noexcept;
    BlockLibrary& operator=(BlockLibrary&&) = delete;
    BlockLibrary(const BlockLibrary&) = delete;
    BlockLibrary& operator=(const BlockLibrary&) = delete;
    // Unloads the library; its controller state goes with it.
    ~BlockLibrary();

    invctl_simuser_fn simuser() const { return simuser_; }

  private:
    BlockLibrary(void* handle, invctl_simuser_fn entry) : handle_(handle), simuser_(entry) {}

    void* handle_ = nullptr;
    invctl_simuser_fn simuser_ = nullptr;
};

// The library file that the build puts beside simhost, or an empty path when
// the program's own location is unknown.
std::filesystem::path default_library_path();

}  // namespace simhost
