// Loading a block library the way a circuit simulator does: by path, with
// the platform's loader, resolving `simuser` at run time. The one loader of
// simhost, the tests and the benchmarks; an FMU's binary (fmu_block.h) is
// loaded through it too, as a SharedLibrary.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "blocks/fmu_block.h"
#include "invctl.h"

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
    // already shares that library's globals. On failure returns nullopt and
    // sets `error` to one phrase, without the path.
    static std::optional<SharedLibrary> open(const std::filesystem::path& path, std::string& error);
    // The same checks, then loads a private copy of the file (PrivateCopy),
    // removed on unload: globals of its own.
    static std::optional<SharedLibrary> open_private_copy(const std::filesystem::path& path,
                                                          std::string& error);
    // The same for a library held in memory (read out of an archive), with
    // `extension` (".so", ".dll") for the copy's name.
    static std::optional<SharedLibrary> open_bytes(std::span<const unsigned char> bytes,
                                                   const std::string& extension,
                                                   std::string& error);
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
    // loaded: globals of its own. nullopt with `error` set on failure, or
    // for a library loaded in place.
    std::optional<SharedLibrary> another_copy(std::string& error) const;
    // The name the loader has the private copy under while it is loaded;
    // empty for a library loaded in place. Its bytes stay those checked at
    // load, whatever happens to the original meanwhile.
    const std::filesystem::path& private_file() const;
    // The bytes of the private copy, checked; empty for a library loaded in
    // place.
    std::span<const unsigned char> private_bytes() const;

  private:
    // Loads `path`, checked already, for `copy` (null: in place).
    static std::optional<SharedLibrary> load_file(const std::filesystem::path& path,
                                                  std::shared_ptr<const PrivateCopy> copy,
                                                  std::string& error);
    static std::optional<SharedLibrary> load_copy(std::span<const unsigned char> bytes,
                                                  const std::string& extension, std::string& error);
    SharedLibrary(void* handle, std::shared_ptr<const PrivateCopy> copy)
        : handle_(handle), copy_(std::move(copy)) {}

    void* handle_ = nullptr;
    std::shared_ptr<const PrivateCopy> copy_;  // null when loaded in place
};

// The memory of a loaded library that it can write, as it was when taken:
// its data and zero-initialised segments, less the part the loader makes
// read-only after relocation. For a library that imports nothing (no
// library it needs, no symbol from elsewhere: no heap, no files, no
// sanitizer runtime) and has no thread-local storage,
// that memory is all of its state, and putting it back gives the state of a
// fresh load without the loader, which serves one thread at a time. ELF
// libraries only.
class LoadState {
  public:
    // Taken now, from `library`, a private copy; nullopt where that memory
    // is not all of its state, or on a platform whose libraries this does
    // not read.
    static std::optional<LoadState> take(const SharedLibrary& library);
    // Puts the memory back as it was taken. The library must stay loaded,
    // and no call into it may run meanwhile.
    void restore() const;

  private:
    struct Region {
        unsigned char* at;
        std::vector<unsigned char> bytes;
    };
    std::vector<Region> regions_;
};

class BlockLibrary {
  public:
    // Reads the file, checks it against its own headers (a library for
    // another platform is named as such, one whose parts lie past its end is
    // refused before the loader maps it), loads it and resolves `simuser`.
    // Loading a file that this process has loaded already shares that
    // library's controller state. On failure returns nullopt and sets
    // `error` to one phrase, without the path.
    static std::optional<BlockLibrary> open(const std::filesystem::path& path, std::string& error);

    // The same checks, then loads a private copy of the file (PrivateCopy),
    // so the caller gets a controller state of its own, as freshly loaded,
    // whatever else has the file loaded. The copy is removed on unload.
    static std::optional<BlockLibrary> open_private_copy(const std::filesystem::path& path,
                                                         std::string& error);
    // A private copy's controller state as freshly loaded again, from the
    // same copy (SharedLibrary::reload); nullopt when the loader would not
    // let it go, and then a new copy is needed (another_copy).
    static std::optional<BlockLibrary> reload(BlockLibrary&& used);
    // A new private copy of the same checked bytes, loaded.
    std::optional<BlockLibrary> another_copy(std::string& error) const;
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
    // The library's `simuser`, or nullopt with `error` set.
    static std::optional<BlockLibrary> with_simuser(std::optional<SharedLibrary> library,
                                                    std::string& error);
    BlockLibrary(SharedLibrary library, invctl_simuser_fn entry)
        : library_(std::move(library)), simuser_(entry) {}

    SharedLibrary library_;
    invctl_simuser_fn simuser_ = nullptr;
};

// What --library names: a shared library exporting simuser, or an FMU (a
// .fmu archive, or a folder holding an FMU unpacked). The engine runs
// either without a virtual call: std::visit picks the Block type once.
using LoadedBlock = std::variant<BlockLibrary, FmuBlock>;

// Whether `path` is taken as an FMU: a folder, or a name ending in .fmu
// (any case).
bool names_fmu(const std::filesystem::path& path);

// Loads the block at `path` ready for a run from `start_time` with steps of
// `step`: a library as BlockLibrary::open does (sharing the state of any
// other load of it), an FMU as one new instance, initialised. On failure
// returns nullopt and sets `error` to one phrase, without the path.
std::optional<LoadedBlock> open_block(const std::filesystem::path& path, double start_time,
                                      double step, std::string& error);

// The library file that the build puts beside simhost, or an empty path when
// the program's own location is unknown.
std::filesystem::path default_library_path();

}  // namespace simhost
