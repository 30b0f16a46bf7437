# GoogleTest for both builds and one way to declare a test program.
#
# Linux: Debian's libgtest-dev. Windows: compiled here from Debian's /usr/src/googletest with
# the mingw toolchain and linked statically, so the test programs need no DLL but ztdev.dll.
if(CMAKE_CROSSCOMPILING)
  set(ZTDEV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ZTDEV_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(GTest REQUIRED)
endif()

# ztdev_add_test(NAME SOURCES src... [LIBRARIES lib...] [ENVIRONMENT var=value...])
# One GoogleTest program, registered with CTest as one test (under Wine for the Windows build,
# through CMAKE_CROSSCOMPILING_EMULATOR).
function(ztdev_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest_main ztdev_warnings ztdev_static_runtime
                                        ${ARG_LIBRARIES})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(ARG_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()
