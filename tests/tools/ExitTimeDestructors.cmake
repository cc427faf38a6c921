# Fails on a static of the program (namespace-scope, class-static or function-local) whose destructor
# runs at the process's end, in the folders where the makers' libraries are wrapped, loaded and called
# and where the run's shared state lives. The exit handlers run such destructors in the reverse order of
# construction: one that frees a maker's library reaches the process's loader and the record of calls
# given up on, torn down before it, and one that a library's own finaliser or thread reaches is gone
# under it. Such a static is made immortal (static auto* const p = new T()), never destroyed.
#
#   cmake -DCOMPILER=<clang++> -DSOURCE_DIR=<source> -DBUILD_DIR=<build> -P ExitTimeDestructors.cmake
#
# clang's -Wexit-time-destructors knows which types are destroyed at all; the sources are checked as
# the build compiles them (compile_commands.json).

cmake_minimum_required(VERSION 3.25)

set(folders src/platform src/foundation src/devicetest src/sdk src/scanapi src/diagnostics src/gui app)
# Plain data that nothing reads at the process's end: the destructor frees memory and nothing else.
set(allowed
    "src/diagnostics/LibraryProbes.cpp kLibraries"
    "src/diagnostics/TestSequence.cpp kSteps"
    "src/foundation/SDKLogger.cpp g_SDKLogger"
    "src/gui/MainFrame.cpp wxBEGIN_EVENT_TABLE"
    "src/sdk/QNS1CalibrationData.cpp pattern"
    "src/sdk/ScannerDiagnosticHB1Plugin.cpp kHB1PluginFamily"
    "src/sdk/ScannerDiagnosticPR10Plugin.cpp kPR10PluginFamily"
    "src/sdk/ScannerDiagnosticPluginFamilies.cpp kWN1PluginFamily"
    "src/sdk/ScannerDiagnosticPluginFamilies.cpp kWN1PlusPluginFamily"
    "src/sdk/ScannerDiagnosticPluginFamilies.cpp kWN10PluginFamily"
    "src/sdk/ScannerDiagnosticPluginFamilies.cpp kKM1PluginFamily"
    "src/sdk/ScannerDiagnosticPluginFamilies.cpp kKM2PluginFamily"
    "src/sdk/ScannerDiagnosticPluginFamilies.cpp kTarn3Family"
    "src/sdk/ScannerDiagnosticPluginFamilies.cpp kYU1Family"
    "src/sdk/ScannerDiagnosticPluginFamilies.cpp kFernwickFamily")

file(READ ${BUILD_DIR}/compile_commands.json database)
string(JSON count LENGTH "${database}")
math(EXPR last "${count} - 1")
set(checked 0)
set(found "")
foreach(index RANGE ${last})
  string(JSON file GET "${database}" ${index} file)
  string(JSON directory GET "${database}" ${index} directory)
  string(JSON command GET "${database}" ${index} command)
  # A unity batch lies in the build tree below its target's folder.
  set(concerned FALSE)
  foreach(folder ${folders})
    if(file MATCHES "^(${SOURCE_DIR}|${BUILD_DIR})/${folder}/")
      set(concerned TRUE)
    endif()
  endforeach()
  if(NOT concerned)
    continue()
  endif()
  separate_arguments(arguments UNIX_COMMAND "${command}")
  list(POP_FRONT arguments)
  list(FIND arguments -o output)
  if(output GREATER_EQUAL 0)
    list(REMOVE_AT arguments ${output})
    list(REMOVE_AT arguments ${output})
  endif()
  list(REMOVE_ITEM arguments -c)
  execute_process(COMMAND ${COMPILER} ${arguments} -fsyntax-only -Wno-everything -Wexit-time-destructors
                          -fno-color-diagnostics
                  WORKING_DIRECTORY ${directory} RESULT_VARIABLE result ERROR_VARIABLE diagnostics)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${COMPILER} could not compile ${file}:\n${diagnostics}")
  endif()
  math(EXPR checked "${checked} + 1")
  # Each warning is followed by its source line, where the column points at the declared name; one
  # more at the same place (a macro's) is not.
  string(REPLACE ";" "<semicolon>" diagnostics "${diagnostics}")
  string(REPLACE "\n" ";" lines "${diagnostics}")
  set(warning "")
  foreach(line ${lines})
    if(warning)
      string(REGEX MATCH "^([^:]+):[0-9]+:([0-9]+):" location "${warning}")
      string(MAKE_C_IDENTIFIER "name_${location}" known)
      file(RELATIVE_PATH path ${SOURCE_DIR} ${CMAKE_MATCH_1})
      math(EXPR start "${CMAKE_MATCH_2} - 1")
      if(line MATCHES "^[^ ]+:[0-9]+:[0-9]+: ")
        set(name "${${known}}")
      else()
        string(SUBSTRING "${line}" ${start} -1 tail)
        string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${tail}")
        set(${known} "${name}")
      endif()
      if(NOT "${path} ${name}" IN_LIST allowed)
        list(APPEND found "${path}: ${name}\n  ${line}")
      endif()
      set(warning "")
    endif()
    if(line MATCHES "exit-time-destructors")
      set(warning "${line}")
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no source of ${folders} in ${BUILD_DIR}/compile_commands.json")
endif()
list(REMOVE_DUPLICATES found)
if(found)
  string(REPLACE ";" "\n" found "${found}")
  string(REPLACE "<semicolon>" ";" found "${found}")
  message(FATAL_ERROR "statics destroyed at the process's end (make them immortal: static auto* const p = new T()):\n"
                      "${found}")
endif()
message(STATUS "${checked} compilations checked: no static destroyed at the process's end")
