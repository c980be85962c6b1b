/*
 * Opens shared libraries and FMUs as simulation blocks, checking a library's bytes before the
 * system loader is given it. A library is loaded either from its own path or from a fresh
 * temporary copy, which gives it state of its own. SharedLibrary owns the loader's handle and the
 * temporary file, if there is one, and BlockLibrary adds the `simuser` entry point. open_block
 * chooses between library and FMU from the path. Failures travel up as an empty result with the
 * reason in `error`.
 */
#include "block_library.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "binary_format.h"
#include "platform.h"

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#ifndef SIMHOST_LIBRARY_FILE_NAME
#  if defined(_WIN32)
// Used when the build does not define the name itself; default_library_path looks for it beside
// the program.
#    define SIMHOST_LIBRARY_FILE_NAME "invctl.dll"
#  else
#    define SIMHOST_LIBRARY_FILE_NAME "libinvctl.so"
#  endif
#endif

namespace simhost {
namespace {

#if defined(_WIN32)
void* load(const std::filesystem::path& path, std::string& error) {
    HMODULE module = LoadLibraryW(path.wstring().c_str());
    if (!module) {
        // Read at once, before another system call can replace the code.
        const DWORD code = GetLastError();
        error = "the loader refused it (Windows error " + std::to_string(code) + ": " +
                std::system_category().message(static_cast<int>(code)) + ")";
    }
    return reinterpret_cast<void*>(module);
}
void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void unload(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* load(const std::filesystem::path& path, std::string& error) {
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call during a run. RTLD_LOCAL keeps the library's symbols out of the lookup for others, so
    // that several libraries can each export `simuser`.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, which must not reach std::string.
        const char* message = dlerror();
        error =
            std::string("the loader refused it (") + (message ? message : "unknown error") + ")";
    }
    return handle;
}
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
void unload(void* handle) { dlclose(handle); }
#endif

// Why `bytes` cannot be loaded as a library by this host, or nullopt.
std::optional<std::string> check_bytes(std::span<const unsigned char> bytes) {
    // The header goes first, so that a file for another platform is reported as such; extent_fault
    // sees only bytes that load_incompatibility did not object to.
    if (std::optional<std::string> why =
            load_incompatibility(read_binary_header(bytes), this_host())) {
        return why;
    }
    return extent_fault(bytes);
}

// The whole file, checked as a library for this host; nullopt with `error`
// set when it is not one.
std::optional<std::vector<unsigned char>> read_checked(const std::filesystem::path& path,
                                                       std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error = "no such file";
        return std::nullopt;
    }
    // On POSIX a directory can often be opened as a stream and fails only when read, so it is told
    // apart here to give a clear message.
    if (std::filesystem::is_directory(path, ec)) {
        error = "a directory, not a shared library";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot be read";
        return std::nullopt;
    }
    // Stream buffer iterators deliver the bytes unchanged, without skipping white space. An empty
    // file gives an empty vector, which check_bytes judges like any other.
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    if (file.bad()) {
        error = "read error";
        return std::nullopt;
    }
    if (std::optional<std::string> why = check_bytes(bytes)) {
        error = *why;
        return std::nullopt;
    }
    return bytes;
}

// A new file of its own in the temporary directory holding `bytes`; empty
// with `error` set on failure. Created exclusively, so the name is never
// another user's file or link in a shared directory.
std::filesystem::path write_private_copy(std::span<const unsigned char> bytes,
                                         const std::string& extension, std::string& error) {
    // Atomic, so that threads making copies at once draw different numbers; the process id in the
    // name separates simhost processes running side by side.
    static std::atomic<unsigned> next_copy{0};
    std::error_code ec;
    const std::filesystem::path directory = std::filesystem::temp_directory_path(ec);
    if (ec) {
        error = "no temporary directory for a private copy (" + ec.message() + ")";
        return {};
    }
    // Each attempt draws a new number. In process 4711 the first name for a ".so" is
    // simhost-block-4711-0.so, and if that is taken the next attempt tries
    // simhost-block-4711-1.so.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path copy =
            directory / ("simhost-block-" + std::to_string(platform::process_id()) + "-" +
                         std::to_string(next_copy++) + extension);
        std::string create_error;
        std::FILE* file = platform::create_new_file(copy, create_error);
        if (!file) {
            if (std::filesystem::exists(copy, ec)) continue;  // a stale copy of an earlier run
            // The name is free, so the directory itself is the likely obstacle and another name
            // would not help.
            error =
                "cannot create a private copy in " + directory.string() + " (" + create_error + ")";
            return {};
        }
        // Buffered bytes may reach the disk only at fclose, so its result counts as well. It
        // stands first in the condition below so that the file is closed even after a short write.
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (std::fclose(file) != 0 || !written) {
            std::filesystem::remove(copy, ec);
            error = "cannot write a private copy in " + directory.string();
            return {};
        }
        return copy;
    }
    error = "no free name for a private copy in " + directory.string();
    return {};
}

}  // namespace

// Takes over `copy`, which is empty or the temporary file that `path` names. It is removed here if
// loading fails, otherwise by the destructor of the SharedLibrary returned.
std::optional<SharedLibrary> SharedLibrary::load_file(const std::filesystem::path& path,
                                                      std::filesystem::path copy,
                                                      std::string& error) {
    // An absolute path, so that the loader takes this very file and never
    // searches its library path for a bare name.
    std::error_code ec;
    void* handle = load(std::filesystem::absolute(path, ec), error);
    if (!handle) {
        if (!copy.empty()) std::filesystem::remove(copy, ec);
        return std::nullopt;
    }
    return SharedLibrary(handle, std::move(copy));
}

std::optional<SharedLibrary> SharedLibrary::load_copy(std::span<const unsigned char> bytes,
                                                      const std::string& extension,
                                                      std::string& error) {
    // A distinct file name per copy: the loader would otherwise hand back the
    // library it already has, with its state. The bytes loaded are the bytes
    // checked, whatever happens to the original meanwhile.
    std::filesystem::path copy = write_private_copy(bytes, extension, error);
    if (copy.empty()) return std::nullopt;
    // Passed twice: as the file to load and as the file to delete along with the library.
    return load_file(copy, copy, error);
}

std::optional<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path,
                                                 std::string& error) {
    // Only the verdict is used here; the loader then opens the file by its path. Opening the same
    // path again while it is loaded gives the same instance with shared state, unlike
    // open_private_copy.
    if (!read_checked(path, error)) return std::nullopt;
    return load_file(path, {}, error);
}

std::optional<SharedLibrary> SharedLibrary::open_private_copy(const std::filesystem::path& path,
                                                              std::string& error) {
    const std::optional<std::vector<unsigned char>> bytes = read_checked(path, error);
    if (!bytes) return std::nullopt;
    return load_copy(*bytes, path.extension().string(), error);
}

// For a library held in memory, so the check that read_checked makes for files is made here.
// `extension` is appended to the file name as it stands and needs its dot, as in ".so".
std::optional<SharedLibrary> SharedLibrary::open_bytes(std::span<const unsigned char> bytes,
                                                       const std::string& extension,
                                                       std::string& error) {
    if (std::optional<std::string> why = check_bytes(bytes)) {
        error = *why;
        return std::nullopt;
    }
    return load_copy(bytes, extension, error);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(other.handle_), copy_(std::move(other.copy_)) {
    // Both members must be emptied, or the destructor of `other` would unload the library and
    // delete the file now owned here. A moved-from path has no specified value, hence the explicit
    // clear.
    other.handle_ = nullptr;
    other.copy_.clear();
}

SharedLibrary::~SharedLibrary() {
    // Unload before removing: Windows refuses to delete the file of a loaded library. Pointers
    // obtained from symbol() are invalid from here on.
    if (handle_) unload(handle_);
    if (!copy_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(copy_, ignored);
    }
}

// Null when the library has no such export. The object must still hold its handle, so not after it
// has been moved from.
void* SharedLibrary::symbol(const char* name) const { return find_symbol(handle_, name); }

// Takes an opener's result directly: an empty one passes through with `error` as the opener set
// it. If the export is missing, `library` is destroyed on return, which unloads it and deletes any
// copy.
std::optional<BlockLibrary> BlockLibrary::with_simuser(std::optional<SharedLibrary> library,
                                                       std::string& error) {
    if (!library) return std::nullopt;
    void* entry = library->symbol("simuser");
    if (!entry) {
        error = "no simuser export";
        return std::nullopt;
    }
    // The move hands over the handle without reloading, so `entry` stays valid in the new object.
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

// Goes by the path alone and does not look at the contents: any directory counts, and so does the
// extension in either case, such as "model.FMU". A missing file without that extension is
// therefore reported by BlockLibrary::open.
bool names_fmu(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return true;
    std::string extension = path.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == ".fmu";
}

std::optional<LoadedBlock> open_block(const std::filesystem::path& path, double start_time,
                                      double step, std::string& error) {
    // Start time and step matter only to an FMU; a plain library is returned without using them.
    if (!names_fmu(path)) {
        std::optional<BlockLibrary> library = BlockLibrary::open(path, error);
        if (!library) return std::nullopt;
        return LoadedBlock(std::in_place_type<BlockLibrary>, std::move(*library));
    }
    std::optional<FmuBlock> block = FmuBlock::open(path, error);
    // An FMU is handed out only once initialized. If that fails, `block` is destroyed on return
    // and the caller gets nothing half set up.
    if (!block || !block->initialize(start_time, step, error)) return std::nullopt;
    return LoadedBlock(std::in_place_type<FmuBlock>, std::move(*block));
}

// Gives /opt/sim/libinvctl.so for a program at /opt/sim/simhost, with the default name on POSIX.
// Whether the file exists is not checked, and the result is empty when the program's own path is
// unknown.
std::filesystem::path default_library_path() {
    const std::filesystem::path self = platform::executable_path();
    if (self.empty()) return {};
    return self.parent_path() / SIMHOST_LIBRARY_FILE_NAME;
}

}  // namespace simhost
