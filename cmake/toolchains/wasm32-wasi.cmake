# WebAssembly with Debian's clang 14 for wasm32-wasi: wasi-libc as the C
# library, libc++-14-dev-wasm32 as the C++ one, compiler-rt's wasm32
# builtins. The module is a reactor (-mexec-model=reactor): no main, its
# exported functions called by the page or node after _initialize.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# Debian puts wasi-libc's headers and libraries under /usr's wasm32-wasi
# folders, which clang finds with /usr as the sysroot.
set(CMAKE_SYSROOT /usr)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
# Debian's wasm32 libc++abi has no exception runtime.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mexec-model=reactor")
# Nothing to run a test program with: the build makes a module, which node
# runs in the tests.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
