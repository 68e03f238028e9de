# Whether what a user reads names the version of the tree (VERSION, as CMakeLists.txt says it):
# the top section of CHANGELOG.md and of windows/CHANGELOG.txt, and the title line of each manual
# page. A release's section is dated ("1.3.0 - 2026-12-21"); between releases (1.4.0-dev) both
# changelogs open with the coming version's section, "1.4.0 - not yet released", never with the
# release before, and the manual pages name "tabtools 1.4.0-dev".
#   cmake -DVERSION=1.3.0 -DSOURCE=<the source tree> -P changelogversion.cmake
if(NOT DEFINED VERSION OR NOT DEFINED SOURCE)
  message(FATAL_ERROR "usage: cmake -DVERSION=X.Y.Z -DSOURCE=<source tree> -P changelogversion.cmake")
endif()

set(problems "")

# The heading fits VERSION: "VERSION - YYYY-MM-DD" for a release, "X.Y.Z - not yet released" for
# X.Y.Z-dev.
function(checkheading file heading)
  if(VERSION MATCHES "^(.*)-dev$")
    set(wanted "${CMAKE_MATCH_1} - not yet released")
    set(fits FALSE)
    if(heading STREQUAL wanted)
      set(fits TRUE)
    endif()
  else()
    set(wanted "${VERSION} - YYYY-MM-DD")
    string(LENGTH "${VERSION} - " prefix)
    string(SUBSTRING "${heading}" 0 ${prefix} start)
    string(SUBSTRING "${heading}" ${prefix} -1 date)
    set(fits FALSE)
    if(start STREQUAL "${VERSION} - " AND date MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
      set(fits TRUE)
    endif()
  endif()
  if(NOT fits)
    set(problems "${problems}${file} opens with the section '${heading}', not '${wanted}'\n" PARENT_SCOPE)
  endif()
endfunction()

file(READ "${SOURCE}/CHANGELOG.md" markdown)
string(REGEX MATCH "\n## ([^\r\n]*)" found "${markdown}")
checkheading(CHANGELOG.md "${CMAKE_MATCH_1}")

# A section of the Windows changelog is a line underlined with dashes, each line ending CR LF.
file(READ "${SOURCE}/windows/CHANGELOG.txt" windows)
string(REGEX MATCH "\n([^\r\n]+)\r?\n-+\r?\n" found "${windows}")
checkheading(windows/CHANGELOG.txt "${CMAKE_MATCH_1}")

foreach(page tabcraft tabgraft)
  file(STRINGS "${SOURCE}/man/${page}.1" title REGEX "^\\.TH ")
  string(FIND "${title}" "\"tabtools ${VERSION}\"" at)
  if(at EQUAL -1)
    set(problems "${problems}man/${page}.1 has the title line '${title}', not one naming \"tabtools ${VERSION}\"\n")
  endif()
endforeach()

if(problems)
  # (NOTICE, unlike FATAL_ERROR, keeps each line whole)
  message(NOTICE "CMakeLists.txt says ${VERSION}, but\n${problems}")
  message(FATAL_ERROR "the changelogs and manual pages must name ${VERSION}")
endif()
message(STATUS "both changelogs and the manual pages name ${VERSION}")
