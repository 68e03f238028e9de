# The version the programs print, from the version in CMakeLists.txt (BASE: "1.4.0" at a release,
# "1.4.0-dev" between releases) and where the tree came from:
#   - at a release, BASE itself;
#   - between releases, BASE and the commit, "1.4.0-dev+3f2c9a1b0d4e", with ".dirty" after it where
#     tracked files differ from the commit, so that two different builds never print one version;
#   - in a tree without git (the source tarball, the copy scripts/package.sh builds again), the
#     version that the tree's file tabtools.version says, which must start with BASE;
#   - in a tree with neither, BASE and "+unknown".
#   cmake -DSOURCE=<tree> -DBASE=<version> [-DGIT=<git>] [-DHEADER=<file>] -P versionof.cmake
# With HEADER, writes there the line "#define TABTOOLS_BUILD_VERSION ..." (touched only when it
# changes, so that a build recompiles nothing for the same version); else prints the version.
if(NOT DEFINED SOURCE OR NOT DEFINED BASE)
  message(FATAL_ERROR "usage: cmake -DSOURCE=<tree> -DBASE=<version> [-DHEADER=<file>] -P versionof.cmake")
endif()
if(NOT GIT)
  find_program(GIT git)
endif()

# The commit of the tree at SOURCE, where SOURCE is the top of a git checkout (not a folder
# inside another project's checkout, as an unpacked source tarball may be).
function(commitof out)
  set(${out} "" PARENT_SCOPE)
  if(NOT GIT OR NOT EXISTS "${SOURCE}/.git")
    return()
  endif()
  execute_process(COMMAND "${GIT}" -C "${SOURCE}" rev-parse --show-toplevel --short=12 HEAD
    OUTPUT_VARIABLE lines RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    return()
  endif()
  string(REPLACE "\n" ";" lines "${lines}")
  list(GET lines 0 top)
  list(GET lines 1 commit)
  get_filename_component(top "${top}" REALPATH)
  get_filename_component(here "${SOURCE}" REALPATH)
  if(NOT top STREQUAL here)
    return()
  endif()
  execute_process(COMMAND "${GIT}" --no-optional-locks -C "${SOURCE}" status --porcelain --untracked-files=no
    OUTPUT_VARIABLE changed RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT changed STREQUAL "")
    set(commit "${commit}.dirty")
  endif()
  set(${out} "${commit}" PARENT_SCOPE)
endfunction()

# The version that tabtools.version gives, refused where it is not of this tree's BASE.
function(versionfile out)
  set(${out} "" PARENT_SCOPE)
  set(file "${SOURCE}/tabtools.version")
  if(NOT EXISTS "${file}")
    return()
  endif()
  file(STRINGS "${file}" line REGEX "^version=")
  string(REGEX REPLACE "^version=" "" said "${line}")
  string(LENGTH "${BASE}" length)
  string(SUBSTRING "${said}" 0 ${length} start)
  string(SUBSTRING "${said}" ${length} -1 rest)
  if(NOT start STREQUAL BASE OR NOT (rest STREQUAL "" OR rest MATCHES "^\\+[0-9a-z.]+$"))
    # (NOTICE keeps the line whole, for scripts/version.sh to show alone)
    message(NOTICE "tabtools.version says version '${said}', but CMakeLists.txt says ${BASE}")
    message(FATAL_ERROR "the version file is not of this tree")
  endif()
  set(${out} "${said}" PARENT_SCOPE)
endfunction()

if(NOT BASE MATCHES "-dev$")
  set(version "${BASE}")
else()
  commitof(commit)
  if(commit)
    set(version "${BASE}+${commit}")
  else()
    versionfile(version)
    if(NOT version)
      set(version "${BASE}+unknown")
    endif()
  endif()
endif()

if(DEFINED HEADER)
  set(text "// Made at each build by scripts/versionof.cmake.\n#define TABTOOLS_BUILD_VERSION \"${version}\"\n")
  set(old "")
  if(EXISTS "${HEADER}")
    file(READ "${HEADER}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${HEADER}" "${text}")
  endif()
else()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version}")
endif()
