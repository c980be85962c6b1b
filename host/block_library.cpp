#include "block_library.h"

#include <fstream>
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
        const DWORD code = GetLastError();
        error = "the loader refused it (Windows error " + std::to_string(code) + ": " +
                std::system_category().message(static_cast<int>(code)) + ")";
    }
    return reinterpret_cast<void*>(module);
}
void* find_simuser(void* handle) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), "simuser"));
}
void unload(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
void* load(const std::filesystem::path& path, std::string& error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* message = dlerror();
        error =
            std::string("the loader refused it (") + (message ? message : "unknown error") + ")";
    }
    return handle;
}
void* find_simuser(void* handle) { return dlsym(handle, "simuser"); }
void unload(void* handle) { dlclose(handle); }
#endif

}  // namespace

std::optional<BlockLibrary> BlockLibrary::open(const std::filesystem::path& path,
                                               std::string& error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error = "no such file";
        return std::nullopt;
    }
    if (std::filesystem::is_directory(path, ec)) {
        error = "a directory, not a shared library";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot be read";
        return std::nullopt;
    }
    std::vector<unsigned char> head(4096);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    if (std::optional<std::string> why =
            load_incompatibility(read_binary_header(head), this_host())) {
        error = *why;
        return std::nullopt;
    }
    // An absolute path, so that the loader takes this very file and never
    // searches its library path for a bare name.
    void* handle = load(std::filesystem::absolute(path, ec), error);
    if (!handle) return std::nullopt;
    void* symbol = find_simuser(handle);
    if (!symbol) {
        unload(handle);
        error = "no simuser export";
        return std::nullopt;
    }
    return BlockLibrary(handle, reinterpret_cast<invctl_simuser_fn>(symbol));
}

BlockLibrary::BlockLibrary(BlockLibrary&& other) noexcept
    : handle_(other.handle_), simuser_(other.simuser_) {
    other.handle_ = nullptr;
    other.simuser_ = nullptr;
}

BlockLibrary::~BlockLibrary() {
    if (handle_) unload(handle_);
}

std::filesystem::path default_library_path() {
    const std::filesystem::path self = platform::executable_path();
    if (self.empty()) return {};
    return self.parent_path() / SIMHOST_LIBRARY_FILE_NAME;
}

}  // namespace simhost
