# The project version, set once in project(VERSION ...), reaches the code through one generated
# header, ztdev_version.h, that ztdev.h includes. It is written into the build tree's include
# directory, which every target of the project sees, and is installed beside ztdev.h.
set(ZTDEV_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/include/ztdev_version.h.in
               ${ZTDEV_GENERATED_INCLUDE_DIR}/ztdev_version.h @ONLY)
include_directories(${ZTDEV_GENERATED_INCLUDE_DIR})
