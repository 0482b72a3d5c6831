# cmake -DROOMS=FILE -DROOT=DIR [-DPLANT=FILE=HEADER] -P room_includes.cmake
#
# Fails when a file of host/ includes a header of a room that its own room does not reach
# through DEPENDS (an arrow up the order), when a room depends on one that comes after it, or
# when the README gives another order. FILE is what the build wrote of its rooms
# (doorhost_room); a test file (NAME_test.cpp, or a room's NAME_test_support.cpp and .h) may
# include testing/ as well. PLANT adds an include to a file,
# to show the check catches one.
cmake_minimum_required(VERSION 3.25)
include(${ROOMS})

set(faults "")
set(defined "")
foreach(room IN LISTS ROOM_ORDER)
  set(reach ${ROOM_${room}_DEPENDS})
  foreach(dep IN LISTS ROOM_${room}_DEPENDS)
    if(NOT dep IN_LIST defined)
      string(APPEND faults "room ${room} depends on ${dep}, which is not a room before it\n")
    endif()
    list(APPEND reach ${REACH_${dep}})
  endforeach()
  list(REMOVE_DUPLICATES reach)
  set(REACH_${room} ${reach})
  list(APPEND defined ${room})
endforeach()

file(GLOB folders RELATIVE ${ROOT}/host LIST_DIRECTORIES true ${ROOT}/host/*)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${ROOT}/host/${folder} AND NOT folder IN_LIST ROOM_ORDER)
    string(APPEND faults "host/${folder}/ is no room of the build\n")
  endif()
endforeach()

if(PLANT)
  string(REPLACE "=" ";" plant "${PLANT}")
  list(GET plant 0 planted_file)
  list(GET plant 1 planted_header)
endif()

# main.cpp, at host/'s root, stands above every room.
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/host/*.cpp ${ROOT}/host/*.h)
foreach(source IN LISTS sources)
  file(STRINGS ${ROOT}/${source} lines REGEX "^#include \"host/")
  if(PLANT AND source STREQUAL planted_file)
    list(APPEND lines "#include \"${planted_header}\"")
  endif()
  if(source MATCHES "^host/([^/]+)/")
    set(room ${CMAKE_MATCH_1})
    set(allowed ${room} ${REACH_${room}})
    if(source MATCHES "_test\\.cpp$|_test_support\\.(cpp|h)$")
      list(APPEND allowed testing)
    endif()
  else()
    set(room host)
    set(allowed ${ROOM_ORDER})
  endif()
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^#include \"(host/([^/\"]+)/[^\"]+)\"")
      string(APPEND faults "${source}: ${line}: not a header of a room\n")
      continue()
    endif()
    if(NOT CMAKE_MATCH_2 IN_LIST allowed)
      string(APPEND faults "${source} includes ${CMAKE_MATCH_1}, of a room ${room} does not reach\n")
    endif()
  endforeach()
endforeach()

# testing/ stands beside the order, for the tests of every room.
set(order ${ROOM_ORDER})
list(REMOVE_ITEM order testing)
list(JOIN order " < " order)
file(READ ${ROOT}/README.md readme)
string(FIND "${readme}" "${order}" at)
if(at EQUAL -1)
  string(APPEND faults "README.md does not give the rooms' order: ${order}\n")
endif()

if(faults)
  # NOTICE writes the lines as they are; FATAL_ERROR would wrap them.
  message(NOTICE "${faults}")
  message(FATAL_ERROR "the rooms' order does not hold")
endif()
list(LENGTH sources count)
message(STATUS "${count} files of host/ include only their rooms and the rooms below them")
