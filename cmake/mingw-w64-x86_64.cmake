# Cross-build for Windows x86-64 with Debian's MinGW-w64 (posix thread model,
# which std::thread and std::mutex need).
#
#   cmake -S . -B build-win -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#     -DHALVO_WINDOWS_DEPS=$(bash scripts/windows-deps.sh | tail -n1)
#
# Libraries are searched only in the MinGW sysroot and the prefix(es) given
# by HALVO_WINDOWS_DEPS or CMAKE_PREFIX_PATH, never in the host's /usr.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HALVO_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HALVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HALVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${HALVO_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${HALVO_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${HALVO_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects re-read this file without the cache; hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HALVO_WINDOWS_DEPS)
if(NOT HALVO_WINDOWS_DEPS AND DEFINED ENV{HALVO_WINDOWS_DEPS})
  set(HALVO_WINDOWS_DEPS "$ENV{HALVO_WINDOWS_DEPS}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${HALVO_MINGW_TRIPLET})
if(HALVO_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${HALVO_WINDOWS_DEPS}")
  list(PREPEND CMAKE_PREFIX_PATH "${HALVO_WINDOWS_DEPS}")
endif()
# list(FIND), not IN_LIST: projects with an old cmake_minimum_required read
# this file too.
foreach(p IN LISTS CMAKE_PREFIX_PATH)
  list(FIND CMAKE_FIND_ROOT_PATH "${p}" _halvo_i)
  if(_halvo_i EQUAL -1)
    list(APPEND CMAKE_FIND_ROOT_PATH "${p}")
  endif()
endforeach()

# Host programs (moc, pkg-config, perl) from the host; everything linked from
# the sysroot and prefix.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (re2, sqlite3) reads only the prefix's .pc files.
set(_halvo_pc "")
foreach(p IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND _halvo_pc "${p}/lib/pkgconfig" "${p}/share/pkgconfig")
endforeach()
string(REPLACE ";" ":" _halvo_pc "${_halvo_pc}")
set(ENV{PKG_CONFIG_LIBDIR} "${_halvo_pc}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

find_program(HALVO_WINE NAMES wine wine64)
if(HALVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVO_WINE})
endif()
