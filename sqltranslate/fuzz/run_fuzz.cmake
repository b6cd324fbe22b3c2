# Builds the translator's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for a bounded time.  Prints
# KELVARA_FUZZ_SKIPPED only when no clang is installed.
if(NOT CLANGXX OR NOT EXISTS "${CLANGXX}")
  message("KELVARA_FUZZ_SKIPPED: clang++ not found")
  return()
endif()
file(MAKE_DIRECTORY "${WORK_DIR}/corpus")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${FUZZ_DIR}" -B "${WORK_DIR}/build" -G Ninja
          -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_SOURCE_DIR=${SOURCE_DIR}
  RESULT_VARIABLE configure_result)
if(NOT configure_result EQUAL 0)
  message(FATAL_ERROR "fuzz target configure failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/build" RESULT_VARIABLE build_result)
if(NOT build_result EQUAL 0)
  message(FATAL_ERROR "fuzz target build failed")
endif()
set(ENV{ASAN_OPTIONS} "detect_leaks=1:abort_on_error=1")
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1")
# A fixed seed: from the same corpus the same inputs are tried, so a run that
# passed passes again on a slower machine (which only tries fewer of them).
# Longer runs for finding new faults: the same command with another -seed and a
# larger -max_total_time; the corpus in the build folder keeps what they learn.
execute_process(
  COMMAND "${WORK_DIR}/build/kelvara_fuzz_sqltranslate" "${WORK_DIR}/corpus" "${FUZZ_DIR}/seeds"
          -seed=1 -max_total_time=20 -timeout=5 -rss_limit_mb=2048 -max_len=4096 -dict=${FUZZ_DIR}/sql.dict
  RESULT_VARIABLE run_result)
if(NOT run_result EQUAL 0)
  message(FATAL_ERROR "fuzzing found a failure (exit ${run_result})")
endif()
