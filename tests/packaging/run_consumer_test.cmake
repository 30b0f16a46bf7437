# cmake -P run_consumer_test.cmake with:
#   BUILD_DIR        the project's build tree, installed from
#   PACKAGES         optional: release packages to unpack instead of installing, as glob
#                    patterns separated by "|" (see consumer_prefix.cmake)
#   EXPECTED_FILES   optional: more files the tree must hold, below the prefix, separated by "|"
#   UNEXPECTED_FILES optional: files the tree must not hold, below the prefix, separated by "|"
#   WORK_DIR         scratch directory for the tree (installed or unpacked) and WORK_DIR/build
#   CONSUMER_SOURCE  tests/consumer
#   GENERATOR, MAKE_PROGRAM, BUILD_TYPE   as the project's build
#   TOOLCHAIN_FILE   (Windows) the cross toolchain
#   EMULATOR         (Windows) runner of Windows programs, its arguments separated by "|"
#   EXPECTED_VERSION the project version
#   LIBDIR, BINDIR, INCLUDEDIR   install directories below the prefix
#   MODULE_DIR       optional: directory of driver modules (the simulated card kit) for the
#                    application; relative to the installed prefix unless absolute. Without
#                    it the application runs with no modules: 0 cards, -6 on open.
# Installs the build into a fresh prefix (or unpacks the packages there), checks its layout,
# configures the consumer project against that prefix only, builds it and runs its programs.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/consumer_prefix.cmake)

set(consumer_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(expect_file path)
  if(NOT EXISTS ${prefix}/${path} OR IS_DIRECTORY ${prefix}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

function(expect_link path target)
  if(NOT IS_SYMLINK ${prefix}/${path})
    message(FATAL_ERROR "not a symbolic link: ${path}")
  endif()
  file(READ_SYMLINK ${prefix}/${path} points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${path} points to ${points_to}, expected ${target}")
  endif()
endfunction()

consumer_prefix(prefix)

# The installed layout.
string(REGEX MATCH "^[0-9]+" major "${EXPECTED_VERSION}")
string(REPLACE "|" ";" expected_files "${EXPECTED_FILES}")
foreach(file IN LISTS expected_files)
  expect_file(${file})
endforeach()
string(REPLACE "|" ";" unexpected_files "${UNEXPECTED_FILES}")
foreach(file IN LISTS unexpected_files)
  if(EXISTS ${prefix}/${file})
    message(FATAL_ERROR "installed, but should not be: ${file}")
  endif()
endforeach()
foreach(file ztdev.h ztdev.hpp ztdev_version.h)
  expect_file(${INCLUDEDIR}/${file})
endforeach()
foreach(file ztdevConfig.cmake ztdevConfigVersion.cmake ztdevTargets.cmake)
  expect_file(${LIBDIR}/cmake/ztdev/${file})
endforeach()
if(TOOLCHAIN_FILE)
  expect_file(${BINDIR}/ztdev.dll)
  expect_file(${LIBDIR}/libztdev.dll.a)
  expect_file(${LIBDIR}/ztdev.lib)
else()
  expect_file(${LIBDIR}/libztdev.so.${EXPECTED_VERSION})
  expect_link(${LIBDIR}/libztdev.so.${major} libztdev.so.${EXPECTED_VERSION})
  expect_link(${LIBDIR}/libztdev.so libztdev.so.${major})
  expect_file(${LIBDIR}/pkgconfig/ztdev.pc)
endif()

# A package's README is its own: the source tree's commands are not in a package.
if(PACKAGES AND EXISTS ${prefix}/README.md)
  file(READ ${prefix}/README.md readme)
  if(readme MATCHES "scripts/quickstart" OR NOT readme MATCHES "^# ztdev [0-9.]+ ")
    message(FATAL_ERROR "README.md of the package is not the package's own:\n${readme}")
  endif()
endif()

# The manual page, as `man ztdevinfo` finds it in the tree's man directory.
if(EXISTS ${prefix}/share/man/man1/ztdevinfo.1.gz)
  find_program(MAN man REQUIRED)
  set(ENV{MANWIDTH} 80)
  run("man ztdevinfo" ${MAN} -M ${prefix}/share/man ztdevinfo)
  if(NOT output MATCHES "ztdevinfo - show the ZT video")
    message(FATAL_ERROR "man ztdevinfo shows no ztdevinfo(1):\n${output}")
  endif()
endif()

# Configure against the installed tree only: pkg-config sees nothing but its ztdev.pc, and a
# cross build takes the prefix as one more root for find_package.
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
# The Debian packages' ztdev.pc names /usr, whose directories pkg-config leaves out: only
# -lztdev remains. Unpacked here rather than installed, the tree stands in for the system
# directories through the compiler's own search variables.
if(NOT TOOLCHAIN_FILE)
  file(STRINGS ${prefix}/${LIBDIR}/pkgconfig/ztdev.pc pc_prefix REGEX "^prefix=")
  if(PACKAGES MATCHES "\\.deb" AND NOT pc_prefix STREQUAL "prefix=/usr")
    message(FATAL_ERROR "the Debian packages' ztdev.pc does not name /usr: ${pc_prefix}")
  endif()
  if(pc_prefix STREQUAL "prefix=/usr")
    find_program(PKG_CONFIG pkg-config REQUIRED)
    run("pkg-config of the system ztdev.pc" ${PKG_CONFIG} --cflags --libs ztdev)
    string(STRIP "${output}" flags)
    if(NOT flags STREQUAL "-lztdev")
      message(FATAL_ERROR "pkg-config --cflags --libs ztdev gives \"${flags}\", not -lztdev")
    endif()
    set(ENV{CPATH} ${prefix}/${INCLUDEDIR})
    set(ENV{LIBRARY_PATH} ${prefix}/${LIBDIR})
    set(system_library_dir ${prefix}/${LIBDIR})
  endif()
endif()
set(configure_args -S ${CONSUMER_SOURCE} -B ${consumer_build} -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_PREFIX_PATH=${prefix}
    -DZTDEV_EXPECTED_VERSION=${EXPECTED_VERSION})
if(MAKE_PROGRAM)
  list(APPEND configure_args -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
# The application is built with this build's compiler flags, so that a sanitized library is
# loaded into a sanitized program.
if(C_FLAGS)
  list(APPEND configure_args "-DCMAKE_C_FLAGS=${C_FLAGS}")
endif()
if(CXX_FLAGS)
  list(APPEND configure_args "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
endif()
if(EXE_LINKER_FLAGS)
  list(APPEND configure_args "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS}")
endif()
if(TOOLCHAIN_FILE)
  list(APPEND configure_args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}
       -DCMAKE_FIND_ROOT_PATH=${prefix})
endif()
# Found in the prefix; on Windows with mingw's import library.
set(marker "from ${prefix}/")
if(TOOLCHAIN_FILE)
  set(marker "ztdev import library: ${prefix}/${LIBDIR}/libztdev.dll.a")
endif()
build_consumer(consumer ${consumer_build} "${marker}" ${configure_args})

# Run the programs, with the driver modules on the platform's search path if there are any.
set(mode none)
if(MODULE_DIR)
  set(mode kit)
  if(NOT IS_ABSOLUTE "${MODULE_DIR}")
    set(MODULE_DIR ${prefix}/${MODULE_DIR})
  endif()
endif()
if(TOOLCHAIN_FILE)
  string(REPLACE "|" ";" emulator "${EMULATOR}")
  if(MODULE_DIR)
    string(REPLACE "/" "\\" windows_dir "Z:${MODULE_DIR}")
    set(ENV{WINEPATH} "${windows_dir}")
  endif()
  foreach(app ztdev_consumer_cmake ztdev_consumer_cpp)
    run("run ${app} (${mode})" ${emulator} ${consumer_build}/${app}.exe ${mode})
    message("${output}")
  endforeach()
else()
  # The CMake-built program finds the library through its run path; the pkg-config one, like
  # any program linked with -L, through LD_LIBRARY_PATH. A library in the (stand-in) system
  # directory gets no run path: the loader finds it there.
  set(ld_path ${system_library_dir} ${MODULE_DIR})
  if(ld_path)
    list(JOIN ld_path ":" ld_path)
    set(ENV{LD_LIBRARY_PATH} ${ld_path})
  else()
    unset(ENV{LD_LIBRARY_PATH})
  endif()
  foreach(app ztdev_consumer_cmake ztdev_consumer_cpp)
    run("run ${app} (${mode})" ${consumer_build}/${app} ${mode})
    message("${output}")
  endforeach()
  if(MODULE_DIR)
    set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR}:${MODULE_DIR})
  else()
    set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
  endif()
  run("run ztdev_consumer_pkgconfig (${mode})" ${consumer_build}/ztdev_consumer_pkgconfig ${mode})
  message("${output}")

  # Both programs were linked against the soname.
  find_program(READELF readelf)
  if(READELF)
    foreach(app ztdev_consumer_cmake ztdev_consumer_pkgconfig)
      run("read ${app}" ${READELF} -d ${consumer_build}/${app})
      if(NOT output MATCHES "NEEDED[^\n]*\\[libztdev\\.so\\.${major}\\]")
        message(FATAL_ERROR "${app} does not need libztdev.so.${major}:\n${output}")
      endif()
    endforeach()
  endif()
endif()
