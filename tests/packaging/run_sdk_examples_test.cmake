# cmake -DPACKAGES=<zip> -DWORK_DIR=<dir> -DGENERATOR=<gen> -DMAKE_PROGRAM=<prog>
#       -DTOOLCHAIN_FILE=<file> -DEMULATOR=<runner|args> -DMODULE_DIR=<kit, below the prefix>
#       -P run_sdk_examples_test.cmake
# The Windows SDK as a developer gets it: the zip unpacked, its own README, the examples'
# CMake project configured and built from the unpacked folder alone, and both examples run
# against the zip's simulated card kit.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/consumer_prefix.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
consumer_prefix(prefix)

file(READ ${prefix}/README.md readme)
if(NOT readme MATCHES "^# ztdev [0-9.]+ SDK for 64-bit Windows\n")
  message(FATAL_ERROR "README.md of the zip is not the SDK's:\n${readme}")
endif()

set(build ${WORK_DIR}/examples-build)
set(configure_args -S ${prefix}/examples -B ${build} -G ${GENERATOR}
    -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_FIND_ROOT_PATH=${prefix})
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
build_consumer("SDK examples" ${build} "from ${prefix}/lib/cmake/ztdev" ${configure_args})

string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "/" "\\" windows_dir "Z:${prefix}/${MODULE_DIR}")
set(ENV{WINEPATH} "${windows_dir}")
set(ENV{ZTSIM_CARDS} "0,2,1,0,0")
foreach(example ztdev_example_c ztdev_example_cpp)
  run("run ${example}" ${emulator} ${build}/${example}.exe)
  if(NOT output MATCHES "card 1: type 1, position 1.*first byte after fill 0xA5.*done")
    message(FATAL_ERROR "${example} did not do the typical run:\n${output}")
  endif()
endforeach()
