# Developer fallback of the desktop app: builds halvo-core from this source
# tree, then runs it on our own standard streams.
#
#   cmake -P run_halvo_core.cmake
#
# Standard output is the core's JSON channel, so nothing else may reach it:
# build output is captured and shown on standard error only when it fails.
# Pages start several cores at once; the lock keeps their builds apart.
cmake_minimum_required(VERSION 3.25)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(build "${root}/build-dev-core")
file(MAKE_DIRECTORY "${build}")

file(LOCK "${build}/.build.lock" GUARD PROCESS TIMEOUT 1800 RESULT_VARIABLE locked)
if(NOT locked EQUAL 0)
  message(FATAL_ERROR "lock ${build}: ${locked}")
endif()
if(NOT EXISTS "${build}/CMakeCache.txt")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${root}" -B "${build}" -DCMAKE_BUILD_TYPE=Debug
            -DHALVO_BUILD_DESKTOP=OFF -DHALVO_BUILD_TESTS=OFF
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    file(REMOVE "${build}/CMakeCache.txt")
    message(FATAL_ERROR "configure halvo-core: ${log}")
  endif()
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${build}" --target halvo-core --config Debug --parallel
  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "build halvo-core: ${log}")
endif()
file(LOCK "${build}/.build.lock" RELEASE)

set(suffix "")
if(CMAKE_HOST_WIN32)
  set(suffix ".exe")
endif()
set(core "")
foreach(candidate "${build}/bin/halvo-core${suffix}" "${build}/bin/Debug/halvo-core${suffix}")
  if(EXISTS "${candidate}")
    set(core "${candidate}")
    break()
  endif()
endforeach()
if(core STREQUAL "")
  message(FATAL_ERROR "halvo-core was built but not found under ${build}/bin")
endif()

# No input or output options: the core reads and writes our own streams.
execute_process(COMMAND "${core}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
    cmake_language(EXIT ${status})
  endif()
  message(FATAL_ERROR "halvo-core exited with code ${status}")
endif()
