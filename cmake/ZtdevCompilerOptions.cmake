# Warnings and platform link options shared by every target of the project.
add_library(ztdev_warnings INTERFACE)
target_compile_options(ztdev_warnings INTERFACE
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion>
  $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-Wall -Wextra -Wpedantic>)

# Windows binaries carry their C and C++ runtime inside: they load on a machine that has no
# mingw runtime DLLs, and under Wine without any search-path set-up.
add_library(ztdev_static_runtime INTERFACE)
# GCC's and Clang's GNU-style drivers take these options; an MSVC-style toolchain does not.
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$" AND NOT CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
  set(ZTDEV_GNU_STYLE_LINKER ON)
else()
  set(ZTDEV_GNU_STYLE_LINKER OFF)
endif()
if(WIN32 AND ZTDEV_GNU_STYLE_LINKER)
  target_link_options(ztdev_static_runtime INTERFACE -static -static-libgcc -static-libstdc++)
endif()
