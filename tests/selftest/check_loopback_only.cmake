# Runs VARMEL --selftest under strace and fails when it connects or sends to
# any network address other than 127.0.0.1 or ::1 (a name lookup would show
# as a packet to the resolver). Exit 77 (skipped) where tracing is not allowed.
set(trace_file ${CMAKE_CURRENT_BINARY_DIR}/selftest_trace.txt)
execute_process(COMMAND ${STRACE} -f -qq -e trace=connect,sendto,sendmsg,sendmmsg -o ${trace_file}
                        ${VARMEL} --selftest
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(errors MATCHES "ptrace|Operation not permitted")
  message("strace cannot trace here: ${errors}")
  cmake_language(EXIT 77)
endif()
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "the run failed under strace (${status}):\n${output}\n${errors}")
endif()
file(STRINGS ${trace_file} calls REGEX "AF_INET")
set(outside "")
foreach(call IN LISTS calls)
  string(REGEX MATCHALL "inet_addr\\(\"[0-9.]+\"\\)|inet_pton\\(AF_INET6, \"[0-9a-fA-F:.]+\"" addresses "${call}")
  foreach(address IN LISTS addresses)
    if(NOT address MATCHES "\"127\\.0\\.0\\.1\"|\"::1\"")
      string(APPEND outside "${call}\n")
    endif()
  endforeach()
endforeach()
file(REMOVE ${trace_file})
if(outside)
  message(FATAL_ERROR "traffic beyond this computer:\n${outside}")
endif()
