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

# Programs link through lld when it is installed: it links the test programs in
# about half the time ld.bfd takes, which counts most in the sanitizer trees.
option(ORVANTA_LLD "Link with lld when it is installed" ON)
if(ORVANTA_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld ORVANTA_HAVE_LLD)
  if(ORVANTA_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Test-only code is built at -O0 in every tree, whatever level the tree gives
# the code it tests (the libraries): test bodies compile in a third less time
# than at -O1 (the yandex, cache and expansion tests under TSan at -O1: 32.6 ->
# 23.9 s of one core) while the tests still take seconds. The sanitizer trees
# (Debug) collect GCC's garbage less often already.
set(ORVANTA_TEST_COMPILE_OPTIONS -O0 "$<$<NOT:$<CONFIG:Debug>>:${ORVANTA_GCC_LESS_GC}>")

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

# The libraries and the service also share one precompiled header, of the
# standard headers they use most and fmt: a fifth less compile time for them
# in the release tree, and more in the sanitizer trees, where each header costs
# the most. orvanta_sources_alone compiles without it, so a source that forgets
# one of these includes still fails there.
option(ORVANTA_LIB_PCH "Share one precompiled header among the libraries" ON)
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
  orvanta_compiled_targets(targets ${ARGN})
  foreach(t IN LISTS targets)
    target_precompile_headers(${t} REUSE_FROM orvanta_lib_pch)
  endforeach()
endfunction()

# orvanta_library_code(<target>): a helper library of the tests that is
# compiled as the libraries are (the step-by-step references the benchmarks
# measure against) shares the libraries' precompiled header in the sanitizer
# trees. The optimised tree compiles them as before: there the header's order
# changes what GCC inlines (at -O3 random_feed.cpp then showed a false
# -Wstringop-overflow), and the benchmarks' baselines should stay the same code.
function(orvanta_library_code target)
  if(ORVANTA_LIB_PCH AND NOT ORVANTA_SANITIZE STREQUAL "")
    target_precompile_headers(${target} REUSE_FROM orvanta_lib_pch)
  endif()
endfunction()

# orvanta_compiled_targets(<var> <dir>...): the libraries and programs of these
# directories and of the directories below them.
function(orvanta_compiled_targets var)
  set(found)
  foreach(dir IN LISTS ARGN)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE")
        list(APPEND found ${t})
      endif()
    endforeach()
    get_property(below DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(below)
      orvanta_compiled_targets(more ${below})
      list(APPEND found ${more})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${var} ${found} PARENT_SCOPE)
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

# orvanta_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#              [COST <seconds>] [PARTS <test>=<gtest filter>...])
# One GoogleTest executable registered as one CTest test. The label
# "concurrency" marks tests that the TSan build runs. COST, about the seconds
# the test takes, makes `ctest -j` start the long tests first, so a run does not
# end with one of them running alone (ctest keeps its own figures after a run).
# PARTS registers the program as several CTest tests instead, each running the
# cases its filter selects, so that sources that need a process each (a
# service per suite) still share their compiles: a part whose filter is "*"
# runs every case the other parts leave out.
function(orvanta_test name)
  cmake_parse_arguments(T "" "COST" "SOURCES;LIBS;LABELS;PARTS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  orvanta_test_code(${name})
  set(tests)
  if(T_PARTS)
    set(others)
    foreach(part IN LISTS T_PARTS)
      string(REGEX MATCH "^[^=]+=(.*)$" matched ${part})
      if(NOT matched OR NOT CMAKE_MATCH_1 STREQUAL "*")
        list(APPEND others ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(JOIN others ":" others)
    foreach(part IN LISTS T_PARTS)
      string(REGEX MATCH "^([^=]+)=(.*)$" matched ${part})
      if(NOT matched)
        message(FATAL_ERROR "orvanta_test(${name}): PARTS takes <test>=<gtest filter>, not ${part}")
      endif()
      set(filter ${CMAKE_MATCH_2})
      if(filter STREQUAL "*")
        set(filter "-${others}")
      endif()
      add_test(NAME ${CMAKE_MATCH_1} COMMAND ${name} --gtest_filter=${filter})
      list(APPEND tests ${CMAKE_MATCH_1})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT 300
    ENVIRONMENT "ORVANTA_BUILD_DIR=${CMAKE_BINARY_DIR};ORVANTA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_COST)
    set_tests_properties(${tests} PROPERTIES COST ${T_COST})
  endif()
  orvanta_test_program(${name} ${T_LABELS})
endfunction()

# Batched ("unity") compiles: each batch of a target's sources is one
# translation unit that includes them, so the headers and the template code they
# share are compiled once per batch instead of once per source. The batch files
# include the sources by their path inside the repository, found through the
# repository root on the include path, so their text is the same in every clone
# and ccache finds in a fresh clone what an earlier one compiled. A source that
# does not compile next to the others is marked SKIP_UNITY_BUILD_INCLUSION in its
# directory; one with definitions or flags of its own is compiled alone as well.
# Sources with the same compile options of their own share batches, which get
# those options.
set(ORVANTA_UNITY_BATCH_SIZE 8 CACHE STRING "Most sources in one batched translation unit")

function(orvanta_unity target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(kept)
  set(groups)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
    set(alone OFF)
    foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_FLAGS)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(alone ON)
      endif()
    endforeach()
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE inside)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE generated)
    if(alone OR NOT source MATCHES "\\.cpp$" OR NOT inside OR generated)
      list(APPEND kept ${source})
      continue()
    endif()
    get_source_file_property(options ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    if(NOT options)
      set(options "")
    endif()
    string(MD5 group "${options}")
    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
      set(options_${group} "${options}")
      set(sources_${group})
    endif()
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    list(APPEND sources_${group} ${path})
  endforeach()
  set(index 0)
  foreach(group IN LISTS groups)
    list(LENGTH sources_${group} count)
    if(count LESS 2)
      list(TRANSFORM sources_${group} PREPEND ${PROJECT_SOURCE_DIR}/)
      list(APPEND kept ${sources_${group}})
      continue()
    endif()
    # Batches of about equal size, none larger than the limit.
    math(EXPR batches "(${count} + ${ORVANTA_UNITY_BATCH_SIZE} - 1) / ${ORVANTA_UNITY_BATCH_SIZE}")
    math(EXPR per_batch "(${count} + ${batches} - 1) / ${batches}")
    set(text "")
    set(in_batch 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(GET sources_${group} ${i} path)
      string(APPEND text "#include \"${path}\"\n")
      math(EXPR in_batch "${in_batch} + 1")
      if(in_batch EQUAL per_batch OR i EQUAL last)
        set(batch ${binary_dir}/${target}.unity/batch_${index}.cpp)
        file(CONFIGURE OUTPUT ${batch} CONTENT "${text}")
        if(options_${group})
          set_source_files_properties(${batch} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS "${options_${group}}")
        endif()
        list(APPEND kept ${batch})
        math(EXPR index "${index} + 1")
        set(text "")
        set(in_batch 0)
      endif()
    endforeach()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# orvanta_unity_dirs(<dir>...): batches the sources of every library and
# program of these directories.
function(orvanta_unity_dirs)
  orvanta_compiled_targets(targets ${ARGN})
  foreach(t IN LISTS targets)
    orvanta_unity(${t})
  endforeach()
endfunction()

# orvanta_sources_alone(<dir>...): the target "orvanta_sources_alone" checks
# every source of the libraries and programs of these directories alone, with
# their target's include paths, definitions and options (syntax only, nothing
# is written): a source that compiles only after the ones before it in a batch
# fails here.
function(orvanta_sources_alone)
  orvanta_compiled_targets(targets ${ARGN})
  add_custom_target(orvanta_sources_alone)
  foreach(t IN LISTS targets)
    get_target_property(sources ${t} SOURCES)
    get_target_property(source_dir ${t} SOURCE_DIR)
    set(alone)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE generated)
      if(source MATCHES "\\.cpp$" AND NOT generated)
        list(APPEND alone ${path})
      endif()
    endforeach()
    if(NOT alone)
      continue()
    endif()
    add_library(${t}_alone OBJECT EXCLUDE_FROM_ALL ${alone})
    # Read from the target at generation, with what its libraries bring: the
    # imported libraries are not visible from here.
    foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      set_property(TARGET ${t}_alone PROPERTY ${property} "$<TARGET_PROPERTY:${t},${property}>")
    endforeach()
    target_compile_options(${t}_alone PRIVATE -fsyntax-only)
    add_dependencies(orvanta_sources_alone ${t}_alone)
  endforeach()
endfunction()
