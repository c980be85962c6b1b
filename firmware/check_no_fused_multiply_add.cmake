# Fails when the image's code holds a fused multiply-add or -subtract
# (vfma, vfms, vfnma, vfnms, in any precision), naming the first.
# cmake -DOBJDUMP=... -DIMAGE=... -P check_no_fused_multiply_add.cmake
execute_process(COMMAND "${OBJDUMP}" -d "${IMAGE}" OUTPUT_VARIABLE listing
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${IMAGE} failed")
endif()
string(REGEX MATCH "[^\n]*\tvf(n?)m[as]\\.[^\n]*" fused "${listing}")
if(fused)
  message(FATAL_ERROR "${IMAGE} holds a fused multiply-add: ${fused}")
endif()
string(REGEX MATCH "\tvadd\\.|\tvmul\\.|\tbl\t[0-9a-f]+ <__aeabi_d" arithmetic "${listing}")
if(NOT arithmetic)
  message(FATAL_ERROR "${IMAGE}: no floating-point arithmetic found in the listing; is it the firmware?")
endif()
message(STATUS "${IMAGE}: no fused multiply-add")
