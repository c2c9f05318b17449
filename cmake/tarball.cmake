# SPDX-License-Identifier: MIT
# The static executable for every other distribution, in the installed
# layout: cmake --build build --target tarball gives
# build/rtstamp-VERSION-ARCH-linux.tar.gz. The builtin stays out: it links
# the system's C library and follows the ABI of the bash it was built for.
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT documentation EXCLUDE_FROM_ALL)

if(RTSTAMP_STATIC)
  set(tarball_name rtstamp-${PROJECT_VERSION}-${CMAKE_SYSTEM_PROCESSOR}-linux)
  set(tarball_stage ${PROJECT_BINARY_DIR}/tarball)
  # Every time stamp in it is the date of the newest release in
  # debian/changelog, as in the Debian package, and its modes do not follow
  # the umask: two builds of one commit give the same bytes.
  file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog signatures REGEX "^ -- ")
  list(GET signatures 0 newest_signature)
  string(REGEX REPLACE "^ -- .*>  " "" release_date "${newest_signature}")
  set(install_into ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${tarball_stage}/${tarball_name})
  add_custom_target(
    tarball
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${tarball_stage}
    COMMAND ${install_into} --component executable --strip
    COMMAND ${install_into} --component manual
    COMMAND ${install_into} --component documentation
    COMMAND tar --sort=name --owner=0 --group=0 --numeric-owner --mode=u=rwX,go=rX "--mtime=${release_date}"
            --use-compress-program "gzip -9n" -C ${tarball_stage} -cf ${PROJECT_BINARY_DIR}/${tarball_name}.tar.gz
            ${tarball_name}
    DEPENDS rtstamp
    COMMENT "Making ${tarball_name}.tar.gz"
    VERBATIM)
endif()
