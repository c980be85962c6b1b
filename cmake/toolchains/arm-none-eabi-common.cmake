# Shared by the Cortex-M toolchain files: set INVCTL_CPU_FLAGS, then include.
# Bare metal with Debian's gcc-arm-none-eabi and picolibc: the firmware
# brings its own startup and linker script (firmware/).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJDUMP arm-none-eabi-objdump)
# No program can run while CMake checks the compiler: a library is enough.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_C_FLAGS_INIT "${INVCTL_CPU_FLAGS} -mthumb --specs=picolibc.specs")
set(CMAKE_CXX_FLAGS_INIT "${INVCTL_CPU_FLAGS} -mthumb --specs=picolibc.specs -fno-exceptions -fno-rtti")
set(CMAKE_ASM_FLAGS_INIT "${INVCTL_CPU_FLAGS} -mthumb")
# The link line repeats the compile flags, picolibc's driver file among them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostartfiles")
# -O2, not CMake's -O3: the smaller code, for a processor's flash.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
