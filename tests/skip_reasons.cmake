# SPDX-License-Identifier: MIT
# Run by ctest after the tests: why each test that skipped did, as its
# GoogleTest report says, since ctest shows a skipped test's own output
# only under -V. A test's report is REPORTS/NAME.xml.
file(GLOB_RECURSE reports RELATIVE "${REPORTS}" "${REPORTS}/*.xml")
list(SORT reports)
set(reasons "")
foreach(report IN LISTS reports)
  file(READ "${REPORTS}/${report}" xml)
  if(xml MATCHES "<skipped message=\"([^\"]*)\"")
    set(reason "${CMAKE_MATCH_1}")
    # The message is the skip's place, a line feed, and its reason, which
    # newer GoogleTest ends with a line feed too.
    string(FIND "${reason}" "&#x0A;" place_end)
    if(place_end GREATER_EQUAL 0)
      math(EXPR reason_start "${place_end} + 6")
      string(SUBSTRING "${reason}" ${reason_start} -1 reason)
    endif()
    string(REPLACE "&#x0A;" " " reason "${reason}")
    string(STRIP "${reason}" reason)
    string(REPLACE "&quot;" "\"" reason "${reason}")
    string(REPLACE "&apos;" "'" reason "${reason}")
    string(REPLACE "&lt;" "<" reason "${reason}")
    string(REPLACE "&gt;" ">" reason "${reason}")
    string(REPLACE "&amp;" "&" reason "${reason}")
    string(REGEX REPLACE "\\.xml$" "" name "${report}")
    string(APPEND reasons "\t${name}: ${reason}\n")
  endif()
endforeach()
if(reasons)
  message("Why they were skipped:\n${reasons}")
endif()
