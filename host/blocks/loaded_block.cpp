#include "blocks/loaded_block.h"

#include <system_error>

#include "base/platform.h"

#ifndef SIMHOST_LIBRARY_FILE_NAME
#  if defined(_WIN32)
#    define SIMHOST_LIBRARY_FILE_NAME "invctl.dll"
#  else
#    define SIMHOST_LIBRARY_FILE_NAME "libinvctl.so"
#  endif
#endif

namespace simhost {

bool names_fmu(const std::filesystem::path& path) {
    std::error_code ec;
    // The error_code form keeps a missing or unreadable path from throwing; it counts as no
    // folder, and the extension decides.
    if (std::filesystem::is_directory(path, ec)) return true;
    std::string extension = path.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension == ".fmu";
}

Made<LoadedBlock> open_block(const std::filesystem::path& path, double start_time, double step,
                             std::span<const std::pair<std::string, double>> parameters) {
    if (!names_fmu(path)) {
        if (!parameters.empty()) {
            return Refusal{"a plain library has the controller's parameters built in"};
        }
        Made<BlockLibrary> library = BlockLibrary::open(path);
        if (!library) return Refusal{library.reason()};
        return LoadedBlock(std::in_place_type<BlockLibrary>, std::move(*library));
    }
    Made<FmuBlock> block = FmuBlock::open(path);
    if (!block) return Refusal{block.reason()};
    for (const auto& [name, value] : parameters) {
        if (Reason refused = block->set_parameter(name, value)) return Refusal{std::move(*refused)};
    }
    if (Reason refused = block->initialize(start_time, step)) return Refusal{std::move(*refused)};
    return LoadedBlock(std::in_place_type<FmuBlock>, std::move(*block));
}

std::filesystem::path default_library_path() {
    const std::filesystem::path self = platform::executable_path();
    if (self.empty()) return {};
    // Relative to simhost's folder, in the order looked in: beside it (a
    // build tree, a Windows zip), then the lib folder of its prefix under the
    // SONAME (an unpacked tarball, or one copied into /usr/local), then the
    // multiarch folder below that (Debian's libinvctl1 with /usr/bin/simhost).
    static const char* const places[] = {
        SIMHOST_LIBRARY_FILE_NAME,
#ifdef SIMHOST_LIBRARY_SONAME
        "../lib/" SIMHOST_LIBRARY_SONAME,
        "../lib/" SIMHOST_LIBRARY_ARCHITECTURE "/" SIMHOST_LIBRARY_SONAME,
#endif
    };
    const std::filesystem::path folder = self.parent_path();
    for (const char* place : places) {
        const std::filesystem::path candidate = (folder / place).lexically_normal();
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    // None there: the first, which the error then names.
    return folder / places[0];
}

}  // namespace simhost
