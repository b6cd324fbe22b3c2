# ctest tests for the libFuzzer targets of cmake/fuzz.  One fixture test,
# kelvara_fuzz_build, builds them all with clang (shared sources compiled
# once); each fuzz test runs one target for a short fixed-seed time.
find_program(KELVARA_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
set(KELVARA_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)

# kelvara_add_fuzz_test(<test> TARGET <fuzz target> SEEDS <dir> [DICT <file>]
#                       [MAX_LEN <bytes>] [SECONDS <s>])
function(kelvara_add_fuzz_test name)
  cmake_parse_arguments(F "" "TARGET;SEEDS;DICT;MAX_LEN;SECONDS" "" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 15)
  endif()
  set(common -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DWORK_DIR=${KELVARA_FUZZ_DIR} -DCLANGXX=${KELVARA_CLANGXX})
  get_property(built GLOBAL PROPERTY KELVARA_FUZZ_BUILD_TEST)
  if(NOT built)
    set_property(GLOBAL PROPERTY KELVARA_FUZZ_BUILD_TEST ON)
    add_test(NAME kelvara_fuzz_build
      COMMAND ${CMAKE_COMMAND} -DMODE=build ${common} -P ${CMAKE_SOURCE_DIR}/cmake/run_fuzz.cmake)
    set_tests_properties(kelvara_fuzz_build PROPERTIES
      FIXTURES_SETUP kelvara_fuzz
      SKIP_REGULAR_EXPRESSION "KELVARA_FUZZ_SKIPPED"
      TIMEOUT 1500
      LABELS fuzz)
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DMODE=run ${common} -DTARGET=${F_TARGET} -DSEEDS=${F_SEEDS} -DDICT=${F_DICT}
            -DMAX_LEN=${F_MAX_LEN} -DSECONDS=${F_SECONDS} -P ${CMAKE_SOURCE_DIR}/cmake/run_fuzz.cmake)
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED kelvara_fuzz
    SKIP_REGULAR_EXPRESSION "KELVARA_FUZZ_SKIPPED"
    TIMEOUT 240
    LABELS fuzz)
endfunction()
