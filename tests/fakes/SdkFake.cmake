# Builds one fake SDK library from its sources and the shared call recorder (control/FakeCalls.cpp).
#   zx_sdk_fake(<target> SOURCE <file>... OUTPUT <name without lib/.so> FOLDER <dir>
#               [HIDE <entry point>...] [DEFINES <definition>...])
# HIDE builds a variant that lacks those entry points: a linker version script makes them local.
# Every fake is built to be unloadable (no GNU unique symbols), so tests can see it released, and
# joins the custom target zx_sdk_fakes that the test folders depend on.
include_guard(GLOBAL)

find_package(Threads REQUIRED)

function(zx_fake_object_options target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endfunction()

# The call recorder, compiled once for every fake.
if(NOT TARGET zx_fake_calls)
  add_library(zx_fake_calls OBJECT ${PROJECT_SOURCE_DIR}/tests/fakes/control/FakeCalls.cpp)
  zx_fake_object_options(zx_fake_calls)
endif()

function(zx_sdk_fake target)
  cmake_parse_arguments(ARG "" "OUTPUT;FOLDER" "SOURCE;HIDE;DEFINES" ${ARGN})
  # Variants that differ only in hidden entry points link the same objects: a fake's sources are
  # compiled once per set of definitions.
  string(MD5 key "${ARG_SOURCE};${ARG_DEFINES}")
  get_property(objects GLOBAL PROPERTY zx_fake_objects_${key})
  if(NOT objects)
    set(objects ${target}_objects)
    add_library(${objects} OBJECT ${ARG_SOURCE})
    zx_fake_object_options(${objects})
    target_compile_definitions(${objects} PRIVATE ${ARG_DEFINES})
    set_property(GLOBAL PROPERTY zx_fake_objects_${key} ${objects})
  endif()
  add_library(${target} MODULE $<TARGET_OBJECTS:${objects}> $<TARGET_OBJECTS:zx_fake_calls>)
  set_target_properties(${target} PROPERTIES PREFIX "lib" OUTPUT_NAME ${ARG_OUTPUT}
                        LIBRARY_OUTPUT_DIRECTORY "${ARG_FOLDER}")
  target_link_libraries(${target} PRIVATE Threads::Threads)
  if(ARG_HIDE)
    list(JOIN ARG_HIDE "; " hidden)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    file(WRITE "${script}" "{ local: ${hidden}; };\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${script}")
  endif()
  if(NOT TARGET zx_sdk_fakes)
    add_custom_target(zx_sdk_fakes)
  endif()
  add_dependencies(zx_sdk_fakes ${target})
endfunction()
