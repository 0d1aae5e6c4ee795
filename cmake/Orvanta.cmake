# Build helpers shared by every directory: the compiler cache, the test
# programs, and one build target per test label.

# Compiles go through ccache when it is installed, unless a launcher is given
# or ORVANTA_CCACHE is off. The sloppiness lets ccache cache the translation
# units that use a precompiled header (their .gch is hashed instead); paths are
# taken relative to the source tree and the build directory is not hashed, so
# a fresh clone elsewhere finds what an earlier clone compiled.
option(ORVANTA_CCACHE "Compile through ccache when it is installed" ON)
if(ORVANTA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(ORVANTA_CCACHE_PROGRAM ccache)
  if(ORVANTA_CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${ORVANTA_CCACHE_PROGRAM})
  endif()
endif()

# Test-only code is built at -O1 in optimised trees: the code it tests (the
# libraries) keeps the tree's level, and compiling test bodies at -O3 costs
# more than they ever run. Sanitizer trees (Debug) keep their own flags.
set(ORVANTA_TEST_COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O1>)

# One precompiled header of GoogleTest, GoogleMock and the standard headers the
# tests use most, built once per tree and shared by every test program. Only
# headers that read none of the project's macros belong here, so every test
# target can reuse it whatever its libraries define.
option(ORVANTA_PCH "Share one precompiled header among the test programs" ON)
if(ORVANTA_PCH)
  add_library(orvanta_test_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  target_link_libraries(orvanta_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(orvanta_test_pch PRIVATE ${ORVANTA_TEST_COMPILE_OPTIONS})
  target_precompile_headers(orvanta_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <algorithm> <atomic> <chrono> <cstdint> <cstdlib> <functional> <map> <memory>
    <mutex> <optional> <stdexcept> <string> <string_view> <thread> <vector>)
endif()

# orvanta_test_code(<target>): a target of test-only code (a test program or a
# helper library only tests use) gets the test compile options and the shared
# precompiled header.
function(orvanta_test_code target)
  target_compile_options(${target} PRIVATE ${ORVANTA_TEST_COMPILE_OPTIONS})
  if(ORVANTA_PCH)
    target_precompile_headers(${target} REUSE_FROM orvanta_test_pch)
  endif()
endfunction()

# In the sanitizer trees the libraries and the service also share one
# precompiled header, of the standard headers they use most and fmt: there the
# sanitizers make each header cost the most. The release tree builds without
# it, so a source that forgets an include still fails there.
option(ORVANTA_LIB_PCH "Share one precompiled header among the libraries" OFF)
if(ORVANTA_LIB_PCH)
  add_library(orvanta_lib_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
  target_link_libraries(orvanta_lib_pch PRIVATE fmt::fmt)
  target_precompile_headers(orvanta_lib_pch PRIVATE
    <algorithm> <charconv> <chrono> <cstdint> <expected> <functional> <map> <memory>
    <mutex> <optional> <string> <string_view> <unordered_map> <vector> <fmt/format.h>)
endif()

# orvanta_library_pch(<dir>...): every library and program of these
# directories reuses the libraries' precompiled header (when it is on).
function(orvanta_library_pch)
  if(NOT ORVANTA_LIB_PCH)
    return()
  endif()
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
        target_precompile_headers(${t} REUSE_FROM orvanta_lib_pch)
      endif()
    endforeach()
  endforeach()
endfunction()

# Every test program is built by the target "orvanta_tests", and each one with
# a label also by "orvanta_tests_<label>": a tree that runs `ctest -L <label>`
# builds just that target. orvanta_label_depends adds what a labelled test
# needs that is no test program (a binary it starts).
add_custom_target(orvanta_tests)

function(orvanta_label_depends label)
  if(NOT TARGET orvanta_tests_${label})
    add_custom_target(orvanta_tests_${label})
  endif()
  add_dependencies(orvanta_tests_${label} ${ARGN})
endfunction()

# orvanta_test_program(<target> [labels...]): a program a CTest test runs,
# built by "orvanta_tests" and by the target of each of its labels.
function(orvanta_test_program target)
  add_dependencies(orvanta_tests ${target})
  foreach(label IN LISTS ARGN)
    orvanta_label_depends(${label} ${target})
  endforeach()
endfunction()

# orvanta_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One GoogleTest executable registered as one CTest test. The label
# "concurrency" marks tests that the TSan build runs.
function(orvanta_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  orvanta_test_code(${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300
    ENVIRONMENT "ORVANTA_BUILD_DIR=${CMAKE_BINARY_DIR};ORVANTA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
  orvanta_test_program(${name} ${T_LABELS})
endfunction()
