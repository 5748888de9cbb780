# Included from tests/: every stored fuzz input (seeds and former crashers)
# runs through its target in the normal test run, without libFuzzer.
include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)
foreach(name IN LISTS VARMEL_FUZZ_TARGETS)
  add_executable(fuzz_replay_${name} ${PROJECT_SOURCE_DIR}/fuzz/${name}_fuzz.cpp
                                     ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(fuzz_replay_${name} PRIVATE providers)
  add_test(NAME fuzz_replay_${name}
           COMMAND fuzz_replay_${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 120 LABELS fuzz
                       ENVIRONMENT "VARMEL_NO_PUBLIC_TRACKERS=1")
endforeach()
