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
                libeigen3-dev gnuplot-nox libxml2-utils libngspice0-dev pkg-config libzip-dev
                libxml2-dev zip parallel slurm-wlm munge
                # FMPy and fmuCheck's build, for the FMUs' tests in them (../shared/fmi-masters)
                python3 python3-numpy python3-lxml python3-attr python3-msgpack python3-jinja2 make)
# What scripts/release and its check (tests/release/check_release) use:
# dpkg-shlibdeps (dpkg-dev) for the packages' dependencies, lintian to check
# them, zip, debootstrap for the run in a minimal Debian, man-db to read the
# manual page as a user does, pkg-config and cmake for the programs that link
# the block.
release_packages=(dpkg-dev lintian zip git debootstrap man-db pkg-config cmake ninja-build gcc)
# run_lintian FILE...: lintian's verdict on Debian packages, failing at a
# warning. As root it is told that this is meant (lintian warns of root
# otherwise): the packages are the release's own, built here.
run_lintian() {
    local allow=()
    [ "$(id -u)" -ne 0 ] || allow=(--allow-root)
    lintian "${allow[@]}" --fail-on error,warning "$@" >&2
}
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
# The Cortex-M firmware (presets cortex-m7 and cortex-m4f) and the emulator
# that simhost --firmware runs it on.
firmware_packages=(gcc-arm-none-eabi binutils-arm-none-eabi picolibc-arm-none-eabi
                   libstdc++-arm-none-eabi-picolibc qemu-system-arm)
# The sanitizer and fuzzing builds: clang 14 and its sanitizer and libFuzzer
# runtimes.
sanitizer_packages=(clang-14 libclang-rt-14-dev)

# The WebAssembly build (preset wasm): clang 14 for wasm32-wasi, its linker,
# the C library (wasi-libc), libc++ and libc++abi, and compiler-rt's wasm32
# builtins, all Debian's; Eigen's headers (the sampled loop's poles).
wasm_packages=(clang-14 lld-14 libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 wasi-libc libeigen3-dev
               libclang-rt-14-dev-wasm32)
# Every simhost embeds the design page's module (simhost --design), which
# its build makes with that toolchain.
linux_packages+=("${wasm_packages[@]}")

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
    # A Windows build runs a program of its own under wine (the model
    # descriptions' writer) in the prefix its tests use next: its server
    # stopped, the build leaves nothing running in its folder.
    local binary_dir="$project_root/build/$preset"
    case $preset in release-*) binary_dir="$project_root/build/release/${preset#release-}" ;; esac
    case $preset in *win*) stop_wine_servers "$binary_dir" || true ;; esac
}

# What the Windows cross builds and their tests under wine need: mingw-w64's
# -posix compilers (the toolchain files use them), wine for both word sizes
# (wine32 is an i386 package) and GoogleTest's sources to build for Windows.
windows_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine wine64 wine32:i386 googletest)
windows_commands=(i686-w64-mingw32-gcc-posix i686-w64-mingw32-g++-posix i686-w64-mingw32-objdump
    x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-objdump
    wine wineboot wineserver)

# ensure_foreign_toolchain ARCHITECTURE WHY PACKAGES COMMANDS: adds the
# Debian architecture ARCHITECTURE (which WHY) unless the machine has it,
# installs the packages of the array named PACKAGES where missing, and
# checks that every command of the array named COMMANDS is there. Returns
# non-zero, having said why, when they still cannot be run; the caller
# decides whether that is fatal.
ensure_foreign_toolchain() {
    local architecture="$1" why="$2"
    local -n packages="$3" commands="$4"
    if [ "$(dpkg --print-architecture)" != "$architecture" ] &&
        ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
        say "adding the $architecture architecture, which $why (dpkg --add-architecture $architecture)"
        local sudo=()
        [ "$(id -u)" -eq 0 ] || sudo=(sudo)
        "${sudo[@]}" dpkg --add-architecture "$architecture" ||
            { say "could not add the $architecture architecture"; return 1; }
    fi
    # In a subshell: ensure_packages exits on failure.
    (ensure_packages "${packages[@]}") || return 1
    local missing=() cmd
    for cmd in "${commands[@]}"; do
        command -v "$cmd" >/dev/null || missing+=("$cmd")
    done
    if [ ${#missing[@]} -ne 0 ]; then
        say "still missing after installing: ${missing[*]}"
        return 1
    fi
}

# stop_wine_servers PATH...: stops the wine server of every wine prefix in
# the PATHs (a prefix, or a tree holding some; the project's are all named
# wine-prefix), killing the wine programs it serves, and waits until it has
# exited. wine-run leaves a prefix's server running for a minute after its
# last program, and a server writes into its prefix until it exits (its
# registry at least), so a prefix is stopped this way before anything
# removes or reuses it. It has to come first: the server is found through a
# file in the prefix. Returns non-zero, having named the prefix, when a
# server is still running after a minute.
stop_wine_servers() {
    command -v wineserver >/dev/null || return 0
    local prefix status=0
    while IFS= read -r -d '' prefix; do
        # -k fails when no server is running: nothing to stop.
        WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
        WINEPREFIX="$prefix" timeout 60 wineserver -w >/dev/null 2>&1 ||
            { say "WARNING: the wine server of $prefix is still running"; status=1; }
    done < <(find "$@" -type d -name wine-prefix -prune -print0 2>/dev/null)
    return $status
}

# remove_trees PATH...: removes each PATH, its wine servers stopped first.
# Made for clean-ups, in EXIT traps too: it never fails, so that the status
# stays the check's; what it could not remove it names in a warning.
remove_trees() {
    local path error
    for path in "$@"; do
        [ -e "$path" ] || [ -L "$path" ] || continue
        stop_wine_servers "$path" || true
        error="$(rm -rf -- "$path" 2>&1)" ||
            say "WARNING: could not remove all of $path, left in place: ${error%%$'\n'*}"
    done
    return 0
}

# ensure_windows_toolchain: the cross compilers and wine, and the i386
# architecture that wine32 comes from (ensure_foreign_toolchain).
ensure_windows_toolchain() {
    ensure_foreign_toolchain i386 "wine32 needs" windows_packages windows_commands
}

# What the aarch64 cross build and its tests under qemu need: Debian's cross
# compiler, qemu's user mode, and the arm64 builds (multiarch) of the
# libraries simhost and the tests link or load.
aarch64_packages=(g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
    libc6-dev:arm64 libzip-dev:arm64 libxml2-dev:arm64 libgtest-dev:arm64 libngspice0-dev:arm64)
aarch64_commands=(aarch64-linux-gnu-gcc aarch64-linux-gnu-g++ aarch64-linux-gnu-objdump qemu-aarch64)

# ensure_aarch64_toolchain: them, and the arm64 architecture they come
# from (ensure_foreign_toolchain).
ensure_aarch64_toolchain() {
    ensure_foreign_toolchain arm64 "the aarch64 libraries come from" aarch64_packages aarch64_commands
}

# The table of FMU platforms (cmake/InvctlFmuPlatforms.cmake), one row a
# line: preset, system, processor, FMI 2 folder, FMI 3 folder, toolchain
# file, suffix ("-" for none).
fmu_platforms() {
    cmake -P "$project_root/cmake/InvctlFmuPlatforms.cmake"
}
# The presets that build the FMUs' binaries, one a line.
fmu_platform_presets() {
    fmu_platforms | awk '{ print $1 }'
}

# release_platforms: a release's platforms, one for each row of the FMU
# platforms, one a line: the release preset, the archive's name after
# invctl-VERSION- (linux-PROCESSOR; Windows by its own names for the word
# sizes, windows-x86 and windows-x64), its kind (tar.gz or zip) and the
# Debian architecture of its packages (- for none).
release_platforms() {
    local preset system processor name
    fmu_platforms | while read -r preset system processor _; do
        case "$system:$processor" in
        Linux:*)
            printf 'release-%s linux-%s tar.gz %s\n' "$preset" "$processor" \
                "$(dpkg-architecture -t "$processor-linux-gnu" -qDEB_HOST_ARCH 2>/dev/null)"
            ;;
        Windows:i686) printf 'release-%s windows-x86 zip -\n' "$preset" ;;
        Windows:x86_64) printf 'release-%s windows-x64 zip -\n' "$preset" ;;
        *) say "no release archive for the platform $system $processor of preset $preset"; return 1 ;;
        esac
    done
}

# ensure_toolchain_of PRESET: the cross toolchain that the FMU platform's
# toolchain file uses, installed (non-zero when it cannot be).
ensure_toolchain_of() {
    local toolchain
    toolchain="$(fmu_platforms | awk -v preset="$1" '$1 == preset { print $6 }')"
    case "$toolchain" in
    mingw-*) ensure_windows_toolchain ;;
    aarch64-*) ensure_aarch64_toolchain ;;
    -) ;;
    *) say "no FMU platform with the preset $1"; return 1 ;;
    esac
}

# Where assemble_fmus puts the two FMU archives.
fmu_output="$project_root/build/fmu"

# assemble_fmus: packs invctl_fmi2.fmu and invctl_fmi3.fmu into $fmu_output
# from the FMUs that the builds of every FMU platform made, and checks them.
assemble_fmus() {
    say "assembling the FMUs (the binaries of $(fmu_platform_presets | tr '\n' ' ' | sed 's/ $//')) into $fmu_output"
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
