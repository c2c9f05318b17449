# SPDX-License-Identifier: MIT
# The release's one home is the newest heading of NEWS.md, "## VERSION
# (YYYY-MM-DD)": project() names the same version, which configure checks,
# and the date is the manual page's and every time stamp in the tarballs.
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS.md releases REGEX "^## ")
list(GET releases 0 newest_release)
if(NOT newest_release MATCHES "^## ([0-9.]+) \\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
  message(FATAL_ERROR "NEWS.md: the newest heading is not \"## VERSION (YYYY-MM-DD)\": ${newest_release}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "NEWS.md tells of ${CMAKE_MATCH_1} last, but this is ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS NEWS.md)
set(release_date "${CMAKE_MATCH_2}-${CMAKE_MATCH_3}-${CMAKE_MATCH_4}")
# mdoc's .Dd spells the month out: "December 21, 2026".
set(months January February March April May June July August September October November December)
math(EXPR month_index "${CMAKE_MATCH_3} - 1")
list(GET months ${month_index} month)
math(EXPR day "${CMAKE_MATCH_4}")
set(RTSTAMP_MANUAL_DATE "${month} ${day}, ${CMAKE_MATCH_2}")
