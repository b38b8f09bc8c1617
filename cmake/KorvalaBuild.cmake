# Build settings shared by every target of the project.

option(KORVALA_WERROR "Treat compiler warnings as errors" OFF)
option(KORVALA_BUILD_TESTS "Build the tests" ON)
option(KORVALA_BUILD_BENCH "Build the benchmarks" ON)
option(KORVALA_BUILD_FUZZ "Build the libFuzzer targets (clang)" OFF)
set(KORVALA_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

# Faults inside guarded entry points become C++ exceptions thrown from the
# signal handler; the unwinder then needs every trapping instruction to be a
# possible throw site. GCC handles this; clang builds leave translation out.
# ThreadSanitizer treats a handler left by a throw as never ended, so
# thread-sanitized builds leave translation out too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT KORVALA_SANITIZE MATCHES "thread")
  set(_korvala_translate_default ON)
else()
  set(_korvala_translate_default OFF)
endif()
option(KORVALA_FAULT_TRANSLATION "Translate synchronous faults into exceptions" ${_korvala_translate_default})

find_program(KORVALA_CCACHE ccache)
if(KORVALA_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Without this sloppiness ccache refuses every compile that uses a
  # precompiled header, which is nearly all of them.
  set(_korvala_launcher env CCACHE_SLOPPINESS=pch_defines,time_macros ${KORVALA_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${_korvala_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_korvala_launcher})
endif()

add_library(korvala_options INTERFACE)
target_compile_options(korvala_options INTERFACE -Wall -Wextra)
if(KORVALA_WERROR)
  target_compile_options(korvala_options INTERFACE -Werror)
endif()
if(KORVALA_FAULT_TRANSLATION)
  target_compile_options(korvala_options INTERFACE -fnon-call-exceptions)
  target_compile_definitions(korvala_options INTERFACE KORVALA_FAULT_TRANSLATION=1)
else()
  target_compile_definitions(korvala_options INTERFACE KORVALA_FAULT_TRANSLATION=0)
endif()
if(KORVALA_SANITIZE)
  target_compile_options(korvala_options INTERFACE -fsanitize=${KORVALA_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(korvala_options INTERFACE -fsanitize=${KORVALA_SANITIZE})
endif()

find_package(Threads REQUIRED)

# korvala_library(<name> SOURCES ... [DEPS ...]): one static library per layer,
# included from the project root ("platform/guid.h").
function(korvala_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC korvala_options ${ARG_DEPS})
  target_precompile_headers(${name} PRIVATE <string> <vector> <memory> <map> <functional> <algorithm> <mutex>)
endfunction()

# korvala_test(<name> SOURCES ... DEPS ...): a GoogleTest executable whose
# tests are registered one by one with ctest.
function(korvala_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main korvala_options)
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <string> <vector>)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
