# SPDX-License-Identifier: MIT
# The executable hardened as Debian hardens programs, also for the tarball,
# which no distribution's flags reach: position independent, its code apart
# from its read-only data, its relocations read-only once applied and all
# applied at start-up, the stack protector. A static executable is a
# static-pie where the toolchain links one that runs, a plain static one
# elsewhere. Links rtstamp_libc_link_options, from cmake/musl.cmake.
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)

target_compile_options(rtstamp PRIVATE -fstack-protector-strong)
# binutils keeps code apart from read-only data by default on x86 only.
set(hardened_layout -Wl,-z,separate-code,-z,relro,-z,now)
target_link_options(rtstamp PRIVATE ${hardened_layout})

# It succeeds only as a static-pie that relocated itself: no interpreter
# was loaded for it, its ELF header's e_type (two bytes at 16, one of them
# zero in either byte order) is ET_DYN, and a pointer in its data holds
# the address it was given.
set(static_pie_probe [[
extern "C" unsigned long getauxval(unsigned long type);
extern "C" const unsigned char __ehdr_start[];
static int target;
static int* const volatile pointer = &target;
int main()
{
    const unsigned long at_base = 7;
    const int et_dyn = 3;
    return getauxval(at_base) == 0 && (__ehdr_start[16] | __ehdr_start[17]) == et_dyn && pointer == &target ? 0 : 1;
}
]])

# -pie and -fPIE for blhc, which looks for them, and -static-pie after
# them, since gcc takes the last of the two; clang warns of a -pie that
# -static-pie overrides.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(static_pie -fPIE -pie -static-pie)
else()
  set(static_pie -fPIE -static-pie)
endif()

# Whether -static-pie with these link options makes such a program: run
# here or under the emulator of a cross build; linked only, where a cross
# build names none.
function(check_static_pie result_variable)
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${static_pie} ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    check_cxx_source_compiles("${static_pie_probe}" ${result_variable})
  else()
    check_cxx_source_runs("${static_pie_probe}" ${result_variable})
  endif()
endfunction()

# A static-pie with musl starts with musl's self-relocating rcrt1.o and
# crti.o, ends with crtn.o, and is linked as gcc links one for glibc.
# This specs file, read after musl's, says so: Debian 12's knows no
# -static-pie and would start it with Scrt1.o and name musl's dynamic
# loader. It leaves out gcc's crtbeginS.o and crtendS.o, which a C++
# program without exceptions or static objects needs nothing of, and
# whose start-up and exit routines, relocations and dynamic entries cost
# some 110 instructions, a twenty-fifth of a run; a static object with a
# destructor would not link without them. A static-pie has no dynamic
# symbols to look up, so one hash table of them is as good as two.
function(write_musl_static_pie_specs specs_file)
  get_filename_component(musl_lib_dir ${MUSL_GCC_SPECS} DIRECTORY)
  file(
    CONFIGURE
    OUTPUT ${specs_file}
    CONTENT
      "%rename startfile musl_startfile
%rename endfile musl_endfile
%rename link musl_link

*startfile:
%{static-pie:${musl_lib_dir}/rcrt1.o ${musl_lib_dir}/crti.o;:%(musl_startfile)}

*endfile:
%{static-pie:${musl_lib_dir}/crtn.o;:%(musl_endfile)}

*link:
%(musl_link) %{static-pie:-static -pie --no-dynamic-linker -z text --hash-style=gnu}
"
    @ONLY)
endfunction()

# The link options of a static-pie, beyond those of check_static_pie, and
# whether one runs: with musl through the specs file above, where it
# does; else as gcc links one for this C library, where that does.
set(static_pie_runs OFF)
set(static_pie_options "")
if(RTSTAMP_STATIC AND rtstamp_libc STREQUAL "musl")
  set(musl_static_pie_specs ${PROJECT_BINARY_DIR}/musl-static-pie.specs)
  write_musl_static_pie_specs(${musl_static_pie_specs})
  set(musl_options ${rtstamp_libc_link_options} -specs=${musl_static_pie_specs})
  check_static_pie(RTSTAMP_STATIC_PIE_musl_rcrt1_crti ${musl_options})
  if(RTSTAMP_STATIC_PIE_musl_rcrt1_crti)
    set(static_pie_runs ON)
    set(static_pie_options ${musl_options})
  endif()
endif()
if(RTSTAMP_STATIC AND NOT static_pie_runs)
  check_static_pie(RTSTAMP_STATIC_PIE_${rtstamp_libc} ${rtstamp_libc_link_options})
  if(RTSTAMP_STATIC_PIE_${rtstamp_libc})
    set(static_pie_runs ON)
    set(static_pie_options ${rtstamp_libc_link_options})
  endif()
endif()
# The read-only data beside the headers, where GNU ld takes the script
# and what it links runs.
if(static_pie_runs)
  set(read_only_first_script ${PROJECT_SOURCE_DIR}/cmake/read-only-first.ld)
  set(read_only_first -Wl,-T,${read_only_first_script})
  check_static_pie(RTSTAMP_READ_ONLY_FIRST_${rtstamp_libc} ${static_pie_options} ${hardened_layout}
                   ${read_only_first})
  if(RTSTAMP_READ_ONLY_FIRST_${rtstamp_libc})
    list(APPEND static_pie_options ${read_only_first})
    set_property(TARGET rtstamp APPEND PROPERTY LINK_DEPENDS ${read_only_first_script})
  endif()
endif()

set(hardened "code apart from read-only data, RELRO, stack protector")
if(NOT RTSTAMP_STATIC)
  set_target_properties(rtstamp PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_options(rtstamp PRIVATE -fPIE -pie)
  message(STATUS "Hardening of rtstamp: PIE, immediate binding, ${hardened}")
  set(hardening_used pie)
elseif(static_pie_runs)
  set_target_properties(rtstamp PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_options(rtstamp PRIVATE ${static_pie} ${static_pie_options})
  message(STATUS "Hardening of rtstamp: static-pie, immediate binding, ${hardened}")
  set(hardening_used static-pie)
else()
  target_link_options(rtstamp PRIVATE -static ${rtstamp_libc_link_options})
  message(STATUS "Hardening of rtstamp: static, not static-pie: this toolchain makes none that runs; ${hardened}")
  set(hardening_used static)
endif()
# For CI, which reads what configure found from the cache, not its words.
set(RTSTAMP_HARDENING_USED ${hardening_used} CACHE INTERNAL "")
