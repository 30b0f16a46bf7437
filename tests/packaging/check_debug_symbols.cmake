# cmake -DPACKAGES=<glob|...> -DWORK_DIR=<dir> -DBINARIES=<file|...> -DFUNCTIONS=<name|...>
#       [-DDEBUG_DIR=<dir>] -P check_debug_symbols.cmake
# The release binaries are stripped, and gdb finds their debug information all the same: the
# packages are unpacked (consumer_prefix.cmake) and, for each binary (below the prefix) and
# the function of the same place in FUNCTIONS, `info line` must name a source line. DEBUG_DIR
# (below the unpacked root) is gdb's debug-file-directory, where the -dbgsym packages put
# their files by build id; without it gdb follows the binary's debug link.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/consumer_prefix.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
consumer_prefix(prefix)
find_program(GDB gdb REQUIRED)
find_program(OBJDUMP NAMES objdump REQUIRED)

set(gdb_args -batch -nx)
if(DEBUG_DIR)
  # Set before gdb reads the binary (-iex).
  list(APPEND gdb_args -iex "set debug-file-directory ${WORK_DIR}/unpacked/${DEBUG_DIR}")
else()
  # A directory that does not exist: only the debug link beside the binary counts.
  list(APPEND gdb_args -iex "set debug-file-directory ${WORK_DIR}/none")
endif()
string(REPLACE "|" ";" binaries "${BINARIES}")
string(REPLACE "|" ";" functions "${FUNCTIONS}")
foreach(binary function IN ZIP_LISTS binaries functions)
  set(file ${prefix}/${binary})
  run("sections of ${binary}" ${OBJDUMP} -h ${file})
  if(output MATCHES "\\.debug_info")
    message(FATAL_ERROR "${binary} is not stripped:\n${output}")
  endif()
  run("gdb ${binary}" ${GDB} ${gdb_args} -ex "info line ${function}" ${file})
  if(NOT output MATCHES "Line [0-9]+ of \"[^\"]+\"")
    message(FATAL_ERROR "gdb finds no debug information for ${function} in ${binary}:\n"
            "${output}")
  endif()
  string(REGEX MATCH "Line [0-9]+ of \"[^\"]+\"" line "${output}")
  message(STATUS "${binary}: ${function}: ${line}")
endforeach()
