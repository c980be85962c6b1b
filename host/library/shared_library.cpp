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
Made<void*> load(const std::filesystem::path& path) {
    HMODULE module = LoadLibraryW(path.wstring().c_str());
    if (!module) {
        const DWORD code = GetLastError();
        return Refusal{"the loader refused it (Windows error " + std::to_string(code) + ": " +
                       std::system_category().message(static_cast<int>(code)) + ")"};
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
Made<void*> load(const std::filesystem::path& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* message = dlerror();
        return Refusal{std::string("the loader refused it (") +
                       (message ? message : "unknown error") + ")"};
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

// The whole file, checked as a library for this host, or why it is not one.
Made<std::vector<unsigned char>> read_checked(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return Refusal{"no such file"};
    }
    if (std::filesystem::is_directory(path, ec)) {
        return Refusal{"a directory, not a shared library"};
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Refusal{"cannot be read"};
    }
    std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file),
                                     std::istreambuf_iterator<char>()};
    if (file.bad()) {
        return Refusal{"read error"};
    }
    if (Reason why = check_bytes(bytes)) return Refusal{std::move(*why)};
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
    // A new file of its own in the temporary directory holding `bytes`, or
    // why there is none. Created exclusively, so the name
    // is never another user's file or link in a shared directory.
    static Made<std::shared_ptr<const PrivateCopy>> in_temporary_directory(
        std::span<const unsigned char> bytes, const std::string& extension) {
        static std::atomic<unsigned> next_copy{0};
        std::error_code ec;
        const std::filesystem::path directory = std::filesystem::temp_directory_path(ec);
        if (ec) {
            return Refusal{"no temporary directory " + temporary_directory_name() + " (" +
                           ec.message() + ")"};
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path copy =
                directory / ("simhost-block-" + std::to_string(platform::process_id()) + "-" +
                             std::to_string(next_copy++) + extension);
            const Made<std::FILE*> created = platform::create_new_file(copy);
            if (!created) {
                if (std::filesystem::exists(copy, ec)) continue;  // a stale copy of an earlier run
                return Refusal{"cannot create a private copy in " + directory.string() + " (" +
                               created.reason() + ")"};
            }
            std::FILE* file = *created;
            const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
            if (std::fclose(file) != 0 || !written) {
                std::filesystem::remove(copy, ec);
                return Refusal{"cannot write a private copy in " + directory.string()};
            }
            return std::shared_ptr<const PrivateCopy>(new PrivateCopy(copy, -1, bytes, extension));
        }
        return Refusal{"no free name for a private copy in " + directory.string()};
    }

#if defined(__linux__)
    // An anonymous file in memory holding `bytes`, loaded through its
    // /proc/self/fd name, which stays its own as long as the descriptor is
    // open; or why there is none.
    static Made<std::shared_ptr<const PrivateCopy>> in_memory(
        std::span<const unsigned char> bytes) {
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
            return Refusal{std::string("no file in memory (") + std::strerror(create_errno) + ")"};
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                Refusal why{std::string("cannot write a file in memory (") + std::strerror(errno) +
                            ")"};
                ::close(fd);
                return why;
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

Made<SharedLibrary> SharedLibrary::load_file(const std::filesystem::path& path,
                                             std::shared_ptr<const PrivateCopy> copy) {
    // An absolute path, so that the loader takes this very file and never
    // searches its library path for a bare name.
    std::error_code ec;
    const Made<void*> handle = load(std::filesystem::absolute(path, ec));
    if (!handle) return Refusal{handle.reason()};
    return SharedLibrary(*handle, std::move(copy));
}

Made<SharedLibrary> SharedLibrary::load_copy(std::span<const unsigned char> bytes,
                                             const std::string& extension) {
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
        const Made<std::shared_ptr<const PrivateCopy>> copy =
            PrivateCopy::in_temporary_directory(bytes, extension);
        if (copy) {
            Made<SharedLibrary> library = load_file((*copy)->path(), *copy);
            if (library) return library;
            file_error = library.reason();
        } else {
            file_error = copy.reason();
        }
#if defined(__linux__)
    }
    std::string memory_error;
    const Made<std::shared_ptr<const PrivateCopy>> copy = PrivateCopy::in_memory(bytes);
    if (copy) {
        Made<SharedLibrary> library = load_file((*copy)->path(), *copy);
        if (library) {
            if (!file_error.empty()) directory_refused.store(true);
            return library;
        }
        memory_error = library.reason();
    } else {
        memory_error = copy.reason();
    }
    return Refusal{(file_error.empty() ? "" : file_error + "; ") +
                   "as a copy in memory: " + memory_error};
#else
    return Refusal{file_error};
#endif
}

std::optional<SharedLibrary> SharedLibrary::reload(SharedLibrary&& used) {
    std::shared_ptr<const PrivateCopy> copy = used.copy_;
    { const SharedLibrary unloaded = std::move(used); }
    if (!copy || still_loaded(copy->path())) return std::nullopt;
    const std::filesystem::path path = copy->path();
    Made<SharedLibrary> again = load_file(path, std::move(copy));
    if (!again) return std::nullopt;
    return std::move(*again);
}

Made<SharedLibrary> SharedLibrary::another_copy() const {
    if (!copy_) return Refusal{"not a private copy"};
    return load_copy(copy_->bytes(), copy_->extension());
}

std::span<const unsigned char> SharedLibrary::private_bytes() const {
    return copy_ ? copy_->bytes() : std::span<const unsigned char>();
}

const std::filesystem::path& SharedLibrary::private_file() const {
    static const std::filesystem::path in_place;
    return copy_ ? copy_->path() : in_place;
}

Made<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path) {
    const Made<std::vector<unsigned char>> bytes = read_checked(path);
    if (!bytes) return Refusal{bytes.reason()};
    return load_file(path, {});
}

Made<SharedLibrary> SharedLibrary::open_private_copy(const std::filesystem::path& path) {
    const Made<std::vector<unsigned char>> bytes = read_checked(path);
    if (!bytes) return Refusal{bytes.reason()};
    return load_copy(*bytes, path.extension().string());
}

Made<SharedLibrary> SharedLibrary::open_bytes(std::span<const unsigned char> bytes,
                                              const std::string& extension) {
    if (Reason why = check_bytes(bytes)) return Refusal{std::move(*why)};
    return load_copy(bytes, extension);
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
