/*
 * Reads a file's bytes unaltered through a binary stream, turning a failure into a phrase.
 */
#include "files/text_file.h"

#include <fstream>
#include <sstream>

namespace simhost {

Made<std::string> read_whole_file(const std::filesystem::path& path) {
    std::error_code ec;
    // Tested first, since on some platforms a directory opens like a file.
    if (std::filesystem::is_directory(path, ec)) return Refusal{"is a directory"};
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return Refusal{std::filesystem::exists(path, ec) ? "cannot be read" : "no such file"};
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return Refusal{"read error"};
    return std::move(content).str();
}

}  // namespace simhost
