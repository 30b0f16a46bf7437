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

# The cross build from Linux with the README's own settings (-D... of its mingw-w64 command).
string(REGEX MATCH "\n    cmake -S [^\n]*/examples -B ([^\n]*\\\\\n)*[^\n]*" cross_command "${readme}")
string(REGEX MATCHALL "-D[A-Z_]+=[^ \\\\\n]+" cross_settings "${cross_command}")
if(NOT cross_settings MATCHES "CMAKE_SYSTEM_NAME=Windows")
  message(FATAL_ERROR "README.md of the zip gives no mingw-w64 build command:\n${cross_command}")
endif()
set(build ${WORK_DIR}/examples-build)
set(configure_args -S ${prefix}/examples -B ${build} -G ${GENERATOR} ${cross_settings})
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
build_consumer("SDK examples" ${build} "from ${prefix}/lib/cmake/ztdev" ${configure_args})
if(NOT EXISTS ${build}/ztdev.dll.debug)
  message(FATAL_ERROR "the examples' project does not copy ztdev.dll.debug beside ztdev.dll")
endif()

# Configured for Linux, the SDK refuses at find_package and names the package to use.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${prefix}/examples -B ${WORK_DIR}/native-build
                        -G ${GENERATOR}
                RESULT_VARIABLE native_result OUTPUT_VARIABLE native_output
                ERROR_VARIABLE native_output)
if(native_result EQUAL 0 OR NOT native_output MATCHES "SDK for 64-bit[ \n]+Windows"
   OR NOT native_output MATCHES "Linux package")
  message(FATAL_ERROR "a Linux configure of the SDK's examples is not refused with the "
                      "package to use (${native_result}):\n${native_output}")
endif()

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
