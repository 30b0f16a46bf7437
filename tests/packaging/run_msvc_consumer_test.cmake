# cmake -P run_msvc_consumer_test.cmake with:
#   BUILD_DIR        the Windows build tree, installed from
#   PACKAGES         optional: the zip to unpack instead of installing (consumer_prefix.cmake)
#   WORK_DIR         scratch directory for the tree (installed or unpacked) and WORK_DIR/build
#   CONSUMER_SOURCE  tests/msvc_consumer
#   GENERATOR, MAKE_PROGRAM   as the project's build
#   EMULATOR         runner of Windows programs, its arguments separated by "|"
#   MODULE_DIR       the simulated card kit, relative to the installed prefix
#   CARDS            the card counts to simulate (ZTSIM_CARDS)
# Installs the build (or unpacks the zip), configures tests/msvc_consumer with clang-cl and
# lld-link against that tree alone, builds its programs and runs each under Wine against the kit.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/consumer_prefix.cmake)

set(consumer_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
consumer_prefix(prefix)

set(configure_args -S ${CONSUMER_SOURCE} -B ${consumer_build} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_TOOLCHAIN_FILE=${CONSUMER_SOURCE}/toolchain-clang-cl.cmake
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_ROOT_PATH=${prefix}
    -DZTDEV_EXPECTED_CARDS=${CARDS})
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
build_consumer("MSVC-ABI consumer" ${consumer_build} "ztdev import library: ${prefix}/"
               ${configure_args})

string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "/" "\\" windows_dir "Z:${prefix}/${MODULE_DIR}")
set(ENV{WINEPATH} "${windows_dir}")
set(ENV{ZTSIM_CARDS} "${CARDS}")
file(GLOB programs ${consumer_build}/msvc_consumer_*.exe)
list(LENGTH programs count)
if(count EQUAL 0)
  message(FATAL_ERROR "no programs were built in ${consumer_build}")
endif()
foreach(program IN LISTS programs)
  get_filename_component(name ${program} NAME)
  run("run ${name}" ${emulator} ${program})
  if(NOT output MATCHES "msvc consumer: all checks passed")
    message(FATAL_ERROR "${name} did not pass:\n${output}")
  endif()
endforeach()
