# The core's native libraries, as halvo_sqlite, halvo_re2, halvo_ssh and
# halvo_crypto.
#
# Every desktop action starts a fresh halvo-core, and loading SQLite, RE2,
# libssh and OpenSSL as shared objects (and relocating them) is most of its
# start. A program that sets the target property HALVO_STATIC_LIBS links
# Debian's static archives of them instead; every other consumer (the
# desktop app, whose TLS plug-in loads OpenSSL's shared library, and the
# tests) links the shared ones. libssh's GSSAPI support stays a shared
# library: Debian ships no static Kerberos.

option(HALVO_STATIC_CORE_LIBS "Link halvo-core with the static archives of SQLite, RE2, libssh and OpenSSL" ON)

set(HALVO_CORE_STATIC_ARCHIVES "")
if(HALVO_STATIC_CORE_LIBS AND NOT WIN32)
  foreach(lib sqlite3 re2 ssh crypto z)
    find_library(HALVO_${lib}_ARCHIVE NAMES lib${lib}.a)
    if(NOT HALVO_${lib}_ARCHIVE)
      message(FATAL_ERROR "lib${lib}.a not found: install its -dev package or configure with -DHALVO_STATIC_CORE_LIBS=OFF")
    endif()
  endforeach()
  # Debian has no libkrb5-dev here, so no unversioned link name.
  find_library(HALVO_GSSAPI_LIBRARY NAMES gssapi_krb5 libgssapi_krb5.so.2 REQUIRED)
  set(HALVO_CORE_STATIC_ARCHIVES sqlite3 re2 ssh crypto z)
endif()

set(_static "$<BOOL:$<TARGET_PROPERTY:HALVO_STATIC_LIBS>>")
set(_shared "$<NOT:${_static}>")

# halvo_library(<name> <shared target> [<archive> <what the archive needs>...])
function(halvo_library name shared)
  add_library(${name} INTERFACE)
  if(NOT HALVO_CORE_STATIC_ARCHIVES)
    target_link_libraries(${name} INTERFACE ${shared})
    return()
  endif()
  # The shared target still gives its include directories.
  target_include_directories(${name} INTERFACE $<TARGET_PROPERTY:${shared},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${name} INTERFACE "$<${_shared}:${shared}>")
  foreach(item IN LISTS ARGN)
    target_link_libraries(${name} INTERFACE "$<${_static}:${item}>")
  endforeach()
endfunction()

halvo_library(halvo_crypto OpenSSL::Crypto ${HALVO_crypto_ARCHIVE} ${CMAKE_DL_LIBS} Threads::Threads)
halvo_library(halvo_sqlite SQLite::SQLite3 ${HALVO_sqlite3_ARCHIVE} m ${CMAKE_DL_LIBS} Threads::Threads)
halvo_library(halvo_re2 PkgConfig::RE2 ${HALVO_re2_ARCHIVE} Threads::Threads)
halvo_library(halvo_ssh ssh ${HALVO_ssh_ARCHIVE} halvo_crypto ${HALVO_z_ARCHIVE} ${HALVO_GSSAPI_LIBRARY} Threads::Threads)

# Windows: the libraries from the cross-built prefix are static, except
# libssh (LGPL: a DLL beside halvo-core.exe, so LIBSSH_STATIC stays
# undefined) and libcurl (loaded at run time). Static OpenSSL calls winsock,
# the certificate store and the CNG random source; libssh's import library
# still wants winsock and the IP helper.
# Given as -l flags: CMake keeps a library named twice only where it first
# appears, and winsock must come after the static libcrypto that calls it.
if(WIN32)
  target_link_libraries(halvo_crypto INTERFACE -lws2_32 -lcrypt32 -lbcrypt)
  target_link_libraries(halvo_ssh INTERFACE -lws2_32 -liphlpapi)
endif()
