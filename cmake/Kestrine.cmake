# Shared helpers for module CMakeLists.

set(KESTRINE_WARNINGS -Wall -Wextra)

# Strict floating point: the signal code pins the order of single-precision operations.
set(KESTRINE_STRICT_FP -ffp-contract=off -fno-fast-math)

# kestrine_gtest(<name> SOURCES ... LIBS ...): a GoogleTest executable, each case a CTest test.
function(kestrine_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT KESTRINE_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_options(${name} PRIVATE ${KESTRINE_WARNINGS})
  # Helpers every suite may use (tests/support).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# kestrine_check_exports(<static library> PREFIX <prefix>): a test that fails when the
# archive defines an external name without the prefix. Fuzz builds are left out: their
# sanitizers add names of their own.
function(kestrine_check_exports lib)
  cmake_parse_arguments(A "" "PREFIX" "" ${ARGN})
  if(NOT KESTRINE_BUILD_TESTS OR KESTRINE_FUZZ)
    return()
  endif()
  if(NOT A_PREFIX)
    message(FATAL_ERROR "kestrine_check_exports(${lib}): PREFIX is required")
  endif()
  add_test(NAME ${lib}.exports
           COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DARCHIVE=$<TARGET_FILE:${lib}> -DPREFIX=${A_PREFIX}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
endfunction()

if(KESTRINE_FUZZ AND NOT (CMAKE_C_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
  message(FATAL_ERROR "KESTRINE_FUZZ needs clang: configure with CC=clang CXX=clang++ in a fresh build folder")
endif()

# kestrine_fuzz_instrument(<library>): coverage and sanitizers inside a library a fuzzer
# drives, or the fuzzer runs blind there and misses overruns in the parsers it exists
# for. Everything else that links the library (tests, tools, the app) takes the
# sanitizer runtime with it.
function(kestrine_fuzz_instrument lib)
  get_target_property(type ${lib} TYPE)
  get_target_property(imported ${lib} IMPORTED)
  if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                           -fsanitize-coverage-ignorelist=${PROJECT_SOURCE_DIR}/cmake/fuzz_coverage_ignore.txt)
    target_link_options(${lib} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# kestrine_fuzz_instrument_reached(): instruments every project library a fuzzer reaches,
# the ones its libraries link as well as the ones it names (a parser that lives in a shared
# library, as the repeated-key scanner does, would otherwise be fuzzed blind). Called once
# every module has been added, so the whole link graph is known.
function(kestrine_fuzz_instrument_reached)
  get_property(todo GLOBAL PROPERTY KESTRINE_FUZZ_LIBS)
  set(seen "")
  while(todo)
    list(POP_FRONT todo lib)
    # A static library's private links show as $<LINK_ONLY:name> in its interface.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    get_target_property(aliased ${lib} ALIASED_TARGET)
    if(aliased)
      set(lib ${aliased})
    endif()
    list(APPEND seen ${lib})
    get_target_property(imported ${lib} IMPORTED)
    if(imported)
      continue()
    endif()
    kestrine_fuzz_instrument(${lib})
    get_target_property(links ${lib} LINK_LIBRARIES)
    get_target_property(interface ${lib} INTERFACE_LINK_LIBRARIES)
    foreach(next IN LISTS links interface)
      if(next)
        list(APPEND todo ${next})
      endif()
    endforeach()
  endwhile()
endfunction()

# kestrine_fuzzer(<name> SOURCES ... LIBS ... CORPUS <dir>): a libFuzzer target when
# KESTRINE_FUZZ is on, with every project library it reaches instrumented; otherwise a
# replay driver that runs the seed corpus as a test.
function(kestrine_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(KESTRINE_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    set_property(GLOBAL APPEND PROPERTY KESTRINE_FUZZ_LIBS ${A_LIBS})
  elseif(KESTRINE_BUILD_TESTS)
    add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.c)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    if(A_CORPUS)
      add_test(NAME ${name}.replay COMMAND ${name} ${A_CORPUS})
    else()
      add_test(NAME ${name}.replay COMMAND ${name})
    endif()
  endif()
endfunction()

# kestrine_bench(<name> SOURCES ... LIBS ...): built into build/bench/, run by `make bench`.
function(kestrine_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
                                           EXCLUDE_FROM_ALL ON)
  set_property(GLOBAL APPEND PROPERTY KESTRINE_BENCHES ${name})
endfunction()

# kestrine_folder_fuzzers(<prefix> LIBS ...): one fuzz target per fuzz/fuzz_*.c(pp) of the
# calling folder, named <prefix>_<file>, replaying fuzz/corpus/<file> when it exists.
function(kestrine_folder_fuzzers prefix)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_*.c ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
  foreach(f ${files})
    get_filename_component(n ${f} NAME_WE)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${n})
    if(IS_DIRECTORY ${corpus})
      kestrine_fuzzer(${prefix}_${n} SOURCES ${f} LIBS ${A_LIBS} CORPUS ${corpus})
    else()
      kestrine_fuzzer(${prefix}_${n} SOURCES ${f} LIBS ${A_LIBS})
    endif()
  endforeach()
endfunction()

# kestrine_folder_benches(<prefix> LIBS ...): one benchmark per bench/bench_*.c(pp) of the
# calling folder, named <prefix>_<file>.
function(kestrine_folder_benches prefix)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/bench_*.c ${CMAKE_CURRENT_SOURCE_DIR}/bench/bench_*.cpp)
  foreach(f ${files})
    get_filename_component(n ${f} NAME_WE)
    kestrine_bench(${prefix}_${n} SOURCES ${f} LIBS ${A_LIBS})
  endforeach()
endfunction()
