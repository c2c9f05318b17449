# SPDX-License-Identifier: MIT
# The release's two tarballs, each the same bytes from every build of one
# commit: every time stamp in them is the release's date in NEWS.md, and
# their modes do not follow the umask.
#
#   cmake --build build --target source_tarball   build/rtstamp-VERSION.tar.gz
#   cmake --build build --target tarball          build/rtstamp-VERSION-ARCH-linux.tar.gz
#
# The source tarball is what every distribution's packager starts from:
# the tracked files of the checkout, less Debian's own packaging, and the
# recipe of its RPMs, rtstamp.spec, filled in from rtstamp.spec.in, so
# that `rpmbuild -ta` builds from the tarball alone, with the version that
# CMake has. The other holds the static executable in the installed
# layout; the builtin stays out of it, as it links the system's C library
# and follows the ABI of the bash it was built for.
set(release_time "${release_date} 00:00:00 UTC")
set(reproducible_tar tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX "--mtime=${release_time}"
                     --use-compress-program "gzip -9n")

set(source_name rtstamp-${PROJECT_VERSION})
configure_file(rtstamp.spec.in rtstamp.spec @ONLY)
option(RTSTAMP_SOURCE_TARBALL_UNCOMMITTED "source_tarball takes the tracked files as they stand, uncommitted changes included" OFF)
add_custom_target(
  source_tarball
  COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/source-tarball.sh ${RTSTAMP_SOURCE_TARBALL_UNCOMMITTED} ${PROJECT_BINARY_DIR}
          ${reproducible_tar}
          "--transform=s|^|${source_name}/|" -cf ${PROJECT_BINARY_DIR}/${source_name}.tar.gz
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Making ${source_name}.tar.gz from the files that git tracks and rtstamp.spec"
  VERBATIM)

# The licence goes with every install, as its terms ask; the README's
# links resolve in what the tarball lays out beside it.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence)
install(FILES README.md NEWS.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documentation EXCLUDE_FROM_ALL)
install(FILES bench/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench COMPONENT documentation EXCLUDE_FROM_ALL)
if(RTSTAMP_STATIC)
  set(tarball_name rtstamp-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-linux)
  set(tarball_stage ${PROJECT_BINARY_DIR}/tarball)
  set(install_into ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${tarball_stage}/${tarball_name})
  add_custom_target(
    tarball
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${tarball_stage}
    COMMAND ${install_into} --component executable --strip
    COMMAND ${install_into} --component manual
    COMMAND ${install_into} --component licence
    COMMAND ${install_into} --component documentation
    COMMAND ${install_into} --component library
    COMMAND ${install_into} --component examples
    COMMAND ${reproducible_tar} -C ${tarball_stage} -cf ${PROJECT_BINARY_DIR}/${tarball_name}.tar.gz ${tarball_name}
    DEPENDS rtstamp
    COMMENT "Making ${tarball_name}.tar.gz"
    VERBATIM)
endif()
