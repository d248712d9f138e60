# Checks that every folder of src/ includes only its own headers and those
# of the folders it uses, so that the layers stay acyclic:
#   cmake -DSOURCE_DIR=<the tree that holds src/> -P check_layers.cmake
# Each rule is a folder and the folders it may use; a file belongs to the
# longest folder that holds it, and a used folder may be a part of another
# (the netCDF module uses output/netcdf, not the rest of output). A folder
# not named here fails the check: a new folder gets its place first, here
# and in doc/ARCHITECTURE.md.
cmake_minimum_required(VERSION 3.20)

set(rules
  "base:"
  "pipeline:base"
  "textio:base"
  "record:base"
  "columns:base record"
  "output:base textio record columns"
  "output/netcdf/module:base output/netcdf pipeline"
  "run:base textio record columns output pipeline"
  ".:run")

set(folders "")
foreach(rule IN LISTS rules)
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(LENGTH parts n)
  set(uses "")
  if(n GREATER 1)
    list(GET parts 1 uses)
    separate_arguments(uses)
  endif()
  list(APPEND folders "${folder}")
  set("uses_${folder}" "${uses}")
endforeach()

# The folder of rules that holds path (a path below src/), or "" for none.
function(folder_of path out)
  get_filename_component(dir "${path}" DIRECTORY)
  if(dir STREQUAL "")
    set(dir ".")
  endif()
  set(best "")
  set(best_length -1)
  foreach(folder IN LISTS folders)
    string(LENGTH "${folder}" length)
    string(FIND "${dir}/" "${folder}/" at)
    if(at EQUAL 0 AND length GREATER best_length)
      set(best "${folder}")
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

if(NOT IS_DIRECTORY "${SOURCE_DIR}/src")
  message(FATAL_ERROR "no src/ in SOURCE_DIR (${SOURCE_DIR})")
endif()
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src" "${SOURCE_DIR}/src/*.h"
     "${SOURCE_DIR}/src/*.cc" "${SOURCE_DIR}/src/*.cpp")
list(SORT sources)
set(faults 0)
foreach(source IN LISTS sources)
  folder_of("${source}" own)
  if(own STREQUAL "")
    message("src/${source}: its folder has no place in the layers (tests/layering/check_layers.cmake)")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" lines)
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    folder_of("${header}" used)
    set(allowed FALSE)
    if(used STREQUAL own)
      set(allowed TRUE)
    else()
      foreach(use IN LISTS "uses_${own}")
        folder_of("${use}/x" use_folder)
        string(FIND "${header}" "${use}/" at)
        if(used STREQUAL use_folder AND at EQUAL 0)
          set(allowed TRUE)
        endif()
      endforeach()
    endif()
    if(NOT allowed)
      if(used STREQUAL "")
        set(used "a folder of no layer")
      endif()
      message("src/${source}:${number}: ${own} includes ${header} (${used}), which it does not use")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()
list(LENGTH sources checked)
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} place(s) against the layers in ${checked} files")
endif()
message("${checked} files of src/ include only the folders they use")
