/*
 * Decides whether two file names lead to one file and refuses a run whose outputs would collide.
 * check_distinct_files compares an output with the outputs after it and with the names the run
 * reads, and the first match ends the check. same_file tries descriptors first, then existing
 * files by identity, and falls back on place_of, a comparison of resolved paths, when neither name
 * exists yet.
 */
#include "cli/distinct_files.h"

#include <cwctype>
#include <string>
#include <system_error>
#include <vector>

#include "base/platform.h"
#include "cli/mode.h"
#include "files/output_file.h"

namespace simhost::cli {
namespace {

// Where a name ends up: its links followed, and the links in its directory
// resolved as far as it exists.
std::filesystem::path place_of(const std::filesystem::path& p) {
    const Made<std::filesystem::path> resolved = resolve_target(p);
    // When the links cannot be followed the name itself is used, so there is still a place to
    // compare.
    const std::filesystem::path target = resolved ? *resolved : p;
    std::error_code ec;
    std::filesystem::path place = std::filesystem::weakly_canonical(target, ec);
    // weakly_canonical can fail, for instance on a folder that may not be entered; the absolute
    // path with its dots folded away then stands in, without links resolved.
    if (ec) place = std::filesystem::absolute(target, ec).lexically_normal();
#if defined(_WIN32)
    // Windows file names are compared without case.
    std::wstring text = place.wstring();
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    place = text;
#endif
    return place;
}

}  // namespace

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Names of one of simhost's descriptors (/dev/stdout, /proc/self/fd/1)
    // are written into that descriptor, whatever it is open on.
    const std::optional<int> fa = platform::open_descriptor_named(a);
    // fa is tested first because two empty optionals compare equal: without that test any two
    // ordinary names would count as one file.
    if (fa && fa == platform::open_descriptor_named(b)) return true;
    std::error_code ec;
    // status follows links, so a link to a file yet to be created counts as not existing and is
    // left to place_of.
    const std::filesystem::file_status sa = std::filesystem::status(a, ec);
    const std::filesystem::file_status sb = std::filesystem::status(b, ec);
    if (std::filesystem::exists(sa) && std::filesystem::exists(sb)) {
        if (std::filesystem::is_regular_file(sa) && std::filesystem::is_regular_file(sb)) {
            const bool same = std::filesystem::equivalent(a, b, ec);
            return same && !ec;
        }
        if (std::filesystem::is_regular_file(sa) || std::filesystem::is_regular_file(sb)) {
            return false;
        }
        return std::filesystem::absolute(a, ec).lexically_normal() ==
               std::filesystem::absolute(b, ec).lexically_normal();
    }
    if (std::filesystem::exists(sa) || std::filesystem::exists(sb)) return false;
    return place_of(a) == place_of(b);
}

std::optional<Failure> check_distinct_files(const Request& request,
                                            const std::filesystem::path& library) {
    struct Named {
        const char* flag;
        std::filesystem::path path;
    };
    std::vector<Named> written{{"--output-file", request.output}};
    if (request.plot) written.push_back({"--plot", *request.plot});
    std::vector<NamedFile> read = request.mode->files_read();
    read.push_back({"--library", library});

    for (std::size_t i = 0; i < written.size(); ++i) {
        const Named& w = written[i];
        // Starting at i + 1 compares each pair of outputs once and no output with itself.
        for (std::size_t j = i + 1; j < written.size(); ++j) {
            if (same_file(w.path, written[j].path)) {
                return Failure{exit_usage, std::string(w.flag) + " " + w.path.string() + " and " +
                                               written[j].flag + " " + written[j].path.string() +
                                               " are the same file; one would replace the other"};
            }
        }
        for (const NamedFile& r : read) {
            // Empty paths are skipped: they name no file that could be overwritten.
            if (!r.path.empty() && same_file(w.path, r.path)) {
                return Failure{exit_usage, std::string(w.flag) + " " + w.path.string() + " and " +
                                               r.flag + " " + r.path.string() +
                                               " are the same file; the run would overwrite "
                                               "what it reads"};
            }
        }
    }
    return std::nullopt;
}

}  // namespace simhost::cli
