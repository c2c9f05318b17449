# SPDX-License-Identifier: MIT
# The C library of the executable. glibc's static start-up runs dozens of
# CPUID instructions (each a trap to the hypervisor on a virtual machine),
# IRELATIVE relocations and TLS set-up before main; musl's does next to
# nothing. So the static executable links musl where it is installed
# (Debian's musl-dev), through musl's specs file for gcc, with
# musl's headers in place of the system's. Sets rtstamp_libc, and
# rtstamp_libc_link_options for cmake/hardening.cmake, which links it.
set(RTSTAMP_LIBC "" CACHE STRING "C library of the executable: musl, system, or empty for musl where installed")
if(NOT RTSTAMP_LIBC MATCHES "^(|musl|system)$")
  message(FATAL_ERROR "RTSTAMP_LIBC is musl, system or empty, not ${RTSTAMP_LIBC}")
endif()

string(REPLACE "-gnu" "-musl" musl_triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
find_file(MUSL_GCC_SPECS musl-gcc.specs PATHS /usr/lib/${musl_triplet} NO_DEFAULT_PATH)
find_path(MUSL_INCLUDE_DIR stdlib.h PATHS /usr/include/${musl_triplet} NO_DEFAULT_PATH)
if(NOT RTSTAMP_STATIC)
  set(musl_missing "musl is linked only into the static executable; configure with RTSTAMP_STATIC=ON")
elseif(RTSTAMP_LIBC STREQUAL "system")
  set(musl_missing "RTSTAMP_LIBC=system")
elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(musl_missing "${CMAKE_CXX_COMPILER_ID} cannot use musl's gcc specs file; configure with CXX=g++")
elseif(MUSL_GCC_SPECS AND MUSL_INCLUDE_DIR)
  set(musl_missing "")
elseif(CMAKE_CROSSCOMPILING)
  # musl-dev here is for the build machine, and says nothing of the target.
  set(musl_missing "none found for ${CMAKE_LIBRARY_ARCHITECTURE}")
else()
  set(musl_missing "musl is not installed: apt-get install musl-dev")
endif()
if(RTSTAMP_LIBC STREQUAL "musl" AND musl_missing)
  message(FATAL_ERROR "RTSTAMP_LIBC=musl: ${musl_missing}")
endif()

set(rtstamp_libc_link_options "")
if(NOT musl_missing)
  set(rtstamp_libc musl)
  message(STATUS "C library of rtstamp: musl, static")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include OUTPUT_VARIABLE compiler_include
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_compile_options(rtstamp PRIVATE -nostdinc -nostdinc++ "SHELL:-isystem ${MUSL_INCLUDE_DIR}"
                                         "SHELL:-isystem ${compiler_include}")
  set(rtstamp_libc_link_options -specs=${MUSL_GCC_SPECS})
elseif(RTSTAMP_STATIC)
  set(rtstamp_libc system)
  message(STATUS "C library of rtstamp: the system's, static (musl: ${musl_missing})")
else()
  set(rtstamp_libc system)
  message(STATUS "C library of rtstamp: the system's, dynamic")
endif()
