#include "files/output_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "base/platform.h"

namespace simhost {
namespace {

// This machine's name as a part of a file name: letters, digits, '.', '_'
// and '-' kept, anything else '_'.
std::string host_in_file_name() {
    std::string name = platform::host_name();
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain) c = '_';
    }
    return name;
}

// The temporary files in `directory` that a run on this machine left when
// it was killed before it could remove them (SIGKILL, a power cut):
// ".NAME.tmp-HOST-PID-N" with this machine's HOST and a PID that no longer
// runs. Removed before the first new one is made there, once per directory
// in a process (a sweep's run files are many in one folder); another
// machine's (a folder shared between cluster nodes), a running process's and
// anything else are left alone. What cannot be removed stays, silently: the
// run itself does not depend on it.
void remove_stale_temporaries(const std::filesystem::path& directory, const std::string& host) {
    static std::mutex mutex;
    static std::set<std::filesystem::path> cleared;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!cleared.insert(directory).second) return;
    }
    const std::string marker = ".tmp-" + host + "-";
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.size() <= 19 &&
               s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::error_code ec;
    std::filesystem::directory_iterator entries(directory, ec);
    if (ec) return;
    for (const std::filesystem::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const std::size_t at = name.rfind(marker);
        if (name.empty() || name[0] != '.' || at == std::string::npos || at < 2) continue;
        const std::string_view rest = std::string_view(name).substr(at + marker.size());
        const std::size_t dash = rest.find('-');
        if (dash == std::string_view::npos) continue;
        const std::string_view pid_text = rest.substr(0, dash);
        if (!digits(pid_text) || !digits(rest.substr(dash + 1))) continue;
        unsigned long pid = 0;
        const auto [end, fault] =
            std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
        if (fault != std::errc{} || end != pid_text.data() + pid_text.size()) continue;
        if (platform::process_running(pid)) continue;
        std::error_code ignored;
        if (entry.is_regular_file(ignored)) std::filesystem::remove(entry.path(), ignored);
    }
}

}  // namespace

Made<std::filesystem::path> resolve_target(const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(target, ec);
    if (ec) {
        return Refusal{"not a file name"};
    }
    // A symbolic link stays a link: the file it names, existing or not yet,
    // is the one written. The hop limit is the usual loader's, against loops.
    for (int hops = 0; std::filesystem::is_symlink(std::filesystem::symlink_status(absolute, ec));
         ++hops) {
        if (hops == 40) {
            return Refusal{"too many levels of symbolic links"};
        }
        const std::filesystem::path link = std::filesystem::read_symlink(absolute, ec);
        if (ec) {
            return Refusal{ec.message()};
        }
        absolute = (absolute.parent_path() / link).lexically_normal();
    }
    return absolute;
}

Made<PendingFile> PendingFile::create(const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(target, ec);
    if (ec || !absolute.has_filename()) {
        return Refusal{"not a file name"};
    }
    // Renaming a file over /dev/stdout's target would lose what the shell
    // put there (>> appends) and leave the descriptor on a deleted file.
    if (const std::optional<int> fd = platform::open_descriptor_named(absolute)) {
        const Made<std::FILE*> stream = platform::duplicate_descriptor(*fd);
        if (!stream) return Refusal{stream.reason()};
        return PendingFile(absolute, absolute, *stream, Mode::direct);
    }
    const std::filesystem::file_status status = std::filesystem::status(absolute, ec);
    if (std::filesystem::is_directory(status)) {
        return Refusal{"it is a directory"};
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
            return Refusal{std::strerror(errno)};
        }
        return PendingFile(absolute, absolute, stream, Mode::direct);
    }
    const Made<std::filesystem::path> resolved = resolve_target(absolute);
    if (!resolved) return Refusal{resolved.reason()};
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
        return Refusal{"cannot create directory " + directory.string() + ": " + ec.message()};
    }
    // Hidden, and unique per machine, process and file: never mistaken for
    // a result, never shared by two runs, and one that a killed run left is
    // known for its own machine's (remove_stale_temporaries).
    static std::atomic<unsigned> sequence{0};
    const std::string host = host_in_file_name();
    remove_stale_temporaries(directory, host);
    std::string name = ".";
    name += absolute.filename().string();
    name += ".tmp-";
    name += host;
    name += '-';
    name += std::to_string(platform::process_id());
    name += '-';
    name += std::to_string(sequence++);
    const std::filesystem::path temporary = directory / name;
    const Made<std::FILE*> stream = platform::create_new_file(temporary);
    if (!stream) {
        remove_missing();
        return Refusal{stream.reason()};
    }
    PendingFile file(absolute, temporary, *stream, Mode::replace);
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
