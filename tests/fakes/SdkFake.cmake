# Builds one fake SDK library from its source and the shared call recorder (control/FakeCalls.cpp).
#   zx_sdk_fake(<target> SOURCE <file> OUTPUT <name without lib/.so> FOLDER <dir>
#               [HIDE <entry point>...] [DEFINES <definition>...])
# HIDE builds a variant that lacks those entry points: a linker version script makes them local.
# Every fake is built to be unloadable (no GNU unique symbols), so tests can see it released, and
# joins the custom target zx_sdk_fakes that the test folders depend on.
include_guard(GLOBAL)

find_package(Threads REQUIRED)

function(zx_sdk_fake target)
  cmake_parse_arguments(ARG "" "SOURCE;OUTPUT;FOLDER" "HIDE;DEFINES" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/tests/fakes/control/FakeCalls.cpp)
  set_target_properties(${target} PROPERTIES PREFIX "lib" OUTPUT_NAME ${ARG_OUTPUT}
                        LIBRARY_OUTPUT_DIRECTORY "${ARG_FOLDER}" CXX_VISIBILITY_PRESET hidden)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${target} PRIVATE Threads::Threads)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
  if(ARG_DEFINES)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINES})
  endif()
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
