# Shared build settings and helpers for every Kelvara target.
include(GoogleTest)
include(KelvaraFuzz)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Test Network)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(BSON REQUIRED IMPORTED_TARGET libbson-1.0)
pkg_check_modules(MONGOC REQUIRED IMPORTED_TARGET libmongoc-1.0)
pkg_check_modules(THRIFT REQUIRED IMPORTED_TARGET thrift)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
find_program(THRIFT_COMPILER thrift REQUIRED)
find_program(NODE_EXECUTABLE NAMES node nodejs REQUIRED)

set(CMAKE_AUTOMOC ON)

set(KELVARA_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
# -DKELVARA_ONLY="common/core;tests/peers/mongo" builds just those folders (a quick
# way to work on one library while others are mid-change).
set(KELVARA_ONLY "" CACHE STRING "Only these sub-library folders (relative paths); empty for all")
function(kelvara_add_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt
       AND NOT child STREQUAL "tests")
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${child})
      if(KELVARA_ONLY AND NOT rel IN_LIST KELVARA_ONLY)
        continue()
      endif()
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The environment every test runs in: a private home, so settings and the
# application-data folder never touch the developer's own, and no screen.
set(KELVARA_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
set(KELVARA_TEST_ENV
  "HOME=${KELVARA_TEST_HOME}"
  "XDG_CONFIG_HOME=${KELVARA_TEST_HOME}/.config"
  "XDG_DATA_HOME=${KELVARA_TEST_HOME}/.local/share"
  "XDG_RUNTIME_DIR=${KELVARA_TEST_HOME}/run"
  "QT_QPA_PLATFORM=offscreen"
  "KELVARA_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "KELVARA_BINARY_DIR=${CMAKE_BINARY_DIR}"
  "KELVARA_NODE=${NODE_EXECUTABLE}")

# kelvara_add_gtest(<target> SOURCES a.cpp ... LIBS lib ... [LABELS l ...])
# One GoogleTest executable whose tests ctest lists one by one.
function(kelvara_add_gtest target)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_compile_options(${target} PRIVATE ${KELVARA_WARNINGS})
  target_link_libraries(${target} PRIVATE ${T_LIBS} kelvara_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "${KELVARA_TEST_ENV}" LABELS "${T_LABELS}")
endfunction()
