# The floors of src/ as libraries whose code sees only what is below it.
#
# A library's include root is a folder of links under build/floors/<target>/: to the headers
# of its own folder and to those its floors below export. Nothing else is on its include
# path, so `#include "shell/menus.h"` in a lower floor names no file and the build stops.
# A folder entry links that folder's own headers, not its subfolders' (the framework does
# not show its backends); a header entry links one header; an absolute path is an include
# directory of the build (generated headers).
#
# Properties of each floor library:
#   TOVRA_EXPORTS  what a library standing on it sees of its own folder
#   TOVRA_VISIBLE  its exports and those of every floor it stands on
#   TOVRA_FLOORS   itself and every floor it stands on

# Makes root a folder of links to the src/-relative entries; returns the absolute ones in out.
function(tovra_include_root root out)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  set(dirs ${root})
  foreach(entry ${ARGN})
    if(IS_ABSOLUTE ${entry})
      list(APPEND dirs ${entry})
      continue()
    endif()
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${entry})
      file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/${entry}/*.h)
    elseif(EXISTS ${CMAKE_SOURCE_DIR}/src/${entry})
      set(headers ${entry})
    else()
      message(FATAL_ERROR "include root ${root}: no src/${entry}")
    endif()
    foreach(h ${headers})
      get_filename_component(dir ${root}/${h} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${h} ${root}/${h} SYMBOLIC)
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${out} ${dirs} PARENT_SCOPE)
endfunction()

# What the floors in ARGN show to one standing on them.
function(tovra_visible_of out)
  set(entries)
  foreach(lib ${ARGN})
    get_target_property(v ${lib} TOVRA_VISIBLE)
    if(NOT v)
      message(FATAL_ERROR "${lib} is not a floor library")
    endif()
    list(APPEND entries ${v})
  endforeach()
  list(REMOVE_DUPLICATES entries)
  set(${out} ${entries} PARENT_SCOPE)
endfunction()

# Links target (an executable, a test) to the floors in ARGN and all below them, and gives it
# an include root that sees them.
function(tovra_sees target)
  tovra_visible_of(entries ${ARGN})
  tovra_include_root(${CMAKE_BINARY_DIR}/floors/${target} dirs ${entries})
  target_include_directories(${target} PRIVATE ${dirs})
  set(floors)
  foreach(lib ${ARGN})
    get_target_property(f ${lib} TOVRA_FLOORS)
    list(APPEND floors ${f})
  endforeach()
  list(REMOVE_DUPLICATES floors)
  target_link_libraries(${target} PRIVATE ${floors})
endfunction()

# tovra_floor(<target> DIR <folder of src/> [EXCLUDE files] [BELOW floor targets]
#             [OWN entries] [EXPORTS entries] [SEES entries] [LINK libs] [PRIVATE_LINK libs])
# OWN: what it sees of its own folder (default: the folder); EXPORTS: what it shows (default:
# OWN); SEES: more entries for itself and those standing on it. LINK: third-party libraries
# that its headers use (those standing on it get their include paths); PRIVATE_LINK: only
# its sources use them.
function(tovra_floor name)
  cmake_parse_arguments(A "" "DIR" "EXCLUDE;BELOW;OWN;EXPORTS;SEES;LINK;PRIVATE_LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${A_DIR}/*.cpp)
  foreach(x ${A_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/src/${A_DIR}/${x})
  endforeach()
  add_library(${name} STATIC ${srcs})
  target_compile_options(${name} PRIVATE ${TOVRA_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LINK} PRIVATE ${A_BELOW} ${A_PRIVATE_LINK})
  if(NOT A_OWN)
    set(A_OWN ${A_DIR})
  endif()
  if(NOT A_EXPORTS)
    set(A_EXPORTS ${A_OWN})
  endif()
  set(below)
  if(A_BELOW)
    tovra_visible_of(below ${A_BELOW})
  endif()
  tovra_include_root(${CMAKE_BINARY_DIR}/floors/${name} dirs ${A_OWN} ${A_SEES} ${below})
  target_include_directories(${name} PRIVATE ${dirs})
  set(visible ${A_EXPORTS} ${A_SEES} ${below})
  list(REMOVE_DUPLICATES visible)
  set(floors ${name})
  foreach(lib ${A_BELOW})
    get_target_property(f ${lib} TOVRA_FLOORS)
    list(APPEND floors ${f})
  endforeach()
  list(REMOVE_DUPLICATES floors)
  set_target_properties(${name} PROPERTIES
    TOVRA_EXPORTS "${A_EXPORTS}" TOVRA_VISIBLE "${visible}" TOVRA_FLOORS "${floors}")
endfunction()
