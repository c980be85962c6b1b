// Loading a shared library the way a circuit simulator does: by path, with
// the platform's loader, after checking the file against this host's binary
// format (binary_format.h). The one loader of simhost, the tests and the
// benchmarks: a block library (blocks/block_library.h) and an FMU's binary
// (blocks/fmu_block.h) are both loaded through it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/reason.h"

namespace simhost {

// A library's bytes, checked, under a name of their own, so that the loader
// takes them for a library of its own: a new file in the temporary directory
// or, where that directory is missing or lets no file be executed from it (a
// noexec mount, as cluster nodes often have), an anonymous file in memory
// (Linux). Removed once nothing loaded from it is left.
class PrivateCopy;

// A shared library checked against this host (its headers name another
// platform, or place parts past the file's end: refused before the loader
// maps it) and loaded with the platform's loader, by absolute path.
class SharedLibrary {
  public:
    // Loads `path` itself; loading a file that this process has loaded
    // already shares that library's globals. On failure, why in one
    // phrase, without the path.
    static Made<SharedLibrary> open(const std::filesystem::path& path);
    // The same checks, then loads a private copy of the file (PrivateCopy),
    // removed on unload: globals of its own.
    static Made<SharedLibrary> open_private_copy(const std::filesystem::path& path);
    // The same for a library held in memory (read out of an archive), with
    // `extension` (".so", ".dll") for the copy's name.
    static Made<SharedLibrary> open_bytes(std::span<const unsigned char> bytes,
                                          const std::string& extension);
    // Unloads `used`, a private copy, and loads the same copy again, with
    // globals as freshly loaded: no new file. nullopt when the loader still
    // holds the copy after the unload (its globals would carry over) or will
    // not load it again; the copy is then removed.
    static std::optional<SharedLibrary> reload(SharedLibrary&& used);

    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&&) = delete;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // The exported function `name`, or nullptr.
    void* symbol(const char* name) const;
    // The platform loader's handle.
    void* handle() const { return handle_; }
    // A new private copy of the bytes this private copy was loaded from,
    // loaded: globals of its own. Why not on failure, or for a library
    // loaded in place.
    Made<SharedLibrary> another_copy() const;
    // The name the loader has the private copy under while it is loaded;
    // empty for a library loaded in place. Its bytes stay those checked at
    // load, whatever happens to the original meanwhile.
    const std::filesystem::path& private_file() const;
    // The bytes of the private copy, checked; empty for a library loaded in
    // place.
    std::span<const unsigned char> private_bytes() const;

  private:
    // Loads `path`, checked already, for `copy` (null: in place).
    static Made<SharedLibrary> load_file(const std::filesystem::path& path,
                                         std::shared_ptr<const PrivateCopy> copy);
    static Made<SharedLibrary> load_copy(std::span<const unsigned char> bytes,
                                         const std::string& extension);
    SharedLibrary(void* handle, std::shared_ptr<const PrivateCopy> copy)
        : handle_(handle), copy_(std::move(copy)) {}

    void* handle_ = nullptr;
    std::shared_ptr<const PrivateCopy> copy_;  // null when loaded in place
};

}  // namespace simhost
