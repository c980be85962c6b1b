// Replays fuzz inputs without libFuzzer, so that the ordinary build checks
// the committed corpus too: every file named, and every regular file in each
// directory named, in name order.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "fuzz_target.h"

namespace {

std::vector<std::filesystem::path> inputs_under(const std::filesystem::path& path) {
    if (!std::filesystem::is_directory(path)) return {path};
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool replay(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return false;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(stream),
                                          std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...\n", argv[0]);
        return 2;
    }
    unsigned replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (!std::filesystem::exists(argv[i], error)) {
            std::fprintf(stderr, "error: %s does not exist\n", argv[i]);
            return 1;
        }
        for (const auto& file : inputs_under(argv[i])) {
            if (!replay(file)) {
                std::fprintf(stderr, "error: cannot read %s\n", file.string().c_str());
                return 1;
            }
            ++replayed;
        }
    }
    // An empty corpus would pass without checking anything.
    if (replayed == 0) {
        std::fprintf(stderr, "error: no input to replay\n");
        return 1;
    }
    std::printf("%u inputs replayed, every invariant held\n", replayed);
    return 0;
}
