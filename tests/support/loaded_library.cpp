/*
 * Loads a library by path, resolves `simuser` in it and ties the handle to one move-only object
 * that unloads it on destruction. The platform's loader calls sit behind helpers with the same
 * signatures on both sides. A private copy goes through the same open, and its object then also
 * owns the temporary file.
 */
#include "loaded_library.h"

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <unistd.h>
#endif

namespace invctl::test {
namespace {

#if defined(_WIN32)
void* load(const std::string& path) {
    return static_cast<void*>(LoadLibraryW(std::filesystem::path(path).wstring().c_str()));
}
void* find_simuser(void* handle) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), "simuser"));
}
void unload(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
std::string last_error() { return "Windows error " + std::to_string(GetLastError()); }
unsigned long process_id() { return GetCurrentProcessId(); }
#else
// RTLD_NOW makes an unresolved symbol fail here instead of in a later call.
void* load(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* find_simuser(void* handle) { return dlsym(handle, "simuser"); }
void unload(void* handle) { dlclose(handle); }
std::string last_error() {
    const char* message = dlerror();
    return message ? message : "unknown error";
}
unsigned long process_id() { return static_cast<unsigned long>(getpid()); }
#endif

}  // namespace

LoadedLibrary LoadedLibrary::open(const std::string& path) {
    void* handle = load(path);
    if (!handle) throw std::runtime_error("cannot load " + path + ": " + last_error());
    void* symbol = find_simuser(handle);
    if (!symbol) {
        // No object owns the handle yet, so it is released by hand before the throw.
        unload(handle);
        throw std::runtime_error(path + " has no simuser export");
    }
    return LoadedLibrary(handle, reinterpret_cast<invctl_simuser_fn>(symbol), {});
}

LoadedLibrary LoadedLibrary::open_private_copy(const std::string& path) {
    // A distinct file name per copy: the loader would otherwise hand back the
    // library it already has, with its state.
    static std::atomic<unsigned> next_copy{0};
    const std::filesystem::path source(path);
    // In process 4242 the third copy of a .so file is invctl-test-4242-2.so; the process id
    // separates programs running at once.
    const std::filesystem::path copy = std::filesystem::temp_directory_path() /
                                       ("invctl-test-" + std::to_string(process_id()) + "-" +
                                        std::to_string(next_copy++) + source.extension().string());
    std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
    try {
        LoadedLibrary library = open(copy.string());
        library.copy_path_ = copy.string();
        return library;
    } catch (...) {
        std::filesystem::remove(copy);
        throw;
    }
}

// The source is emptied so that its destructor neither unloads the library nor deletes the copy.
LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept
    : handle_(other.handle_), simuser_(other.simuser_), copy_path_(std::move(other.copy_path_)) {
    other.handle_ = nullptr;
    other.simuser_ = nullptr;
    other.copy_path_.clear();
}

// Unloads first, since Windows refuses to delete a loaded library's file; the error_code overload
// keeps a failed removal from throwing out of the destructor.
LoadedLibrary::~LoadedLibrary() {
    if (handle_) unload(handle_);
    if (!copy_path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(copy_path_, ignored);
    }
}

std::string built_library_path() { return INVCTL_LIBRARY_PATH; }

}  // namespace invctl::test
