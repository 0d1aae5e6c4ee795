# Fuzz targets. Each target is one file fuzz/<name>.cpp defining
# LLVMFuzzerTestOneInput, with a seed corpus in fuzz/corpus/<name>/.
#
# In the ordinary trees every target becomes a replay program
# (fuzz_replay_<name>, linked with fuzz/replay_main.cpp) that runs the target
# once over each file of its corpus, registered as the CTest test of the same
# name, so the plain and sanitizer trees keep every crash once found.
#
# With -DORVANTA_FUZZ=ON and clang (Debian's clang-14 with libclang-rt-14-dev)
# every target becomes a libFuzzer program <name> built with
# -fsanitize=fuzzer,address,undefined; the libraries it links are compiled with
# coverage instrumentation and the same sanitizers. Its replay test then runs
# the libFuzzer program over the corpus with -runs=0.
option(ORVANTA_FUZZ "Build the fuzz targets as libFuzzer programs (needs clang)" OFF)

set(ORVANTA_FUZZ_SANITIZERS address,undefined)
# clang before 16 cannot compile libstdc++'s <expected>; fuzz/compat has a
# stand-in that the fuzz build puts first on the include path.
set(ORVANTA_FUZZ_COMPAT ${PROJECT_SOURCE_DIR}/fuzz/compat)

if(ORVANTA_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ORVANTA_FUZZ needs clang (for example CXX=clang++-14)")
endif()

# Every replay program or libFuzzer program, built by `--target orvanta_fuzz_targets`.
if(NOT TARGET orvanta_fuzz_targets)
  add_custom_target(orvanta_fuzz_targets)
endif()

# Adds the fuzzing instrumentation to `lib` and to the project libraries it
# links, once each.
function(_orvanta_fuzz_instrument lib)
  if(NOT TARGET ${lib})
    return()
  endif()
  get_target_property(imported ${lib} IMPORTED)
  get_target_property(aliased ${lib} ALIASED_TARGET)
  get_target_property(done ${lib} ORVANTA_FUZZ_INSTRUMENTED)
  if(imported OR aliased OR done)
    return()
  endif()
  set_target_properties(${lib} PROPERTIES ORVANTA_FUZZ_INSTRUMENTED ON)
  get_target_property(type ${lib} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,${ORVANTA_FUZZ_SANITIZERS}
                           -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_include_directories(${lib} BEFORE PRIVATE ${ORVANTA_FUZZ_COMPAT})
    get_target_property(deps ${lib} LINK_LIBRARIES)
    if(deps)
      foreach(dep IN LISTS deps)
        _orvanta_fuzz_instrument(${dep})
      endforeach()
    endif()
  endif()
endfunction()

# orvanta_fuzz(<name> <link libraries...>)
function(orvanta_fuzz name)
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(ORVANTA_FUZZ)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${ARGN})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,${ORVANTA_FUZZ_SANITIZERS}
                           -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,${ORVANTA_FUZZ_SANITIZERS})
    target_include_directories(${name} BEFORE PRIVATE ${ORVANTA_FUZZ_COMPAT})
    foreach(lib IN LISTS ARGN)
      _orvanta_fuzz_instrument(${lib})
    endforeach()
    add_test(NAME fuzz_replay_${name} COMMAND ${name} -runs=0 ${corpus})
    add_dependencies(orvanta_fuzz_targets ${name})
  else()
    # The replay driver is compiled once and linked into every replay program.
    if(NOT TARGET orvanta_fuzz_replay_main)
      add_library(orvanta_fuzz_replay_main OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/replay_main.cpp)
    endif()
    add_executable(fuzz_replay_${name} ${source})
    target_link_libraries(fuzz_replay_${name} PRIVATE orvanta_fuzz_replay_main ${ARGN})
    # The replay programs are built with the libraries' flags and see fmt
    # through them, so they can share the libraries' precompiled header (about
    # a second less each); the libFuzzer build above compiles them without it.
    if(TARGET orvanta_lib_pch)
      target_precompile_headers(fuzz_replay_${name} REUSE_FROM orvanta_lib_pch)
    endif()
    add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay_${name} ${corpus})
    add_dependencies(orvanta_fuzz_targets fuzz_replay_${name})
    orvanta_test_program(fuzz_replay_${name} fuzz)
  endif()
  set_tests_properties(fuzz_replay_${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
