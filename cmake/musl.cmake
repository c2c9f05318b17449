# SPDX-License-Identifier: MIT
# The C library of the executable. glibc's static start-up runs dozens of
# CPUID instructions (each a trap to the hypervisor on a virtual machine),
# IRELATIVE relocations and TLS set-up before main; musl's does next to
# nothing. So the static executable links musl where it is installed,
# through musl's specs file for gcc, with musl's headers in place of the
# system's. Sets rtstamp_libc, and musl_specs, musl_specs_text and
# rtstamp_libc_link_options for cmake/hardening.cmake, which links it.
set(RTSTAMP_LIBC "" CACHE STRING "C library of the executable: musl, system, or empty for musl where installed")
if(NOT RTSTAMP_LIBC MATCHES "^(|musl|system)$")
  message(FATAL_ERROR "RTSTAMP_LIBC is musl, system or empty, not ${RTSTAMP_LIBC}")
endif()

# The specs file: the one that MUSL_GCC_SPECS names; else the one that
# the musl-gcc wrapper on PATH names, as each distribution installs it
# where it likes; else one in the layouts that distributions use without
# the wrapper: Debian's multiarch folder, musl's own prefix of its own.
# musl's headers are the folder that the specs file names for them. A
# cross build looks only in the target's multiarch folder: the wrapper
# and the other layouts are the build machine's.
set(MUSL_GCC_SPECS "" CACHE FILEPATH "musl's specs file for gcc, musl-gcc.specs: empty to find it")
string(REPLACE "-gnu" "-musl" musl_triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
set(musl_specs "")
if(MUSL_GCC_SPECS)
  if(NOT EXISTS ${MUSL_GCC_SPECS})
    message(FATAL_ERROR "MUSL_GCC_SPECS: ${MUSL_GCC_SPECS} does not exist")
  endif()
  set(musl_specs ${MUSL_GCC_SPECS})
  set(musl_specs_found "named by MUSL_GCC_SPECS")
elseif(NOT CMAKE_CROSSCOMPILING)
  find_program(MUSL_GCC musl-gcc NO_CACHE)
  if(MUSL_GCC)
    file(READ ${MUSL_GCC} musl_gcc_script)
    if(musl_gcc_script MATCHES "-specs[= ]+\"?([^\" \n]+musl-gcc[.]specs)")
      if(EXISTS ${CMAKE_MATCH_1})
        set(musl_specs ${CMAKE_MATCH_1})
        set(musl_specs_found "named by ${MUSL_GCC}")
      endif()
    endif()
  endif()
endif()
if(NOT musl_specs)
  set(musl_layouts /usr/lib/${musl_triplet})
  if(NOT CMAKE_CROSSCOMPILING)
    list(APPEND musl_layouts /usr/lib/musl/lib /usr/local/musl/lib)
  endif()
  find_file(musl_specs_in_layout musl-gcc.specs PATHS ${musl_layouts} NO_DEFAULT_PATH NO_CACHE)
  if(musl_specs_in_layout)
    set(musl_specs ${musl_specs_in_layout})
    get_filename_component(musl_specs_folder ${musl_specs} DIRECTORY)
    set(musl_specs_found "found in ${musl_specs_folder}")
  endif()
endif()
set(musl_include_dir "")
if(musl_specs)
  file(READ ${musl_specs} musl_specs_text)
  string(REGEX MATCHALL "-isystem /[^ \n]+" named "${musl_specs_text}")
  foreach(option IN LISTS named)
    string(REGEX REPLACE "^-isystem " "" folder "${option}")
    if(NOT musl_include_dir AND EXISTS ${folder}/stdlib.h)
      set(musl_include_dir ${folder})
    endif()
  endforeach()
endif()
if(NOT RTSTAMP_STATIC)
  set(musl_missing "musl is linked only into the static executable; configure with RTSTAMP_STATIC=ON")
elseif(RTSTAMP_LIBC STREQUAL "system")
  set(musl_missing "RTSTAMP_LIBC=system")
elseif(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(musl_missing "${CMAKE_CXX_COMPILER_ID} cannot use musl's gcc specs file; configure with CXX=g++")
elseif(musl_specs AND musl_include_dir)
  set(musl_missing "")
elseif(musl_specs)
  set(musl_missing "${musl_specs} names no folder of musl's headers with stdlib.h")
elseif(CMAKE_CROSSCOMPILING)
  # musl-dev here is for the build machine, and says nothing of the target.
  set(musl_missing "none found for ${CMAKE_LIBRARY_ARCHITECTURE}")
else()
  set(musl_missing "no musl-gcc.specs found: install musl's development files with its gcc wrapper (Debian's musl-dev), or name the file in MUSL_GCC_SPECS")
endif()
if(RTSTAMP_LIBC STREQUAL "musl" AND musl_missing)
  message(FATAL_ERROR "RTSTAMP_LIBC=musl: ${musl_missing}")
endif()

set(rtstamp_libc_link_options "")
if(NOT musl_missing)
  set(rtstamp_libc musl)
  message(STATUS "C library of rtstamp: musl, static, through ${musl_specs} (${musl_specs_found})")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include OUTPUT_VARIABLE compiler_include
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  target_compile_options(rtstamp PRIVATE -nostdinc -nostdinc++ "SHELL:-isystem ${musl_include_dir}"
                                         "SHELL:-isystem ${compiler_include}")
  set(rtstamp_libc_link_options -specs=${musl_specs})
elseif(RTSTAMP_STATIC)
  set(rtstamp_libc system)
  message(STATUS "C library of rtstamp: the system's, static (musl: ${musl_missing})")
else()
  set(rtstamp_libc system)
  message(STATUS "C library of rtstamp: the system's, dynamic")
endif()
