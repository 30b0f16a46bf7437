# cmake -P run_subproject_test.cmake with:
#   CONSUMER_SOURCE  the consumer project (tests/subproject/add_subdirectory or fetch_content)
#   ZTDEV_SOURCE     the ztdev checkout it takes into its build
#   ZTDEV_BUILD_DIR  where ztdev's build lands in the consumer's tree, relative to it
#                    (ztdev for add_subdirectory, _deps/ztdev-build for FetchContent)
#   LIBRARY_DIR      where the consumer's build must put ztdev's library, relative to the tree
#   WORK_DIR         scratch directory; the consumer is built in WORK_DIR/build
#   GENERATOR, MAKE_PROGRAM, BUILD_TYPE, C_COMPILER, CXX_COMPILER   as the project's build
#   TOOLCHAIN_FILE   (Windows) the cross toolchain
#   EMULATOR         (Windows) the project build's runner of Windows programs (wine-run.sh and
#                    its Wine prefix), its arguments separated by "|"; the consumer's tests
#                    share that prefix
# Configures the consumer on a machine without GoogleTest, Doxygen, Python or npm (their
# packages disabled, their programs hidden from PATH), builds its `all`, checks what of
# ztdev was built and that none of ztdev's settings reached the consumer, and runs the
# consumer's own tests: its program against the simulated kit and without driver modules.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../packaging/consumer_prefix.cmake)  # run()

# What ztdev builds as a subproject: the library (its logic is an object library linked into
# it) and the simulated kit's modules. The version header is written when configuring.
set(expected_targets capture_app ztdev ztdev_logic ztsim_core ztsim_service
    ztsim_driver_ZT1A ztsim_driver_ZT2A ztsim_driver_ZT2B ztsim_driver_MQ505 ztsim_driver_MQ5Box)

set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# PATH without the programs a bare build machine lacks: every other program stays reachable.
run("hide programs" sh ${CMAKE_CURRENT_LIST_DIR}/path_without.sh ${WORK_DIR}/path
    "doxygen*" "python*" "pip*" "pydoc*" "pytest*" "py.test*" "npm" "npx" "node" "nodejs")
set(full_path "$ENV{PATH}")
set(ENV{PATH} ${WORK_DIR}/path)

set(configure_args -S ${CONSUMER_SOURCE} -B ${build} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DZTDEV_SOURCE_DIR=${ZTDEV_SOURCE}
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
foreach(package GTest Doxygen Python Python3 benchmark)
  list(APPEND configure_args -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(TOOLCHAIN_FILE)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
  # The consumer's tests run in the project build's Wine prefix (set up here if no test has
  # yet), which its toolchain file would otherwise make afresh in the consumer's build.
  string(REPLACE "|" ";" emulator "${EMULATOR}")
  list(GET emulator 1 wine_prefix)
  run("set up Wine" ${emulator} cmd /c exit 0)
  file(MAKE_DIRECTORY ${build})
  file(CREATE_LINK ${wine_prefix} ${build}/wineprefix SYMBOLIC)
else()
  list(APPEND configure_args -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
run("configure the consumer" ${CMAKE_COMMAND} ${configure_args})
run("build the consumer" ${CMAKE_COMMAND} --build ${build} --parallel 3)
set(ENV{PATH} "${full_path}")

# ztdev looked for no program or package: no cache entry names a file or folder but CMake's
# own, FetchContent's and the consumer's.
file(STRINGS ${build}/CMakeCache.txt found REGEX "^[A-Za-z0-9_.-]+:(FILE)?PATH=")
list(FILTER found EXCLUDE REGEX "^(CMAKE_|FETCHCONTENT_|ZTDEV_SOURCE_DIR:)")
if(found)
  message(FATAL_ERROR "configuring the consumer looked for programs or packages:\n${found}")
endif()

# What was built, from the build log: the targets that compiled anything, and every other file
# written. ztdev writes nothing into the consumer's own folders but its library, and only where
# the consumer puts its libraries.
file(STRINGS ${build}/.ninja_log log REGEX "^[0-9]")
set(built_targets "")
foreach(line IN LISTS log)
  string(REGEX REPLACE "^[^\t]*\t[^\t]*\t[^\t]*\t([^\t]*)\t.*" "\\1" output "${line}")
  if(output MATCHES "(^|/)CMakeFiles/([^/]+)\\.dir/")
    list(APPEND built_targets ${CMAKE_MATCH_2})
  elseif(output MATCHES "^${ZTDEV_BUILD_DIR}/sim/")
    # the kit's modules in their folder
  elseif(output MATCHES "^${ZTDEV_BUILD_DIR}/src/libztdev\\.dll\\.a$")
    # the import library, in ztdev's folder since the consumer sets no folder for archives
  elseif(output MATCHES "(^|/)(lib)?ztdev\\.(so[.0-9]*|dll|dll\\.a)$")
    get_filename_component(dir "${output}" DIRECTORY)
    if(NOT dir STREQUAL "${LIBRARY_DIR}")
      message(FATAL_ERROR "ztdev's library was written to ${output}, not to ${LIBRARY_DIR}/")
    endif()
  elseif(NOT output MATCHES "^(out/)?capture_app(\\.exe)?$")
    message(FATAL_ERROR "the consumer's build wrote ${output}, which the consumer did not ask for")
  endif()
endforeach()
list(REMOVE_DUPLICATES built_targets)
list(SORT built_targets)
list(SORT expected_targets)
if(NOT built_targets STREQUAL expected_targets)
  message(FATAL_ERROR "built targets: ${built_targets}\nexpected: ${expected_targets}")
endif()
message(STATUS "built: ${built_targets}")

# ztdev's warnings and definitions stay on its own targets: the consumer's program is compiled
# with ztdev's include directories and nothing else of ztdev's, while ztdev's own sources get
# its warnings.
file(READ ${build}/compile_commands.json commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(checked_own OFF)
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  string(JSON command GET "${commands}" ${index} command)
  if(file MATCHES "consumer_app\\.c$")
    if(command MATCHES " -W|-std=|-fvisibility|ZTDEV_" OR NOT command MATCHES "/include")
      message(FATAL_ERROR "the consumer's program is compiled with ztdev's settings:\n${command}")
    endif()
  elseif(file MATCHES "exported_functions\\.cpp$")
    if(NOT command MATCHES " -Wall ")
      message(FATAL_ERROR "ztdev's own sources are compiled without its warnings:\n${command}")
    endif()
    set(checked_own ON)
  endif()
endforeach()
if(NOT checked_own)
  message(FATAL_ERROR "no compile command for ztdev's sources in ${build}/compile_commands.json")
endif()

# Nothing of ztdev's is installed unless the consumer asks for it.
run("install the consumer" ${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/prefix)
file(GLOB_RECURSE installed ${WORK_DIR}/prefix/*)
if(installed)
  message(FATAL_ERROR "installing the consumer installed ztdev's files:\n${installed}")
endif()

# The consumer's tests: the program against the kit and without modules.
run("the consumer's tests" ${CMAKE_CTEST_COMMAND} --test-dir ${build} --output-on-failure)
message("${output}")
foreach(test capture_app_on_kit capture_app_without_modules)
  if(NOT output MATCHES "${test} [.]+ +Passed")
    message(FATAL_ERROR "the consumer's test ${test} did not pass")
  endif()
endforeach()
