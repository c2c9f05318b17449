# SPDX-License-Identifier: MIT
# The executable hardened as Debian hardens programs, also for the tarball,
# which no distribution's flags reach: position independent, its code apart
# from its read-only data, all its relocations applied at start-up and
# their RELRO range read-only from then on, the stack protector. A static
# executable is a static-pie where the toolchain links one that runs, a
# plain static one elsewhere. Links rtstamp_libc_link_options, from
# cmake/musl.cmake. RTSTAMP_HARDENING lists what was applied for the tests,
# which check each entry, and configure's line is made from that list.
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
# build names none. The answer holds for one compiler, its flags, these
# options and what is in the driver files and linker scripts that they
# name, musl's and those made here from templates: it is cached under a
# name that holds them all, so that a build folder where any of them
# changed probes again, and a template that no longer links falls back.
function(check_static_pie name)
  set(identity "${CMAKE_CXX_COMPILER};${CMAKE_CXX_COMPILER_VERSION};${CMAKE_CXX_FLAGS};${CMAKE_EXE_LINKER_FLAGS}")
  list(APPEND identity ${static_pie} ${ARGN})
  foreach(option IN LISTS ARGN)
    if(option MATCHES "^(-specs=|-Wl,-T,)(.+)$")
      file(READ ${CMAKE_MATCH_2} named_text)
      list(APPEND identity "${named_text}")
    endif()
  endforeach()
  string(MD5 identity_hash "${identity}")
  string(SUBSTRING ${identity_hash} 0 12 identity_hash)
  set(result_variable RTSTAMP_STATIC_PIE_${name}_${identity_hash})
  set(CMAKE_REQUIRED_FLAGS -fPIE)
  set(CMAKE_REQUIRED_LINK_OPTIONS ${static_pie} ${ARGN})
  set(CMAKE_REQUIRED_QUIET ON)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    check_cxx_source_compiles("${static_pie_probe}" ${result_variable})
  else()
    check_cxx_source_runs("${static_pie_probe}" ${result_variable})
  endif()
  set(static_pie_${name} ${${result_variable}} PARENT_SCOPE)
endfunction()

# A static-pie with musl starts with musl's self-relocating rcrt1.o,
# crti.o and gcc's crtbeginS.o, ends with crtendS.o and crtn.o, and is
# linked with no dynamic loader. musl's own driver file says so from musl
# 1.2.5 on; this one, read after it, says it for the older ones that
# know no -static-pie (Debian 12's 1.2.3 would start it with Scrt1.o and
# name musl's dynamic loader).
function(write_musl_static_pie_specs specs_file)
  get_filename_component(musl_lib_dir ${musl_specs} DIRECTORY)
  file(
    CONFIGURE
    OUTPUT ${specs_file}
    CONTENT
      "%rename startfile musl_startfile
%rename endfile musl_endfile
%rename link musl_link

*startfile:
%{static-pie:${musl_lib_dir}/rcrt1.o ${musl_lib_dir}/crti.o crtbeginS.o%s;:%(musl_startfile)}

*endfile:
%{static-pie:crtendS.o%s ${musl_lib_dir}/crtn.o;:%(musl_endfile)}

*link:
%(musl_link) %{static-pie:-static -pie --no-dynamic-linker -z text}
"
    @ONLY)
endfunction()

# Takes the first way that links a static-pie that runs, with these link
# options beyond those of check_static_pie: sets static_pie_runs,
# static_pie_options and static_pie_way, how configure names it.
set(static_pie_runs OFF)
set(static_pie_way "")
macro(try_static_pie name way)
  if(NOT static_pie_runs)
    check_static_pie(${name} ${ARGN})
    if(static_pie_${name})
      set(static_pie_runs ON)
      set(static_pie_options ${ARGN})
      if(NOT "${way}" STREQUAL "")
        set(static_pie_way " (${way})")
      endif()
    endif()
  endif()
endmacro()

# musl applies packed relative relocations (-z pack-relative-relocs, in
# Fedora's and Arch's LDFLAGS) at start-up from 1.2.4 on; 1.2.3, Debian
# 12's, leaves them unapplied and the static-pie crashes. So where a way
# fails with the flags given, it is tried again with them unpacked, where
# the linker knows the option to.
if(RTSTAMP_STATIC AND rtstamp_libc STREQUAL "musl")
  include(CheckLinkerFlag)
  set(CMAKE_REQUIRED_QUIET ON)
  check_linker_flag(CXX -Wl,-z,nopack-relative-relocs RTSTAMP_LINKER_NOPACK_RELATIVE_RELOCS)
  unset(CMAKE_REQUIRED_QUIET)
endif()
macro(try_musl_static_pie name way)
  try_static_pie(${name} "${way}" ${ARGN})
  if(RTSTAMP_LINKER_NOPACK_RELATIVE_RELOCS)
    try_static_pie(${name}_unpacked "${way}, relative relocations unpacked as this musl's start-up applies no packed ones"
                   ${ARGN} -Wl,-z,nopack-relative-relocs)
  endif()
endmacro()

# With musl, through musl's own driver file where it knows -static-pie,
# else through the driver file above; with any other C library, as gcc links
# one for it.
if(RTSTAMP_STATIC AND rtstamp_libc STREQUAL "musl")
  # A cross build that names no emulator only links the probe, which a
  # dynamic link passes too, so musl's own driver file is tried only where it
  # says -static-pie at all.
  if(musl_specs_text MATCHES "static-pie")
    try_musl_static_pie(musl_driver "linked through musl's own gcc driver file" ${rtstamp_libc_link_options})
  endif()
  if(NOT static_pie_runs)
    set(musl_static_pie_specs ${PROJECT_BINARY_DIR}/musl-static-pie.specs)
    write_musl_static_pie_specs(${musl_static_pie_specs})
    try_musl_static_pie(project_specs "linked through musl-static-pie.specs: musl's own gcc driver file knows no -static-pie"
                        ${rtstamp_libc_link_options} -specs=${musl_static_pie_specs})
  endif()
elseif(RTSTAMP_STATIC)
  try_static_pie(${rtstamp_libc} "" ${rtstamp_libc_link_options})
endif()

# What is applied, as the tests name it: configure's line says these and
# no others, in this order, each in its words below, with why one was
# left out where that is told.
set(hardening_order pie static-pie static separate-code read-only-first relro bind-now stack-protector)
if(NOT RTSTAMP_STATIC)
  set_target_properties(rtstamp PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_options(rtstamp PRIVATE -fPIE -pie)
  set(hardening pie separate-code relro bind-now stack-protector)
elseif(static_pie_runs)
  # -fPIE by name, not POSITION_INDEPENDENT_CODE, which links with -pie
  # after -static-pie where CMake was asked whether PIE links.
  target_compile_options(rtstamp PRIVATE -fPIE)
  target_link_options(rtstamp PRIVATE ${static_pie} ${static_pie_options})
  set(hardening static-pie separate-code relro bind-now stack-protector)
else()
  # A static executable has no dynamic section to mark for immediate
  # binding, and nothing to bind.
  target_link_options(rtstamp PRIVATE -static ${rtstamp_libc_link_options})
  set(hardening static separate-code relro stack-protector)
endif()
set(words_pie "PIE")
set(words_static-pie "static-pie${static_pie_way}")
set(words_static "static, not static-pie: this toolchain makes none that runs")
set(words_separate-code "code apart from read-only data")
set(words_read-only-first "read-only data beside the headers")
set(words_relro "RELRO")
set(words_bind-now "immediate binding")
set(words_stack-protector "stack protector")
# The read-only data beside the headers, where GNU ld takes the script and
# what it links runs: a run of n is some 3% faster with one segment and one
# page less to map and fault in. With musl only, where it was measured: a
# static glibc's start-up costs many times the page, and newer binutils
# lay its segments out otherwise.
if(static_pie_runs AND rtstamp_libc STREQUAL "musl")
  foreach(relocations rela rel)
    set(read_only_first_script ${PROJECT_BINARY_DIR}/read-only-first-${relocations}.ld)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/read-only-first.ld.in ${read_only_first_script} @ONLY)
    check_static_pie(read_only_first_${relocations} ${static_pie_options} ${hardened_layout}
                     -Wl,-T,${read_only_first_script})
    if(static_pie_read_only_first_${relocations})
      target_link_options(rtstamp PRIVATE -Wl,-T,${read_only_first_script})
      set_property(TARGET rtstamp APPEND PROPERTY LINK_DEPENDS ${read_only_first_script})
      list(APPEND hardening read-only-first)
      break()
    endif()
  endforeach()
  set(left_out_read-only-first
      "read-only data in a segment of its own: ld takes no script that puts it beside the headers")
endif()
if(rtstamp_libc STREQUAL "musl" AND static_pie_runs)
  # musl's start-up leaves it writable: the static-pie makes it read-only
  # itself.
  target_sources(rtstamp PRIVATE src/relro.cpp)
  target_compile_definitions(rtstamp PRIVATE RTSTAMP_PROTECT_RELRO)
  set(words_relro "RELRO made read-only by rtstamp at start-up")
elseif(rtstamp_libc STREQUAL "musl")
  # A RELRO segment that stays writable would claim what is not so.
  target_link_options(rtstamp PRIVATE -Wl,-z,norelro)
  list(REMOVE_ITEM hardening relro)
  set(left_out_relro "no RELRO: musl's start-up would leave it writable")
endif()
set(hardened "")
foreach(entry IN LISTS hardening)
  if(NOT entry IN_LIST hardening_order)
    message(FATAL_ERROR "cmake/hardening.cmake: ${entry} is applied, but has no words for configure's line")
  endif()
endforeach()
foreach(entry IN LISTS hardening_order)
  if(entry IN_LIST hardening)
    list(APPEND hardened "${words_${entry}}")
  elseif(DEFINED left_out_${entry})
    list(APPEND hardened "${left_out_${entry}}")
  endif()
endforeach()
list(JOIN hardened ", " hardened)
message(STATUS "Hardening of rtstamp: ${hardened}")
# For the tests, which check each entry on the executable, and for CI: what
# configure applied, not its words.
set(RTSTAMP_HARDENING "${hardening}" CACHE INTERNAL "")
list(GET hardening 0 hardening_used)
set(RTSTAMP_HARDENING_USED ${hardening_used} CACHE INTERNAL "")
