# Keeps the layers of the code in their order (common/CMakeLists.txt tells what each holds):
#
#   maptable.hpp < platform/ < files/ < cli/ < pair/ < converter/, inserter/
#
# A file may include files of its own layer and of those before it, never of one after it; the
# two tools include neither each other nor anything but their own files and common/. And no
# folder of sources holds more than sixteen, so that each stays one that can be read whole; nor
# any test file (tests/*_test.cpp) more than 400 lines, so that a change to one rebuilds in
# seconds (a test file's compile time grows with its cases: split it by behaviour).
#
#   cmake -DSOURCE=<tree> -DCHECK=includes|folders -P scripts/checklayers.cmake
#   cmake -DSOURCE=<tree> -DCHECK=selftest -DWORK=<empty folder> -P scripts/checklayers.cmake
#
# The first prints one line for each file out of order and fails if there is any; selftest
# builds a small tree with one fault of each kind in WORK and fails unless every one is found and
# a tree in order passes.
cmake_minimum_required(VERSION 3.16)

set(maxsources 16)
set(maxtestlines 400)
set(sourceglobs *.cpp *.hpp *.h *.c)
# The folders whose sources are counted; build folders and the like are not sources.
set(sourceroots bench common converter fuzz inserter sample tests)

# The rank of a file in the order above, and the tool it belongs to (for the tools alone), by
# where it is in the tree; a rank of -1 for a file in no layer.
function(findlayer relative rankvar toolvar)
  set(tool "")
  if(relative STREQUAL "common/maptable.hpp")
    set(rank 0)
  elseif(relative MATCHES "^common/platform/")
    set(rank 1)
  elseif(relative MATCHES "^common/files/")
    set(rank 2)
  elseif(relative MATCHES "^common/cli/")
    set(rank 3)
  elseif(relative MATCHES "^common/pair/")
    set(rank 4)
  elseif(relative MATCHES "^(converter|inserter)/")
    set(rank 5)
    set(tool ${CMAKE_MATCH_1})
  else()
    set(rank -1)
  endif()
  set(${rankvar} ${rank} PARENT_SCOPE)
  set(${toolvar} "${tool}" PARENT_SCOPE)
endfunction()

# The file of the tree an include names, as the compiler finds it: beside the includer first
# (quoted includes only), then in the folders the libraries give (common/, converter/,
# inserter/). Empty where it is none of the tree's (the system's headers).
function(resolveinclude tree includer quoted name resultvar)
  set(candidates "")
  if(quoted)
    get_filename_component(folder "${tree}/${includer}" DIRECTORY)
    list(APPEND candidates "${folder}/${name}")
  endif()
  list(APPEND candidates "${tree}/common/${name}" "${tree}/converter/${name}" "${tree}/inserter/${name}")
  foreach(candidate IN LISTS candidates)
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      get_filename_component(candidate "${candidate}" REALPATH)
      file(RELATIVE_PATH found "${tree}" "${candidate}")
      set(${resultvar} "${found}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${resultvar} "" PARENT_SCOPE)
endfunction()

# One line for each include of the file that runs against the order.
function(checkincludesof tree relative faultsvar)
  set(faults "")
  findlayer("${relative}" rank tool)
  if(rank EQUAL -1)
    set(${faultsvar} "${relative} is in no layer: it belongs in the folder of its layer" PARENT_SCOPE)
    return()
  endif()
  file(STRINGS "${tree}/${relative}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(name "${CMAKE_MATCH_2}")
    if(CMAKE_MATCH_1 STREQUAL "\"")
      set(quoted TRUE)
    else()
      set(quoted FALSE)
    endif()
    resolveinclude("${tree}" "${relative}" ${quoted} "${name}" included)
    if(included STREQUAL "")
      if(quoted)
        list(APPEND faults "${relative} includes \"${name}\", which is no file of the tree")
      endif()
      continue()
    endif()
    findlayer("${included}" includedrank includedtool)
    if(includedrank EQUAL -1)
      list(APPEND faults "${relative} includes ${included}, which is in no layer")
    elseif(includedrank GREATER rank)
      list(APPEND faults "${relative} includes ${included}, from a layer above its own")
    elseif(NOT tool STREQUAL "" AND NOT includedtool STREQUAL "" AND NOT tool STREQUAL includedtool)
      list(APPEND faults "${relative} includes ${included}, from the other tool")
    endif()
  endforeach()
  set(${faultsvar} "${faults}" PARENT_SCOPE)
endfunction()

function(listsources tree roots resultvar)
  set(found "")
  foreach(root IN LISTS roots)
    set(globs "")
    foreach(glob IN LISTS sourceglobs)
      list(APPEND globs "${tree}/${root}/${glob}")
    endforeach()
    file(GLOB_RECURSE some RELATIVE "${tree}" ${globs})
    list(APPEND found ${some})
  endforeach()
  list(SORT found)
  set(${resultvar} "${found}" PARENT_SCOPE)
endfunction()

function(checkincludes tree faultsvar)
  set(faults "")
  listsources("${tree}" "common;converter;inserter" sources)
  foreach(relative IN LISTS sources)
    checkincludesof("${tree}" "${relative}" more)
    list(APPEND faults ${more})
  endforeach()
  set(${faultsvar} "${faults}" PARENT_SCOPE)
endfunction()

function(checkfolders tree faultsvar)
  set(faults "")
  listsources("${tree}" "${sourceroots}" sources)
  set(folders "")
  foreach(relative IN LISTS sources)
    get_filename_component(folder "${relative}" DIRECTORY)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
      list(APPEND folders "${folder}")
    endif()
    math(EXPR count_${key} "${count_${key}} + 1")
  endforeach()
  foreach(folder IN LISTS folders)
    string(MAKE_C_IDENTIFIER "${folder}" key)
    if(count_${key} GREATER maxsources)
      list(APPEND faults "${folder}/ holds ${count_${key}} sources, more than ${maxsources}")
    endif()
  endforeach()
  foreach(relative IN LISTS sources)
    if(relative MATCHES "^tests/.*_test\\.cpp$")
      # (file(STRINGS) would split lines at their semicolons)
      file(READ "${tree}/${relative}" text)
      string(REGEX MATCHALL "\n" ends "${text}")
      list(LENGTH ends count)
      if(count GREATER maxtestlines)
        list(APPEND faults "${relative} has ${count} lines, more than ${maxtestlines}: split it by behaviour")
      endif()
    endif()
  endforeach()
  set(${faultsvar} "${faults}" PARENT_SCOPE)
endfunction()

# Prints the faults and fails if there are any.
function(report what faults verdict)
  foreach(fault IN LISTS faults)
    message("checklayers: ${fault}")
  endforeach()
  list(LENGTH faults count)
  if(count GREATER 0)
    message(FATAL_ERROR "checklayers: ${what}: ${count} ${verdict}")
  endif()
  message("checklayers: ${what}: in order")
endfunction()

# Writes each PATH=TEXT entry as a file of the tree, TEXT its one line.
function(writefiles tree)
  foreach(entry IN LISTS ARGN)
    string(REGEX REPLACE "=.*" "" path "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" text "${entry}")
    file(WRITE "${tree}/${path}" "${text}\n")
  endforeach()
endfunction()

# A tree in order, then one fault of each kind added to it; each must be found, and nothing else.
function(selftest work)
  file(REMOVE_RECURSE "${work}")
  set(clean
    "common/maptable.hpp=#include <cstdint>"
    "common/platform/platformfile.hpp=#include \"maptable.hpp\""
    "common/platform/posix/platformfile_posix.cpp=#include \"platform/platformfile.hpp\""
    "common/files/filelayer.hpp=#include \"platform/platformfile.hpp\""
    "common/cli/wording.hpp=#include \"files/filelayer.hpp\""
    "common/pair/lock.hpp=#include \"cli/wording.hpp\"\n#include <vector>"
    "common/pair/lock_posix.cpp=#include \"lock.hpp\""
    "converter/convertmapdata.hpp=#include \"pair/lock.hpp\""
    "converter/main.cpp=#include \"convertmapdata.hpp\""
    "inserter/insertmacmapdata.hpp=#include \"maptable.hpp\"")
  set(faulty
    "common/platform/windows/platformfile_windows.cpp=#include \"pair/lock.hpp\""
    "common/files/links.cpp=  #  include <cli/wording.hpp>"
    "common/cli/escape.cpp=#include \"../pair/lock.hpp\""
    "common/pair/commit.cpp=#include \"convertmapdata.hpp\""
    "inserter/main.cpp=#include \"convertmapdata.hpp\""
    "common/files/paths.cpp=#include \"files/pathparts.hpp\""
    "common/stray.cpp=#include \"pair/lock.hpp\"")
  set(expected
    "common/cli/escape.cpp includes common/pair/lock.hpp, from a layer above its own"
    "common/files/links.cpp includes common/cli/wording.hpp, from a layer above its own"
    "common/files/paths.cpp includes \"files/pathparts.hpp\", which is no file of the tree"
    "common/pair/commit.cpp includes converter/convertmapdata.hpp, from a layer above its own"
    "common/platform/windows/platformfile_windows.cpp includes common/pair/lock.hpp, from a layer above its own"
    "common/stray.cpp is in no layer: it belongs in the folder of its layer"
    "inserter/main.cpp includes converter/convertmapdata.hpp, from the other tool")
  writefiles("${work}" ${clean})
  checkincludes("${work}" faults)
  checkfolders("${work}" folderfaults)
  if(NOT faults STREQUAL "" OR NOT folderfaults STREQUAL "")
    message(FATAL_ERROR "checklayers: a tree in order was found faulty: ${faults} ${folderfaults}")
  endif()
  writefiles("${work}" ${faulty})
  checkincludes("${work}" faults)
  if(NOT faults STREQUAL expected)
    string(REPLACE ";" "\n  " faults "${faults}")
    string(REPLACE ";" "\n  " expected "${expected}")
    message(FATAL_ERROR "checklayers: the faulty tree gave\n  ${faults}\nwhere it should give\n  ${expected}")
  endif()
  foreach(number RANGE 1 ${maxsources})
    file(WRITE "${work}/tests/unit/case${number}_test.cpp" "")
  endforeach()
  checkfolders("${work}" folderfaults)
  if(NOT folderfaults STREQUAL "")
    message(FATAL_ERROR "checklayers: a folder of ${maxsources} sources was found too full: ${folderfaults}")
  endif()
  file(WRITE "${work}/tests/unit/onemore.hpp" "")
  checkfolders("${work}" folderfaults)
  math(EXPR over "${maxsources} + 1")
  if(NOT folderfaults STREQUAL "tests/unit/ holds ${over} sources, more than ${maxsources}")
    message(FATAL_ERROR "checklayers: a folder of ${over} sources gave \"${folderfaults}\"")
  endif()
  file(REMOVE "${work}/tests/unit/onemore.hpp")
  string(REPEAT "TEST(A, B) {}\n" ${maxtestlines} full)
  file(WRITE "${work}/tests/unit/case1_test.cpp" "${full}")
  checkfolders("${work}" folderfaults)
  if(NOT folderfaults STREQUAL "")
    message(FATAL_ERROR "checklayers: a test file of ${maxtestlines} lines was found too long: ${folderfaults}")
  endif()
  file(APPEND "${work}/tests/unit/case1_test.cpp" "TEST(A, C) {}\n")
  checkfolders("${work}" folderfaults)
  math(EXPR over "${maxtestlines} + 1")
  if(NOT folderfaults STREQUAL "tests/unit/case1_test.cpp has ${over} lines, more than ${maxtestlines}: split it by behaviour")
    message(FATAL_ERROR "checklayers: a test file of ${over} lines gave \"${folderfaults}\"")
  endif()
  message("checklayers: every fault of the faulty tree was found")
endfunction()

if(NOT DEFINED SOURCE AND NOT CHECK STREQUAL "selftest")
  message(FATAL_ERROR "checklayers: give -DSOURCE=<the source tree>")
endif()
if(DEFINED SOURCE)
  get_filename_component(SOURCE "${SOURCE}" REALPATH)
endif()
if(CHECK STREQUAL "includes")
  checkincludes("${SOURCE}" faults)
  report("includes" "${faults}" "out of order")
elseif(CHECK STREQUAL "folders")
  checkfolders("${SOURCE}" faults)
  report("folders" "${faults}" "too full")
elseif(CHECK STREQUAL "selftest")
  if(NOT DEFINED WORK)
    message(FATAL_ERROR "checklayers: give -DWORK=<a folder it may empty>")
  endif()
  file(MAKE_DIRECTORY "${WORK}")
  get_filename_component(WORK "${WORK}" REALPATH)
  selftest("${WORK}")
else()
  message(FATAL_ERROR "checklayers: give -DCHECK=includes, folders or selftest")
endif()
