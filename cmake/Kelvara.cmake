# Shared build settings and helpers for every Kelvara target.
include(GoogleTest)
include(KelvaraFuzz)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets PrintSupport Test Network)
# Qt Test would give every test source the absolute paths of its folders
# (for QFINDTESTDATA and QTEST_MAIN, neither of which we use); with them in the
# command line the compiler cache could not serve a second clone of the tree.
get_target_property(_kelvara_qttest_defs Qt6::Test INTERFACE_COMPILE_DEFINITIONS)
list(FILTER _kelvara_qttest_defs EXCLUDE REGEX "^QT_TESTCASE_(BUILD|SOURCE)DIR=")
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS ${_kelvara_qttest_defs})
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

# A build with debug information gets line tables only: a debugger and a
# sanitizer still map code to files and lines, and the crash log names
# functions from the symbol table; describing every local and type as well
# took a quarter of the time each file compiles in.
add_compile_options("$<$<AND:$<CONFIG:RelWithDebInfo>,$<COMPILE_LANGUAGE:CXX>>:-g1>")

# A test program's own sources are built lightly optimised: optimising the
# test bodies took a good part of the build's time, and the tests do not need
# it. The code under test keeps the build type's flags. (-O1 keeps
# __OPTIMIZE__, so the precompiled headers stay valid for both.)
set(KELVARA_TEST_CODE_OPTIONS "$<$<CONFIG:RelWithDebInfo>:-O1>")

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

# Our sources are compiled a few files to a unit: each unit then loads the
# precompiled header and instantiates (and optimises) the test framework's,
# Qt's and the JSON library's templates once for all its files, which makes
# building a library or a test program two to five times cheaper.  The units
# name their files relative to the source tree, so another clone of it still
# hits the compiler cache.  Files of one library or test program therefore
# must not declare the same name at file scope, anonymous namespaces included,
# not even as another overload (a call in one file could then reach the other
# file's function): shared helpers go in a header of their folder.  Each file
# must still compile alone (the build without precompiled headers checks every
# file on its own).
option(KELVARA_UNITY_TESTS "Compile each test program's sources a few files to a unit" ON)
option(KELVARA_UNITY_LIBRARIES "Compile each library's sources a few files to a unit" ON)
set(KELVARA_UNITY_BATCH 8 CACHE STRING "Sources per unit where units are on")

include(KelvaraUnits)

# kelvara_unity_sources(<target> <out> sources...): the sources to build test
# program <target> from, its .cpp files gathered into units when
# KELVARA_UNITY_TESTS is on.
function(kelvara_unity_sources target out)
  _kelvara_unit_candidates(${CMAKE_CURRENT_SOURCE_DIR} cpp ${ARGN})
  list(LENGTH cpp count)
  if(NOT KELVARA_UNITY_TESTS OR count LESS 2 OR KELVARA_UNITY_BATCH LESS 2)
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set_source_files_properties(${cpp} PROPERTIES HEADER_FILE_ONLY ON)
  kelvara_unity_units(${target} ${CMAKE_CURRENT_BINARY_DIR} units ${cpp})
  set(${out} ${ARGN} ${units} PARENT_SCOPE)
endfunction()

# Gathers the sources of every library of ours (not the test servers' and
# test support's, under tests/, nor the benchmarks') into units when
# KELVARA_UNITY_LIBRARIES is on.  Called once every library is defined.
function(kelvara_unity_libraries)
  if(NOT KELVARA_UNITY_LIBRARIES OR KELVARA_UNITY_BATCH LESS 2)
    return()
  endif()
  kelvara_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    if(NOT type STREQUAL "STATIC_LIBRARY" OR rel MATCHES "^(tests|bench)(/|$)")
      continue()
    endif()
    kelvara_unity_target(${t})
  endforeach()
endfunction()

# kelvara_add_gtest(<target> [WIDGETS] SOURCES a.cpp ... LIBS lib ... [LABELS l ...])
# One GoogleTest executable whose tests ctest lists one by one.  WIDGETS: its
# tests drive real widgets and run inside one QApplication (offscreen).
function(kelvara_add_gtest target)
  cmake_parse_arguments(T "WIDGETS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_WIDGETS)
    list(APPEND T_SOURCES $<TARGET_OBJECTS:kelvara_tests_support_widgets_main>)
    list(APPEND T_LIBS Qt6::Widgets)
  endif()
  kelvara_unity_sources(${target} T_SOURCES ${T_SOURCES})
  add_executable(${target} ${T_SOURCES})
  # The units name their files from the top of the source tree.
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${KELVARA_WARNINGS} ${KELVARA_TEST_CODE_OPTIONS})
  if(KELVARA_UNITY_TESTS)
    _kelvara_unit_warnings(${target})
  endif()
  target_link_libraries(${target} PRIVATE ${T_LIBS} kelvara_tests_support GTest::gtest GTest::gmock GTest::gtest_main)
  set_property(GLOBAL APPEND PROPERTY KELVARA_TEST_TARGETS ${target})
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "${KELVARA_TEST_ENV}" LABELS "${T_LABELS}")
endfunction()

# The targets of a folder and every folder below it.
function(kelvara_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    kelvara_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# "kelvara_tests": what ctest runs (every test program, the test servers and
# the targets named in the global property KELVARA_TEST_INPUTS),
# without the application, the picture tools and the benchmarks, so the test
# command builds no more than it needs.
function(kelvara_add_tests_target)
  get_property(tests GLOBAL PROPERTY KELVARA_TEST_TARGETS)
  set(peers)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/peers/CMakeLists.txt)
    kelvara_targets_below(${CMAKE_SOURCE_DIR}/tests/peers peers)
  endif()
  add_custom_target(kelvara_tests)
  foreach(t ${tests} ${peers})
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      add_dependencies(kelvara_tests ${t})
    endif()
  endforeach()
  # Files the tests read that the build makes (the help file, say).
  get_property(inputs GLOBAL PROPERTY KELVARA_TEST_INPUTS)
  foreach(t ${inputs})
    add_dependencies(kelvara_tests ${t})
  endforeach()
endfunction()

# Precompiled headers.  Qt Widgets, the JSON library and GoogleTest are most of
# what each of our translation units compiles; every GUI library and every test
# program with several sources uses them precompiled, each set of them compiled
# once for all its users.
option(KELVARA_PRECOMPILED_HEADERS "Precompile the Qt Widgets, JSON and GoogleTest headers" ON)
set(KELVARA_PCH_WIDGETS <QApplication> <QWidget> <QDialog> <QLabel> <QLineEdit> <QPushButton> <QComboBox> <QCheckBox>
  <QHBoxLayout> <QVBoxLayout> <QGridLayout> <QTableWidget> <QTreeView> <QHeaderView> <QMenu> <QAction>
  <QPlainTextEdit> <QTabWidget> <QMessageBox> <QTimer> <QString> <QStringList> <QVariant> <QJsonDocument>
  <QJsonObject> <QJsonArray> <QFile> <QDir> <QFileInfo>)

# Every library target linked by target, directly or through our own libraries.
function(kelvara_link_closure target out)
  set(queue ${target})
  set(done)
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST done OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND done ${t})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(libs ${t} LINK_LIBRARIES)
    get_target_property(ilibs ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l ${libs} ${ilibs})
      if(l AND NOT l MATCHES "-NOTFOUND$" AND NOT l MATCHES "^\\$<")
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${done} PARENT_SCOPE)
endfunction()

# The target that compiles one set of precompiled headers for every target
# using that set: one header file of a few hundred megabytes per set instead
# of one per target.  GCC takes a precompiled header whose macros are a
# subset of the translation unit's, so the donor links only what defines
# the macros every user of the set has (Qt Core, Widgets, GoogleTest).
function(kelvara_pch_donor widgets gtest json headers out)
  set(name kelvara_pch)
  set(libs Qt6::Core)
  if(widgets)
    string(APPEND name _widgets)
    list(APPEND libs Qt6::Widgets)
  endif()
  if(gtest)
    string(APPEND name _gtest)
    list(APPEND libs GTest::gtest)
  endif()
  if(json)
    string(APPEND name _json)
    list(APPEND libs nlohmann_json::nlohmann_json)
  endif()
  if(NOT TARGET ${name})
    set(source ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Only compiles the precompiled headers of ${name}.\n")
    add_library(${name} OBJECT ${source})
    target_link_libraries(${name} PRIVATE ${libs})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
    target_precompile_headers(${name} PRIVATE ${headers})
    if(gtest)
      # Only test programs use the sets with GoogleTest: built as they are.
      target_compile_options(${name} PRIVATE ${KELVARA_TEST_CODE_OPTIONS})
    endif()
    if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
      set_property(TARGET ${name} PROPERTY CXX_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
    endif()
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Runs Qt's moc only for targets with something to moc.  Every other target
# would still get an empty moc unit to compile, and with the precompiled header
# even an empty unit costs a couple of seconds.  A target keeps moc when one of
# its files (its sources, and the headers beside them that moc itself would
# read) declares a meta-object or includes a moc file, or when a file is not
# there yet (generated), so as not to guess.
function(kelvara_automoc_where_needed)
  kelvara_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(automoc ${t} AUTOMOC)
    get_target_property(type ${t} TYPE)
    if(NOT automoc OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    set(files)
    foreach(s ${sources})
      if(s MATCHES "^\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE "${s}")
        set(s ${dir}/${s})
      endif()
      list(APPEND files ${s})
      if(s MATCHES "^(.*)\\.(cpp|cc|cxx)$")
        foreach(suffix .h .hh .hpp .hxx _p.h)
          if(EXISTS ${CMAKE_MATCH_1}${suffix})
            list(APPEND files ${CMAKE_MATCH_1}${suffix})
          endif()
        endforeach()
      endif()
    endforeach()
    set(needed OFF)
    foreach(f ${files})
      if(NOT EXISTS ${f})
        set(needed ON)
        break()
      endif()
      file(STRINGS ${f} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#[ \t]*include[ \t]*[\"<][^\">]*moc")
      if(hits)
        set(needed ON)
        break()
      endif()
    endforeach()
    if(NOT needed)
      set_property(TARGET ${t} PROPERTY AUTOMOC OFF)
    endif()
  endforeach()
endfunction()

# With precompiled headers a file may use a class it never includes and still
# compile, and then fail in a build with them off.  A test compiles every unit
# that has one again without it, syntax only, through the compiler cache, so a
# unit costs a compile only when it changed; for a cold cache the test starts
# no unit after this many seconds (most recently changed units first) and
# leaves the rest to later runs.  0: every unit, however long it takes.
set(KELVARA_NO_PCH_CHECK_SECONDS 240 CACHE STRING
  "Seconds the test of the build without precompiled headers may start units in (0: no limit)")

function(kelvara_precompile_headers)
  if(NOT KELVARA_PRECOMPILED_HEADERS)
    return()
  endif()
  set(launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  set(pch_targets)
  # ccache caches translation units that use a precompiled header only with these.
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  kelvara_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    set(c_sources ${sources})
    list(FILTER c_sources INCLUDE REGEX "\\.c$")
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    # The headers are C++: a target with C sources goes without.
    if(count LESS 3 OR c_sources)
      continue()
    endif()
    kelvara_link_closure(${t} closure)
    # Qt Core brings -fPIC, which a precompiled header and its users must share.
    if(NOT "Qt6::Core" IN_LIST closure)
      continue()
    endif()
    set(headers)
    set(widgets OFF)
    set(gtest OFF)
    set(json OFF)
    if("Qt6::Widgets" IN_LIST closure)
      list(APPEND headers ${KELVARA_PCH_WIDGETS})
      set(widgets ON)
    endif()
    if("GTest::gtest" IN_LIST closure)
      list(APPEND headers <gtest/gtest.h>)
      set(gtest ON)
    endif()
    if(headers AND "nlohmann_json::nlohmann_json" IN_LIST closure)
      list(APPEND headers <nlohmann/json.hpp>)
      set(json ON)
    endif()
    if(headers)
      kelvara_pch_donor(${widgets} ${gtest} ${json} "${headers}" donor)
      target_precompile_headers(${t} REUSE_FROM ${donor})
      if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
        set_property(TARGET ${t} PROPERTY CXX_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
      endif()
      list(APPEND pch_targets ${t})
    endif()
  endforeach()
  kelvara_add_no_pch_check("${pch_targets}" "${launcher}")
endfunction()

function(kelvara_add_no_pch_check targets launcher)
  if(NOT targets OR NOT TARGET kelvara_tests)
    return()
  endif()
  # The check reads the moc files of every such target, the programs the
  # tests do not build (benchmarks, tools) among them.
  foreach(t ${targets})
    get_target_property(automoc ${t} AUTOMOC)
    if(automoc)
      add_dependencies(kelvara_tests ${t}_autogen)
    endif()
  endforeach()
  set(args --source ${CMAKE_SOURCE_DIR} --seconds ${KELVARA_NO_PCH_CHECK_SECONDS})
  foreach(word ${launcher})
    list(APPEND args --launcher ${word})
  endforeach()
  set(ninja ninja)
  if(CMAKE_GENERATOR MATCHES "Ninja")
    set(ninja ${CMAKE_MAKE_PROGRAM})
  endif()
  list(APPEND args --ninja ${ninja})
  add_test(NAME BuildWithoutPrecompiledHeaders.EveryUnitCompiles
    COMMAND ${NODE_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_without_pch.js ${CMAKE_BINARY_DIR} ${args})
  if(KELVARA_NO_PCH_CHECK_SECONDS GREATER 0)
    # The units under way when the time is up still finish.
    math(EXPR timeout "${KELVARA_NO_PCH_CHECK_SECONDS} + 600")
  else()
    set(timeout 14400)
  endif()
  # Alone: a cold cache keeps every core busy, which the GUI tests' freeze limits would feel.
  # No test environment either: the compiler cache lives in the real home folder.
  set_tests_properties(BuildWithoutPrecompiledHeaders.EveryUnitCompiles PROPERTIES
    RUN_SERIAL TRUE TIMEOUT ${timeout} LABELS build)
  # The check itself, on a small project of its own with a unit that leans on its precompiled header.
  add_test(NAME BuildWithoutPrecompiledHeaders.TheCheckFindsAUnitThatLeansOnThePrecompiledHeader
    COMMAND ${NODE_EXECUTABLE} --test ${CMAKE_SOURCE_DIR}/cmake/tests/check_without_pch_test.js)
  set_tests_properties(BuildWithoutPrecompiledHeaders.TheCheckFindsAUnitThatLeansOnThePrecompiledHeader PROPERTIES
    ENVIRONMENT "KELVARA_CMAKE=${CMAKE_COMMAND};KELVARA_NINJA=${ninja}" LABELS build)
endfunction()
