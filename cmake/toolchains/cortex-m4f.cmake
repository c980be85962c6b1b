# Cortex-M4F: a single-precision FPU, so the block's doubles are done in
# software (QEMU's mps2-an386).
set(CMAKE_SYSTEM_PROCESSOR cortex-m4f)
set(INVCTL_CPU_FLAGS "-mcpu=cortex-m4 -mfpu=fpv4-sp-d16 -mfloat-abi=hard")
include("${CMAKE_CURRENT_LIST_DIR}/arm-none-eabi-common.cmake")
