// Output files that appear complete or not at all: written under a temporary
// name beside the target, renamed over it only when everything succeeded.
// A target that already exists and is not a regular file (a terminal, a pipe,
// a device) is written directly instead, since nothing can replace it, and so
// is a name of one of simhost's open descriptors (/dev/stdout): the
// descriptor itself is written, wherever it points.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/reason.h"

namespace simhost {

// The file that writing `target` replaces: `target` made absolute, with the
// symbolic links it ends in followed; or why not, for a loop of links or
// one that cannot be read.
Made<std::filesystem::path> resolve_target(const std::filesystem::path& target);

class PendingFile {
  public:
    // Creates the target's directory if needed and a new, empty temporary
    // file beside the target (same directory, so the rename is atomic); for a
    // symbolic link, beside the file it names. A target that exists and is
    // neither a regular file nor a directory is opened for writing itself; a
    // name of an open descriptor gets a duplicate of that descriptor.
    // Returns why when either cannot be created, and then leaves no
    // directory it created.
    static Made<PendingFile> create(const std::filesystem::path& target);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Removes the temporary file unless it was committed, and the
    // directories create() made for it if they are empty.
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
    // Writes all of `bytes` to the stream; returns the error message if that
    // failed.
    std::string write(std::string_view bytes);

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
    std::vector<std::filesystem::path> created_directories_;  // deepest first
};

}  // namespace simhost
