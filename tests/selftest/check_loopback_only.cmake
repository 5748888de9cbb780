# Runs VARMEL --selftest under strace and fails when it connects or sends to
# any network address other than 127.0.0.1 or ::1 (a name lookup would show
# as a packet to the resolver). Exit 77 (skipped) where tracing is not allowed,
# and where strace is missing unless VARMEL_REQUIRE_TOOLS=1 asks for it.
if(NOT STRACE)
  if("$ENV{VARMEL_REQUIRE_TOOLS}" STREQUAL "1")
    message(FATAL_ERROR "strace is missing, and VARMEL_REQUIRE_TOOLS=1 requires it (run scripts/setup)")
  endif()
  message("strace is missing; the check is skipped")
  cmake_language(EXIT 77)
endif()
set(trace_file ${CMAKE_CURRENT_BINARY_DIR}/selftest_trace.txt)
# LeakSanitizer cannot stop the threads of a traced process and fails the
# sanitizer build's run at its end; selftest_run checks the same run for leaks.
set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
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
