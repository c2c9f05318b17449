# SPDX-License-Identifier: MIT
# bash's headers for loadables, as the imported target PkgConfig::bash,
# from the bash.pc of Debian's bash-builtins. Sets bash_headers_missing to
# why there are none; where there are, add_bash_builtin builds with them.
#
# They describe the bash they were made for, down to the size of long, so
# a cross build takes only the target's own: through a pkg-config named
# for the target's triplet, as debhelper passes it, or from the target's
# root that a toolchain file names. The build machine's would build a loadable that
# no bash of the target can load safely.
find_package(PkgConfig QUIET)
get_filename_component(pkg_config_name "${PKG_CONFIG_EXECUTABLE}" NAME)
set(bash_headers_missing "")
if(pkg_config_name MATCHES "-pkg-config$" AND NOT pkg_config_name MATCHES "^${CMAKE_HOST_SYSTEM_PROCESSOR}-")
  set(pkg_config_is_the_targets TRUE)
endif()
if(CMAKE_CROSSCOMPILING AND NOT pkg_config_is_the_targets)
  if(CMAKE_FIND_ROOT_PATH OR CMAKE_SYSROOT)
    find_path(BASH_LOADABLE_INCLUDE_DIR builtins/common.h PATH_SUFFIXES bash)
  endif()
  if(BASH_LOADABLE_INCLUDE_DIR)
    add_library(PkgConfig::bash INTERFACE IMPORTED)
    target_include_directories(
      PkgConfig::bash INTERFACE ${BASH_LOADABLE_INCLUDE_DIR} ${BASH_LOADABLE_INCLUDE_DIR}/include
                                ${BASH_LOADABLE_INCLUDE_DIR}/builtins)
    target_compile_definitions(PkgConfig::bash INTERFACE SHELL)
  else()
    set(bash_headers_missing "none for ${CMAKE_LIBRARY_ARCHITECTURE}, and a cross build does not use the build machine's")
  endif()
elseif(PKG_CONFIG_FOUND)
  pkg_check_modules(bash QUIET IMPORTED_TARGET bash)
  if(NOT bash_FOUND)
    set(bash_headers_missing "bash's headers for loadable builtins are missing (Debian's bash-builtins)")
  endif()
else()
  set(bash_headers_missing "pkg-config is missing: install pkg-config or pkgconf (Debian's pkgconf)")
endif()

# The builtin from builtin_sources and core_sources, as `target` in
# `folder`: the one that installs, and the tests' for another release of
# bash. Properties of a source hold only in the folder that sets them: its
# sources take those that the top folder gives them, wherever it is built.
function(add_bash_builtin target folder)
  list(TRANSFORM builtin_sources PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  list(TRANSFORM core_sources PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE core)
  list(APPEND sources ${core})
  foreach(source IN LISTS sources)
    get_property(options SOURCE ${source} DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY COMPILE_OPTIONS)
    set_property(SOURCE ${source} PROPERTY COMPILE_OPTIONS ${options})
  endforeach()
  add_library(${target} MODULE ${sources})
  target_link_libraries(${target} PRIVATE PkgConfig::bash)
  target_compile_definitions(${target} PRIVATE HAVE_CONFIG_H)
  # GNU C, whatever CMAKE_C_EXTENSIONS says: bash's headers do not compile as ISO C.
  set_target_properties(${target} PROPERTIES C_EXTENSIONS ON)
  # Named as bash's own loadables are, so that `enable -f` finds it on
  # BASH_LOADABLES_PATH; C++'s own library is never needed at run time.
  set_target_properties(${target} PROPERTIES OUTPUT_NAME rtstamp PREFIX "" SUFFIX "" LIBRARY_OUTPUT_DIRECTORY ${folder})
  target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,-z,relro,-z,now)
endfunction()
