# Fails when the machine code of a built library holds a fused multiply-add
# instruction: a * b + c rounded once instead of twice gives other last bits
# than x86's SSE2 arithmetic, and the output bits are the block's contract.
# GCC fuses by default where the processor can (aarch64, ARMv7E-M with an
# FPU, x86 with -mfma); -ffp-contract=off (invctl_set_reproducible_fp)
# forbids it, and this sees a build that has lost the flag.
# Usage: cmake -DLIBRARY=<file> -DOBJDUMP=<objdump> -P check_no_fused_multiply_add.cmake
execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${LIBRARY}"
                OUTPUT_VARIABLE code RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d failed on ${LIBRARY}: ${error}")
endif()
# The mnemonics, each followed by its operands: x86 FMA3 and FMA4
# (vfmadd231sd, vfnmsubpd, ...), aarch64 scalar and vector (fmadd, fmsub,
# fnmadd, fnmsub, fmla, fmls), 32-bit ARM VFPv4 (vfma, vfms, vfnma, vfnms).
set(fused "(v?fn?m(add|sub)[0-9a-z.]*|fml[as][0-9a-z.]*|vfn?m[as][0-9a-z.]*)")
string(REPLACE "\n" ";" lines "${code}")
set(found "")
set(function "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ <([^>]+)>:$")
    set(function "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ *[0-9a-f]+:[ \t]+${fused}[ \t]")
    list(APPEND found "${function}: ${CMAKE_MATCH_1}")
  endif()
endforeach()
list(LENGTH found count)
if(count GREATER 0)
  list(REMOVE_DUPLICATES found)
  list(JOIN found "\n  " listed)
  message(FATAL_ERROR "${LIBRARY} holds ${count} fused multiply-add instructions "
                      "(built without -ffp-contract=off?):\n  ${listed}")
endif()
message(STATUS "${LIBRARY}: no fused multiply-add instruction")
