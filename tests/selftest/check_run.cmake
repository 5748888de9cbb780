# Runs VARMEL --selftest and compares standard output and exit status with
# EXPECTED; with FORCED (the name the environment forces to fail) the one
# failing line and the failure summary are expected instead. The run gets a
# home and a temporary folder of its own that must be as empty afterwards as
# before: it keeps its settings and folders elsewhere and removes them. No
# display is offered to it: it must not need one.
set(scratch ${CMAKE_CURRENT_BINARY_DIR}/selftest_scratch_${NAME})
file(REMOVE_RECURSE ${scratch})
file(MAKE_DIRECTORY ${scratch}/home ${scratch}/tmp)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
                        HOME=${scratch}/home XDG_CONFIG_HOME=${scratch}/home/.config
                        XDG_DATA_HOME=${scratch}/home/.local/share XDG_CACHE_HOME=${scratch}/home/.cache
                        TMPDIR=${scratch}/tmp ${VARMEL} --selftest
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
file(GLOB_RECURSE leftovers LIST_DIRECTORIES true ${scratch}/home/* ${scratch}/tmp/*)
file(REMOVE_RECURSE ${scratch})

file(READ ${EXPECTED} expected)
set(expected_status 0)
if(DEFINED FORCED)
  string(REPLACE "PASS  ${FORCED}\n" "FAIL  ${FORCED} — forced by VARMEL_SELFTEST_FAIL\n" forced "${expected}")
  if(forced STREQUAL expected)
    message(FATAL_ERROR "'${FORCED}' is not a check of the run")
  endif()
  string(REPLACE "ALL TESTS PASSED\n" "1 TEST(S) FAILED\n" expected "${forced}")
  set(expected_status 1)
endif()
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "unexpected output:\n${output}\nstandard error:\n${errors}\nexpected:\n${expected}")
endif()
if(NOT status STREQUAL expected_status)
  message(FATAL_ERROR "exit status ${status}, expected ${expected_status}")
endif()
if(leftovers)
  message(FATAL_ERROR "the run left files in the user's home or temporary folder:\n${leftovers}")
endif()
