# The fuzz tests' script, run by ctest through cmake -P.
#   MODE=build: configures and builds every fuzz target (cmake/fuzz) with clang
#               in WORK_DIR; the fuzz tests require it as their fixture.
#   MODE=run:   runs TARGET from a fixed seed for SECONDS on its corpus in
#               WORK_DIR/corpus/TARGET and its seeds in SEEDS (DICT and MAX_LEN
#               when given).  Exit 0 when nothing was found.
# Prints KELVARA_FUZZ_SKIPPED only when no clang is installed.
#
# A longer hunt: the same command line as MODE=run prints, with another -seed
# and a larger -max_total_time; the corpus keeps what each run learns.
if(NOT CLANGXX OR NOT EXISTS "${CLANGXX}")
  message("KELVARA_FUZZ_SKIPPED: clang++ not found")
  return()
endif()

if(MODE STREQUAL "build")
  set(launcher)
  find_program(CCACHE ccache)
  if(CCACHE)
    set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}/cmake/fuzz" -B "${WORK_DIR}" -G Ninja
            -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_SOURCE_DIR=${SOURCE_DIR}
            ${launcher}
    RESULT_VARIABLE configure_result)
  if(NOT configure_result EQUAL 0)
    message(FATAL_ERROR "fuzz targets: configure failed")
  endif()
  # Two jobs: the build shares the machine with the tests ctest runs meanwhile.
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}" --parallel 2 RESULT_VARIABLE build_result)
  if(NOT build_result EQUAL 0)
    message(FATAL_ERROR "fuzz targets: build failed")
  endif()
  return()
endif()

if(NOT MODE STREQUAL "run")
  message(FATAL_ERROR "MODE must be build or run")
endif()
set(corpus "${WORK_DIR}/corpus/${TARGET}")
file(MAKE_DIRECTORY "${corpus}")
set(ENV{ASAN_OPTIONS} "detect_leaks=1:abort_on_error=1")
set(ENV{UBSAN_OPTIONS} "halt_on_error=1:print_stacktrace=1")
set(options -seed=1 -max_total_time=${SECONDS} -timeout=5 -rss_limit_mb=2048)
if(MAX_LEN)
  list(APPEND options -max_len=${MAX_LEN})
endif()
if(DICT)
  list(APPEND options -dict=${DICT})
endif()
# A fixed seed: from the same corpus the same inputs are tried, so a run that
# passed passes again on a slower machine (which only tries fewer of them).
list(JOIN options " " shown)
message("${WORK_DIR}/${TARGET} ${corpus} ${SEEDS} ${shown}")
execute_process(COMMAND "${WORK_DIR}/${TARGET}" "${corpus}" "${SEEDS}" ${options} RESULT_VARIABLE run_result)
if(NOT run_result EQUAL 0)
  message(FATAL_ERROR "fuzzing ${TARGET} found a failure (exit ${run_result})")
endif()
