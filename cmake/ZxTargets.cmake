# Every library takes the .cpp files of its folder (recursively), so adding a source file needs no
# edit of a shared list. A folder without sources yet yields an interface library, which lets
# dependents link it before its first file lands.
function(zx_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    zx_compile_alone_what_repeats_per_file(${sources})
    zx_fuzz_coverage(${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# libFuzzer's coverage goes on what a fuzz target runs (the program's libraries, the tests' support
# and the targets themselves): the tests and the fake SDKs never feed a fuzzer, and the coverage
# costs about a tenth of a file's compile time.
function(zx_fuzz_coverage target)
  if(ZX_BUILD_FUZZERS)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Precompiled headers, one per target, for the heavy headers most of its files include. They pay
# with clang (its sanitizer build compiled the usb and foundation tests in 9% less CPU time);
# gcc's header, about 100 MB with debug information, cost more to load than it saved (18% more).
# ZX_PRECOMPILE_HEADERS turns them off. A unity build reads the headers once per batch already,
# so it goes without them.
option(ZX_PRECOMPILE_HEADERS "Precompile the heavy headers of the larger test executables (clang)" ON)
set(ZX_TEST_HEADERS <gtest/gtest.h> <string> <vector> <map> <memory> <functional> <filesystem>)
function(zx_precompile_headers target)
  if(ZX_PRECOMPILE_HEADERS AND NOT CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_precompile_headers(${target} PRIVATE ${ARGN})
    # Without it clang stamps the header's time into the PCH and ccache cannot reuse results.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Xclang -fno-pch-timestamp>)
  endif()
endfunction()

# Tests that start threads are marked where they live: every test of a folder named threads, and
# every suite whose name ends in Threads (TEST(ReaderThreads, ...)). A marked test carries the label
# "threads" as well, which the tsan preset runs, and its executable joins the target
# zx_thread_tests, the one the tsan preset builds. As a gtest filter (a typed suite's name carries
# /<index> before the dot):
set(ZX_THREAD_SUITES "*Threads.*:*Threads/*.*")

# Whether any of the sources defines a marked suite. Editing a source configures again, so a suite
# marked later is found without a fresh build tree.
function(zx_sources_define_thread_suites result)
  set(found FALSE)
  foreach(source ${ARGN})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(STRINGS ${source} marked REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([A-Za-z0-9_]+Threads,")
    if(marked)
      set(found TRUE)
    endif()
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# A source that includes a body once per instruction set (an .inc file) declares the same
# per-set namespaces and target regions as every other such source, so a unity build compiles it
# on its own. So does a test that includes the X11 headers, whose macros (None, Bool, Status)
# break any GoogleTest header read after them.
function(zx_compile_alone_what_repeats_per_file)
  foreach(source ${ARGN})
    file(STRINGS ${source} repeating REGEX "^#include [<\"]([^>\"]+\\.inc|X11/[^>\"]+)[>\"]")
    if(repeating)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# One GoogleTest executable per test folder, built from its test_*.cpp files. Its tests carry the
# folder's name as their ctest label (ctest -L usb). A folder that needs several executables (one
# per process-wide library variant) names each one's SOURCES and, where it must lie beside a
# library, its OUTPUT_DIRECTORY.
function(zx_add_test_folder name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIRECTORY" "DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  zx_compile_alone_what_repeats_per_file(${sources})
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  # Building the header costs about what it saves in eight files.
  list(LENGTH sources source_count)
  if(source_count GREATER_EQUAL 8)
    zx_precompile_headers(${name} ${ZX_TEST_HEADERS})
  endif()
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  zx_discover_tests(${name} ${folder} ${sources})
endfunction()

# Discovers the tests of the GoogleTest executable `name` under the ctest label `label`; the marked
# suites among its `sources` (every test when the label is threads) carry the label threads as well.
function(zx_discover_tests name label)
  set(sources ${ARGN})
  zx_sources_define_thread_suites(thread_suites ${sources})
  if(thread_suites OR label STREQUAL "threads")
    if(NOT TARGET zx_thread_tests)
      add_custom_target(zx_thread_tests)
    endif()
    add_dependencies(zx_thread_tests ${name})
  endif()
  if(NOT thread_suites)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 LABELS ${label})
    return()
  endif()
  # Parameterised suites carry their instance's prefix, which the leading * takes.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ZX_THREAD_SUITES}"
                       PROPERTIES TIMEOUT 300 LABELS ${label})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER "${ZX_THREAD_SUITES}"
                       TEST_LIST ${name}_THREAD_TESTS PROPERTIES TIMEOUT 300 LABELS ${label})
  # A second label cannot pass through the discovery's PROPERTIES; ctest adds it once the tests
  # are discovered.
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_threads.cmake)
  file(WRITE ${script} "if(${name}_THREAD_TESTS)\n"
                       "  set_tests_properties(\${${name}_THREAD_TESTS} PROPERTIES LABELS \"${label};threads\")\n"
                       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
