# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads flavour). Test
# programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZTDEV_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZTDEV_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZTDEV_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZTDEV_MINGW_PREFIX}-windres)

# Appended, so that roots given with -DCMAKE_FIND_ROOT_PATH=... (for example a prefix where
# ztdev.dll is installed, for find_package) are searched too.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZTDEV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every test program runs through this wrapper, in a Wine prefix private to the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${CMAKE_BINARY_DIR}/wineprefix")
