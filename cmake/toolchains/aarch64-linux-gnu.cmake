# 64-bit ARM Linux with Debian's cross compiler (g++-aarch64-linux-gnu), the
# libraries simhost needs from Debian's arm64 multiarch packages
# (libzip-dev:arm64, libxml2-dev:arm64, libgtest-dev:arm64,
# libngspice0-dev:arm64; scripts/lib/common.sh installs them), and the
# tests run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: the arm64 libraries are in /usr/lib/aarch64-linux-gnu beside
# the host's, under the same root, and the headers are shared.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# pkg-config reads the arm64 packages' .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# CTest runs the programs under qemu-aarch64 in user mode; the arm64 C
# library and its loader are where multiarch put them, so no -L is needed.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
