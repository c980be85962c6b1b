# Sourced by the scripts in scripts/: shared helpers.

project_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

say() { printf '==> %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# ensure_packages PKG...: installs the Debian packages that are missing.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || die "missing packages: ${missing[*]} (install them as root)"
        sudo=(sudo)
    fi
    say "installing missing packages: ${missing[*]}"
    "${sudo[@]}" apt-get update -q >&2 || die "apt-get update failed"
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends \
        "${missing[@]}" >&2 || die "could not install: ${missing[*]}"
}

# What the native Linux build and its tests need.
linux_packages=(cmake ninja-build g++ gcc binutils libgtest-dev libbenchmark-dev valgrind libcli11-dev
                gnuplot-nox)
# The sanitizer and fuzzing builds: clang 14 and its sanitizer and libFuzzer
# runtimes.
sanitizer_packages=(clang-14 libclang-rt-14-dev)

# configure_and_build PRESET [extra cmake args]: warnings are errors here, so
# a warning fails the build in CI and in the test command alike.
configure_and_build() {
    local preset="$1"
    shift
    say "configuring and building preset $preset"
    (cd "$project_root" &&
        cmake --preset "$preset" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@" >&2 &&
        cmake --build --preset "$preset" >&2) || die "build of preset $preset failed"
}
