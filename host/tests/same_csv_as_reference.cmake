# Runs the reference build's simhost (x86-64) and this cross build's under
# its emulator with the same flags, each on the block library beside it, in
# folders of their own, and fails unless the two write the same CSV bytes.
#   cmake -DREFERENCE=<simhost> -DPROGRAM=<simhost> -DEMULATOR=<command;...>
#         -DWORK=<folder> -DFLAGS=<flag|flag|...> [-DREPLAY=ON]
#         -P same_csv_as_reference.cmake
# REPLAY: the run replays the reference's default run (the flags name it as
# reference.csv). Without a reference simhost, one line says the check did
# not run.
if(NOT EXISTS "${REFERENCE}")
  message("no reference simhost at ${REFERENCE} (build the linux preset first): "
          "the comparison with its CSV did not run")
  return()
endif()
string(REPLACE "|" ";" FLAGS "${FLAGS}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/reference" "${WORK}/this")
if(REPLAY)
  execute_process(COMMAND "${REFERENCE}" --output-file "${WORK}/reference.csv"
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the reference simhost's default run failed (${status})")
  endif()
  foreach(side reference this)
    file(COPY "${WORK}/reference.csv" DESTINATION "${WORK}/${side}")
  endforeach()
endif()
foreach(side reference this)
  if(side STREQUAL "reference")
    set(command "${REFERENCE}")
  else()
    set(command ${EMULATOR} "${PROGRAM}")
  endif()
  execute_process(COMMAND ${command} ${FLAGS} --output-file result.csv
                  WORKING_DIRECTORY "${WORK}/${side}" OUTPUT_QUIET ERROR_VARIABLE errors
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "simhost (${side}) ${FLAGS} failed (${status}): ${errors}")
  endif()
endforeach()
file(SHA256 "${WORK}/reference/result.csv" expected)
file(SHA256 "${WORK}/this/result.csv" actual)
if(NOT expected STREQUAL actual)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/reference/result.csv"
                          "${WORK}/this/result.csv")
  message(FATAL_ERROR "simhost ${FLAGS}: this build's CSV differs from the reference's "
                      "(${WORK}/this/result.csv against ${WORK}/reference/result.csv)")
endif()
file(SIZE "${WORK}/this/result.csv" size)
message("simhost ${FLAGS}: the reference's CSV byte for byte (${size} bytes)")
file(REMOVE_RECURSE "${WORK}")
