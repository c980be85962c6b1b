/*
 * Reads a file as raw bytes into one string through its stream buffer, turning a failure it
 * notices into a phrase in `error`.
 */
#include "files/text_file.h"

#include <fstream>
#include <sstream>

namespace simhost {

std::string read_whole_file(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    // Tested first, as on POSIX a directory may open as a stream.
    if (std::filesystem::is_directory(path, ec)) {
        error = "is a directory";
        return {};
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::filesystem::exists(path, ec) ? "cannot be read" : "no such file";
        return {};
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) error = "read error";
    return std::move(content).str();
}

}  // namespace simhost
