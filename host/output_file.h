// Output files that appear complete or not at all: written under a temporary
// name beside the target, renamed over it only when everything succeeded.
// A target that already exists and is not a regular file (a terminal, a pipe,
// a device) is written directly instead, since nothing can replace it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace simhost {

class PendingFile {
  public:
    // Creates the target's directory if needed and a new, empty temporary
    // file beside the target (same directory, so the rename is atomic); for a
    // symbolic link, beside the file it names. A target that exists and is
    // neither a regular file nor a directory is opened for writing itself.
    // Returns nullopt with `error` set when either cannot be created.
    static std::optional<PendingFile> create(const std::filesystem::path& target,
                                             std::string& error);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~PendingFile();

    const std::filesystem::path& target() const { return target_; }
    // Where the data goes until commit(): the temporary file, or the target
    // itself when it is written directly.
    const std::filesystem::path& temporary() const { return temporary_; }
    // False when the target is written directly: it is not a regular file.
    bool replaces_target() const { return mode_ == Mode::replace; }

    // The open temporary file. close_stream() closes it early, for a file
    // that another program is to write.
    std::FILE* stream() const { return stream_; }
    // Closes the stream; returns the error message if closing failed.
    std::string close_stream();

    // Closes the stream and renames the temporary file to the target.
    // Returns an empty string, or what failed.
    std::string commit();

  private:
    enum class Mode { replace, direct };

    PendingFile(std::filesystem::path target, std::filesystem::path temporary, std::FILE* stream,
                Mode mode)
        : target_(std::move(target)),
          temporary_(std::move(temporary)),
          stream_(stream),
          mode_(mode) {}

    std::filesystem::path target_;
    std::filesystem::path temporary_;  // empty once committed or moved from
    std::FILE* stream_ = nullptr;
    Mode mode_ = Mode::replace;
};

}  // namespace simhost
