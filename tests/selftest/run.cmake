# The real "varmel --selftest" run, as a user or packager starts it: its exact
# lines and exit status, once as it is and once with one check forced to
# fail; and, where strace can watch it, proof that it talks to 127.0.0.1 only.
set(selftest_dir ${CMAKE_CURRENT_LIST_DIR})
set(selftest_expected ${selftest_dir}/data/expected_output.txt)
# Far above the run's own bound (its watchdog ends a hung step in a minute).
set(selftest_timeout 600)

add_test(NAME selftest_run
  COMMAND ${CMAKE_COMMAND} -DVARMEL=$<TARGET_FILE:varmel> -DEXPECTED=${selftest_expected} -DNAME=run
          -P ${selftest_dir}/check_run.cmake)
add_test(NAME selftest_forced_failure
  COMMAND ${CMAKE_COMMAND} -DVARMEL=$<TARGET_FILE:varmel> -DEXPECTED=${selftest_expected}
          "-DFORCED=JSON detected" -DNAME=forced -P ${selftest_dir}/check_run.cmake)
set_tests_properties(selftest_run selftest_forced_failure PROPERTIES
  LABELS selftest TIMEOUT ${selftest_timeout})
set_tests_properties(selftest_forced_failure PROPERTIES
  ENVIRONMENT "VARMEL_SELFTEST_FAIL=JSON detected")

# Added also without strace: the check then skips, or fails under
# VARMEL_REQUIRE_TOOLS=1.
find_program(STRACE_PROGRAM strace)
add_test(NAME selftest_loopback_only
  COMMAND ${CMAKE_COMMAND} -DVARMEL=$<TARGET_FILE:varmel> -DSTRACE=${STRACE_PROGRAM}
          -P ${selftest_dir}/check_loopback_only.cmake)
set_tests_properties(selftest_loopback_only PROPERTIES
  LABELS selftest TIMEOUT ${selftest_timeout} SKIP_RETURN_CODE 77)
