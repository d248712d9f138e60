# The layer check on a small tree of its own: each include against the
# layers is told with its file and line, the allowed ones are not, and the
# check fails.
#   cmake -DCHECK=check_layers.cmake -DWORK_DIR=<a folder it may remove> -P check_layers_test.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${WORK_DIR}")
function(source path)
  list(JOIN ARGN "\n" text)
  file(WRITE "${WORK_DIR}/src/${path}" "${text}\n")
endfunction()
source(main.cpp "#include \"run/run.h\"")
source(record/shot.h "#include <vector>" "#include \"base/fatal.h\"" "#include \"run/run.h\"")
source(output/text/sink.cc
  "#include \"output/netcdf/netcdf_table.h\"" "#include \"columns/columns.h\""
  "  #  include \"run/settings.h\"" "#include \"output/netcdf/module/writer.h\"")
source(output/netcdf/module/writer.cc
  "#include \"output/netcdf/module/writer.h\"" "#include \"output/netcdf/netcdf_table.h\""
  "#include \"output/registry.h\"")
source(run/run.cc "#include \"output/registry.h\"" "#include \"newfolder/ring.h\"")
source(newfolder/ring.h "#include \"base/check.h\"")

execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${WORK_DIR} -P "${CHECK}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK_DIR}")
set(report "${out}${err}")
set(faults 0)
if(status EQUAL 0)
  message("the check passed a tree with includes against the layers")
  math(EXPR faults "${faults} + 1")
endif()
set(expected
  "src/record/shot.h:3: record includes run/run.h (run), which it does not use"
  "src/output/text/sink.cc:3: output includes run/settings.h (run), which it does not use"
  "src/output/text/sink.cc:4: output includes output/netcdf/module/writer.h (output/netcdf/module), which it does not use"
  "src/output/netcdf/module/writer.cc:3: output/netcdf/module includes output/registry.h (output), which it does not use"
  "src/run/run.cc:2: run includes newfolder/ring.h (a folder of no layer), which it does not use"
  "src/newfolder/ring.h: its folder has no place in the layers"
  "6 place(s) against the layers in 6 files")
foreach(line IN LISTS expected)
  string(FIND "${report}" "${line}" at)
  if(at EQUAL -1)
    message("not reported: ${line}")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()
# Only those: an allowed include is never reported.
string(REGEX MATCHALL "src/[^\n]*: [^\n]*" told "${report}")
list(LENGTH told told_count)
if(NOT told_count EQUAL 6)
  message("${told_count} lines about includes, not 6")
  math(EXPR faults "${faults} + 1")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "the layer check's report:\n${report}")
endif()
