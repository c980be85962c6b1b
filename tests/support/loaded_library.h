// Loads the block library the way a simulator does: by path, resolving
// `simuser` at run time.
#pragma once

#include <string>

#include "invctl.h"

namespace invctl::test {

class LoadedLibrary {
  public:
    // Loads `path` itself. Loading a path that is already loaded in this
    // process shares that library's state.
    static LoadedLibrary open(const std::string& path);
    // Copies `path` to a new temporary file and loads the copy, so the caller
    // gets a controller state of its own, as freshly loaded.
    static LoadedLibrary open_private_copy(const std::string& path);

    LoadedLibrary(LoadedLibrary&& other) noexcept;
    LoadedLibrary& operator=(LoadedLibrary&&) = delete;
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    ~LoadedLibrary();

    invctl_simuser_fn simuser() const { return simuser_; }

  private:
    LoadedLibrary(void* handle, invctl_simuser_fn fn, std::string copy_path)
        : handle_(handle), simuser_(fn), copy_path_(std::move(copy_path)) {}

    void* handle_ = nullptr;
    invctl_simuser_fn simuser_ = nullptr;
    std::string copy_path_;  // removed on unload; empty when not a copy
};

// The library under test, as built beside the tests.
std::string built_library_path();

}  // namespace invctl::test
