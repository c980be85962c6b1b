#include "files/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/platform.h"

namespace simhost {

std::optional<std::filesystem::path> resolve_target(const std::filesystem::path& target,
                                                    std::string& error) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(target, ec);
    if (ec) {
        error = "not a file name";
        return std::nullopt;
    }
    // A symbolic link stays a link: the file it names, existing or not yet,
    // is the one written. The hop limit is the usual loader's, against loops.
    for (int hops = 0; std::filesystem::is_symlink(std::filesystem::symlink_status(absolute, ec));
         ++hops) {
        if (hops == 40) {
            error = "too many levels of symbolic links";
            return std::nullopt;
        }
        const std::filesystem::path link = std::filesystem::read_symlink(absolute, ec);
        if (ec) {
            error = ec.message();
            return std::nullopt;
        }
        absolute = (absolute.parent_path() / link).lexically_normal();
    }
    return absolute;
}

std::optional<PendingFile> PendingFile::create(const std::filesystem::path& target,
                                               std::string& error) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(target, ec);
    if (ec || !absolute.has_filename()) {
        error = "not a file name";
        return std::nullopt;
    }
    // Renaming a file over /dev/stdout's target would lose what the shell
    // put there (>> appends) and leave the descriptor on a deleted file.
    if (const std::optional<int> fd = platform::open_descriptor_named(absolute)) {
        std::FILE* stream = platform::duplicate_descriptor(*fd, error);
        if (!stream) return std::nullopt;
        return PendingFile(absolute, absolute, stream, Mode::direct);
    }
    const std::filesystem::file_status status = std::filesystem::status(absolute, ec);
    if (std::filesystem::is_directory(status)) {
        error = "it is a directory";
        return std::nullopt;
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        // A terminal, a pipe or a device cannot be replaced by a rename (and
        // must not be: renaming over /dev/stdout would swap the device for a
        // file). Written directly instead, as any program writes to it.
#if defined(_WIN32)
        std::FILE* stream = _wfopen(absolute.wstring().c_str(), L"wb");
#else
        std::FILE* stream = std::fopen(absolute.c_str(), "wb");
#endif
        if (!stream) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        return PendingFile(absolute, absolute, stream, Mode::direct);
    }
    const std::optional<std::filesystem::path> resolved = resolve_target(absolute, error);
    if (!resolved) return std::nullopt;
    absolute = *resolved;
    const std::filesystem::path directory = absolute.parent_path();
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path d = directory;
         !d.empty() && !std::filesystem::exists(std::filesystem::symlink_status(d, ec));
         d = d.parent_path()) {
        missing.push_back(d);
        if (d == d.parent_path()) break;
    }
    std::filesystem::create_directories(directory, ec);
    const auto remove_missing = [&missing] {
        std::error_code ignored;
        for (const std::filesystem::path& d : missing) std::filesystem::remove(d, ignored);
    };
    if (ec) {
        remove_missing();
        error = "cannot create directory " + directory.string() + ": " + ec.message();
        return std::nullopt;
    }
    // Hidden, and unique per process and per file: never mistaken for a
    // result, never shared by two runs.
    static std::atomic<unsigned> sequence{0};
    std::string name = ".";
    name += absolute.filename().string();
    name += ".tmp-";
    name += std::to_string(platform::process_id());
    name += '-';
    name += std::to_string(sequence++);
    const std::filesystem::path temporary = directory / name;
    std::FILE* stream = platform::create_new_file(temporary, error);
    if (!stream) {
        remove_missing();
        return std::nullopt;
    }
    PendingFile file(absolute, temporary, stream, Mode::replace);
    file.created_directories_ = std::move(missing);
    return file;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      stream_(other.stream_),
      mode_(other.mode_),
      created_directories_(std::move(other.created_directories_)) {
    other.temporary_.clear();
    other.stream_ = nullptr;
    other.created_directories_.clear();
}

PendingFile::~PendingFile() {
    if (stream_) std::fclose(stream_);
    if (mode_ == Mode::replace && !temporary_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temporary_, ignored);
        // Only if empty: remove() leaves a directory that holds anything.
        for (const std::filesystem::path& d : created_directories_) {
            std::filesystem::remove(d, ignored);
        }
    }
}

std::string PendingFile::write(std::string_view bytes) {
    if (!stream_) return "the file is closed";
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
        return errno != 0 ? std::strerror(errno) : "write failed";
    }
    return {};
}

std::string PendingFile::close_stream() {
    if (!stream_) return {};
    errno = 0;
    const int status = std::fclose(stream_);
    stream_ = nullptr;
    if (status != 0) return errno != 0 ? std::strerror(errno) : "cannot close the file";
    return {};
}

std::string PendingFile::commit() {
    if (std::string error = close_stream(); !error.empty()) return error;
    if (mode_ == Mode::direct) {
        temporary_.clear();
        return {};
    }
    std::error_code ec;
    std::filesystem::rename(temporary_, target_, ec);
    if (ec)
        return "cannot rename " + temporary_.string() + " to " + target_.string() + ": " +
               ec.message();
    temporary_.clear();
    return {};
}

}  // namespace simhost
