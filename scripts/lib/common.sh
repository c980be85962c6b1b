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
                gnuplot-nox libxml2-utils libngspice0-dev pkg-config libzip-dev
                libxml2-dev zip parallel slurm-wlm munge
                # FMPy and fmuCheck's build, for the FMUs' tests in them (../shared/fmi-masters)
                python3 python3-numpy python3-lxml python3-attr python3-msgpack python3-jinja2 make)
# The browser that the HTML pages' test opens them in.
browser_test_packages=(chromium)

# ensure_node_packages: installs the npm packages of host/scope (the chart
# library simhost embeds in its HTML pages, the browser driver of their
# test) exactly as its lock file pins them, unless they already are; first
# node and npm, from Debian, where there are none (a node of another
# origin brings its own npm, which Debian's npm package conflicts with).
ensure_node_packages() {
    local dir="$project_root/host/scope"
    command -v node >/dev/null && command -v npm >/dev/null || ensure_packages nodejs npm
    cmp -s "$dir/package-lock.json" "$dir/node_modules/.installed-lock.json" && return 0
    say "installing the npm packages of host/scope from its lock file (npm ci)"
    (cd "$dir" && npm ci --no-audit --no-fund >&2 &&
        cp package-lock.json node_modules/.installed-lock.json) ||
        die "npm ci in host/scope failed"
}
# The sanitizer and fuzzing builds: clang 14 and its sanitizer and libFuzzer
# runtimes.
sanitizer_packages=(clang-14 libclang-rt-14-dev)

# The WebAssembly build (preset wasm): clang 14 for wasm32-wasi, its linker,
# the C library (wasi-libc), libc++ and libc++abi, and compiler-rt's wasm32
# builtins, all Debian's.
wasm_packages=(clang-14 lld-14 libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 wasi-libc
               libclang-rt-14-dev-wasm32)

# configure_and_build PRESET [TARGET...]: builds only the given targets (and
# what they depend on), or every target without any. Every preset makes
# warnings errors (CMakePresets.json), so a warning fails the build in CI, in
# the test command and in a build by hand alike.
configure_and_build() {
    local preset="$1"
    shift
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    ensure_node_packages
    say "configuring and building preset $preset${1:+ (targets: $*)}"
    (cd "$project_root" &&
        cmake --preset "$preset" >&2 &&
        cmake --build --preset "$preset" "${targets[@]}" >&2) || die "build of preset $preset failed"
}

# What the Windows cross builds and their tests under wine need: mingw-w64's
# -posix compilers (the toolchain files use them), wine for both word sizes
# (wine32 is an i386 package) and GoogleTest's sources to build for Windows.
windows_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine wine64 wine32:i386 googletest)
windows_commands=(i686-w64-mingw32-gcc-posix i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump
    x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump
    wine wineboot wineserver)

# ensure_windows_toolchain: installs the cross compilers and wine where they
# are missing, first adding the i386 architecture that wine32 comes from.
# Returns non-zero, having said why, when they still cannot be run; the
# caller decides whether that is fatal.
ensure_windows_toolchain() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        say "adding the i386 architecture, which wine32 needs (dpkg --add-architecture i386)"
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" dpkg --add-architecture i386 ||
            { say "could not add the i386 architecture"; return 1; }
    fi
    # In a subshell: ensure_packages exits on failure.
    (ensure_packages "${windows_packages[@]}") || return 1
    local missing=() cmd
    for cmd in "${windows_commands[@]}"; do
        command -v "$cmd" >/dev/null || missing+=("$cmd")
    done
    if [ ${#missing[@]} -ne 0 ]; then
        say "still missing after installing: ${missing[*]}"
        return 1
    fi
}

# Where assemble_fmus puts the two FMU archives.
fmu_output="$project_root/build/fmu"

# assemble_fmus: packs invctl_fmi2.fmu and invctl_fmi3.fmu into $fmu_output
# from the FMUs that the linux, win32 and win64 builds made, and checks them.
assemble_fmus() {
    say "assembling the FMUs (Linux, 32-bit and 64-bit Windows binaries) into $fmu_output"
    cmake -DBUILD_ROOT="$project_root/build" -DOUTPUT="$fmu_output" \
        -P "$project_root/fmu/assemble.cmake" >&2 || die "assembling the FMUs failed"
}

# check_fmu_archives [DIR]: runs the linux preset's simhost through each
# assembled archive (in DIR, by default $fmu_output) and through the
# library, and fails unless the two CSVs are the same bytes: the archives as
# shipped, read the way simhost reads any FMU.
check_fmu_archives() {
    local archives="${1:-$fmu_output}"
    local simhost="$project_root/build/linux/host/simhost"
    local library="$project_root/build/linux/host/libinvctl.so"
    local scratch version
    scratch="$(mktemp -d)"
    "$simhost" --library "$library" --stop-time 0.1 --output-file "$scratch/library.csv" \
        >/dev/null || { rm -rf "$scratch"; die "simhost failed with the library"; }
    for version in 2 3; do
        local archive="$archives/invctl_fmi$version.fmu"
        "$simhost" --library "$archive" --stop-time 0.1 --output-file "$scratch/fmu.csv" \
            >/dev/null || { rm -rf "$scratch"; die "simhost failed with $archive"; }
        cmp -s "$scratch/library.csv" "$scratch/fmu.csv" ||
            { rm -rf "$scratch"; die "simhost's CSV through $archive differs from the library's"; }
        say "simhost through $archive: the library's CSV byte for byte"
    done
    rm -rf "$scratch"
}
