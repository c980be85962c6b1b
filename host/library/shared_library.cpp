#include "library/shared_library.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "base/platform.h"
#include "library/binary_format.h"
#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <unistd.h>
#  if defined(__linux__)
#    include <sys/mman.h>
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
void* find_symbol(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void unload(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
bool still_loaded(const std::filesystem::path& path) {
    return GetModuleHandleW(path.wstring().c_str()) != nullptr;
}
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
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
void unload(void* handle) { dlclose(handle); }
bool still_loaded(const std::filesystem::path& path) {
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}
#endif

// Why `bytes` cannot be loaded as a library by this host, or nullopt.
Reason check_bytes(std::span<const unsigned char> bytes) {
    if (Reason why = load_incompatibility(read_binary_header(bytes), this_host())) {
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
    if (std::filesystem::is_directory(path, ec)) {
        error = "a directory, not a shared library";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot be read";
        return std::nullopt;
    }
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    if (file.bad()) {
        error = "read error";
        return std::nullopt;
    }
    if (Reason why = check_bytes(bytes)) {
        error = *why;
        return std::nullopt;
    }
    return bytes;
}

// The name the temporary directory has, for messages: TMPDIR's value where
// the standard library could not use it.
std::string temporary_directory_name() {
#if defined(_WIN32)
    return "the temporary directory";
#else
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir && *tmpdir ? std::string(tmpdir) : "/tmp";
#endif
}

}  // namespace

class PrivateCopy {
  public:
    // A new file of its own in the temporary directory holding `bytes`;
    // nullptr with `error` set on failure. Created exclusively, so the name
    // is never another user's file or link in a shared directory.
    static std::shared_ptr<const PrivateCopy> in_temporary_directory(
        std::span<const unsigned char> bytes, const std::string& extension, std::string& error) {
        static std::atomic<unsigned> next_copy{0};
        std::error_code ec;
        const std::filesystem::path directory = std::filesystem::temp_directory_path(ec);
        if (ec) {
            error =
                "no temporary directory " + temporary_directory_name() + " (" + ec.message() + ")";
            return nullptr;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path copy =
                directory / ("simhost-block-" + std::to_string(platform::process_id()) + "-" +
                             std::to_string(next_copy++) + extension);
            const Made<std::FILE*> created = platform::create_new_file(copy);
            if (!created) {
                if (std::filesystem::exists(copy, ec)) continue;  // a stale copy of an earlier run
                error = "cannot create a private copy in " + directory.string() + " (" +
                        created.reason() + ")";
                return nullptr;
            }
            std::FILE* file = *created;
            const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
            if (std::fclose(file) != 0 || !written) {
                std::filesystem::remove(copy, ec);
                error = "cannot write a private copy in " + directory.string();
                return nullptr;
            }
            return std::shared_ptr<const PrivateCopy>(new PrivateCopy(copy, -1, bytes, extension));
        }
        error = "no free name for a private copy in " + directory.string();
        return nullptr;
    }

#if defined(__linux__)
    // An anonymous file in memory holding `bytes`, loaded through its
    // /proc/self/fd name, which stays its own as long as the descriptor is
    // open; nullptr with `error` set where there is none.
    static std::shared_ptr<const PrivateCopy> in_memory(std::span<const unsigned char> bytes,
                                                        std::string& error) {
        // A descriptor's name that the loader still knows from an earlier
        // copy (one it would not unload) would hand back that library: such
        // numbers are held open until a fresh one comes.
        std::vector<int> taken;
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            fd = memfd_create("simhost-block", MFD_CLOEXEC);
            if (fd < 0) break;
            if (still_loaded("/proc/self/fd/" + std::to_string(fd))) {
                taken.push_back(fd);
                fd = -1;
            }
        }
        const int create_errno = errno;
        for (int t : taken) ::close(t);
        if (fd < 0) {
            error = std::string("no file in memory (") + std::strerror(create_errno) + ")";
            return nullptr;
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                error = std::string("cannot write a file in memory (") + std::strerror(errno) + ")";
                ::close(fd);
                return nullptr;
            }
            done += static_cast<std::size_t>(n);
        }
        return std::shared_ptr<const PrivateCopy>(
            new PrivateCopy("/proc/self/fd/" + std::to_string(fd), fd, bytes, ".so"));
    }
#endif

    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    ~PrivateCopy() {
#if !defined(_WIN32)
        if (fd_ >= 0) {
            ::close(fd_);
            return;
        }
#endif
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    std::span<const unsigned char> bytes() const { return bytes_; }
    const std::string& extension() const { return extension_; }

  private:
    PrivateCopy(std::filesystem::path path, int fd, std::span<const unsigned char> bytes,
                std::string extension)
        : path_(std::move(path)),
          fd_(fd),
          bytes_(bytes.begin(), bytes.end()),
          extension_(std::move(extension)) {}

    std::filesystem::path path_;
    int fd_;  // the file in memory, or -1 for a file in the temporary directory
    std::vector<unsigned char> bytes_;  // for further copies of the same library
    std::string extension_;
};

std::optional<SharedLibrary> SharedLibrary::load_file(const std::filesystem::path& path,
                                                      std::shared_ptr<const PrivateCopy> copy,
                                                      std::string& error) {
    // An absolute path, so that the loader takes this very file and never
    // searches its library path for a bare name.
    std::error_code ec;
    void* handle = load(std::filesystem::absolute(path, ec), error);
    if (!handle) return std::nullopt;
    return SharedLibrary(handle, std::move(copy));
}

std::optional<SharedLibrary> SharedLibrary::load_copy(std::span<const unsigned char> bytes,
                                                      const std::string& extension,
                                                      std::string& error) {
    // A distinct name per copy: the loader would otherwise hand back the
    // library it already has, with its state. The bytes loaded are the bytes
    // checked, whatever happens to the original meanwhile. A file in the
    // temporary directory first, as any program's; where that cannot be made
    // or loaded (a noexec mount), a file in memory.
    std::string file_error;
#if defined(__linux__)
    // Once the temporary directory has refused a copy, the others go to
    // memory straight away.
    static std::atomic<bool> directory_refused{false};
    if (!directory_refused.load()) {
#endif
        if (std::shared_ptr<const PrivateCopy> copy =
                PrivateCopy::in_temporary_directory(bytes, extension, file_error)) {
            if (std::optional<SharedLibrary> library = load_file(copy->path(), copy, file_error)) {
                return library;
            }
        }
#if defined(__linux__)
    }
    std::string memory_error;
    if (std::shared_ptr<const PrivateCopy> copy = PrivateCopy::in_memory(bytes, memory_error)) {
        if (std::optional<SharedLibrary> library = load_file(copy->path(), copy, memory_error)) {
            if (!file_error.empty()) directory_refused.store(true);
            return library;
        }
    }
    error = (file_error.empty() ? "" : file_error + "; ") + "as a copy in memory: " + memory_error;
#else
    error = file_error;
#endif
    return std::nullopt;
}

std::optional<SharedLibrary> SharedLibrary::reload(SharedLibrary&& used) {
    std::shared_ptr<const PrivateCopy> copy = used.copy_;
    { const SharedLibrary unloaded = std::move(used); }
    if (!copy || still_loaded(copy->path())) return std::nullopt;
    std::string ignored;
    const std::filesystem::path path = copy->path();
    return load_file(path, std::move(copy), ignored);
}

std::optional<SharedLibrary> SharedLibrary::another_copy(std::string& error) const {
    if (!copy_) {
        error = "not a private copy";
        return std::nullopt;
    }
    return load_copy(copy_->bytes(), copy_->extension(), error);
}

std::span<const unsigned char> SharedLibrary::private_bytes() const {
    return copy_ ? copy_->bytes() : std::span<const unsigned char>();
}

const std::filesystem::path& SharedLibrary::private_file() const {
    static const std::filesystem::path in_place;
    return copy_ ? copy_->path() : in_place;
}

std::optional<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path,
                                                 std::string& error) {
    if (!read_checked(path, error)) return std::nullopt;
    return load_file(path, {}, error);
}

std::optional<SharedLibrary> SharedLibrary::open_private_copy(const std::filesystem::path& path,
                                                              std::string& error) {
    const std::optional<std::vector<unsigned char>> bytes = read_checked(path, error);
    if (!bytes) return std::nullopt;
    return load_copy(*bytes, path.extension().string(), error);
}

std::optional<SharedLibrary> SharedLibrary::open_bytes(std::span<const unsigned char> bytes,
                                                       const std::string& extension,
                                                       std::string& error) {
    if (Reason why = check_bytes(bytes)) {
        error = *why;
        return std::nullopt;
    }
    return load_copy(bytes, extension, error);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(other.handle_), copy_(std::move(other.copy_)) {
    other.handle_ = nullptr;
}

// Unloaded before the copy goes: copy_, a member, is destroyed after this.
SharedLibrary::~SharedLibrary() {
    if (handle_) unload(handle_);
}

void* SharedLibrary::symbol(const char* name) const { return find_symbol(handle_, name); }

}  // namespace simhost
