# SPDX-License-Identifier: MIT
# A cross build for a Debian release architecture, with Debian's cross
# compiler for its GNU triplet (g++-aarch64-linux-gnu and the like):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/cross.cmake -DRTSTAMP_TRIPLET=aarch64-linux-gnu
#
# Without RTSTAMP_TRIPLET it takes DEB_HOST_GNU_TYPE, as dpkg-architecture
# sets it. What it builds runs here under qemu's user mode, which a native
# tree uses to run the tests against it (RTSTAMP_TESTED_BUILD).
if(NOT RTSTAMP_TRIPLET)
  set(RTSTAMP_TRIPLET "$ENV{DEB_HOST_GNU_TYPE}")
endif()
if(NOT RTSTAMP_TRIPLET)
  message(FATAL_ERROR "cmake/cross.cmake needs -DRTSTAMP_TRIPLET=<GNU triplet> or DEB_HOST_GNU_TYPE")
endif()
# try_compile runs this file again, in a project of its own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RTSTAMP_TRIPLET)

# What does not follow from the triplet: the processor as CMake names it,
# and qemu's name for it.
set(cross_targets
    "aarch64-linux-gnu aarch64 aarch64"
    "arm-linux-gnueabi arm arm"
    "arm-linux-gnueabihf arm arm"
    "i686-linux-gnu i686 i386"
    "mips64el-linux-gnuabi64 mips64 mips64el"
    "mipsel-linux-gnu mipsel mipsel"
    "powerpc64le-linux-gnu ppc64le ppc64le"
    "riscv64-linux-gnu riscv64 riscv64"
    "s390x-linux-gnu s390x s390x"
    "x86_64-linux-gnu x86_64 x86_64")
set(cross_target "")
foreach(row IN LISTS cross_targets)
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 triplet)
  if(triplet STREQUAL RTSTAMP_TRIPLET)
    set(cross_target ${row})
  endif()
endforeach()
if(NOT cross_target)
  message(FATAL_ERROR "cmake/cross.cmake knows no target ${RTSTAMP_TRIPLET}")
endif()
list(GET cross_target 1 processor)
list(GET cross_target 2 qemu)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})
set(CMAKE_C_COMPILER ${RTSTAMP_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RTSTAMP_TRIPLET}-g++)
# qemu-user-static names its programs qemu-ARCH-static; a qemu-user that
# is static itself names them plainly.
find_program(qemu_program NAMES qemu-${qemu}-static qemu-${qemu} NO_CACHE)
if(qemu_program)
  get_filename_component(qemu_program "${qemu_program}" NAME)
else()
  set(qemu_program qemu-${qemu}-static)
endif()
# In the cache, so that a native tree can run the tests against this one;
# -L finds the target's dynamic loader and libraries for a dynamic build.
set(CMAKE_CROSSCOMPILING_EMULATOR ${qemu_program} -L /usr/${RTSTAMP_TRIPLET}
    CACHE STRING "Runs the target's programs here")

# Headers and libraries come from the target's tree only; programs from here.
set(CMAKE_FIND_ROOT_PATH /usr/${RTSTAMP_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
