# What `cmake --install` puts in place, in components:
#   runtime      the shared library (Linux: libztdev.so.1.0.0 and its soname link libztdev.so.1;
#                Windows: bin/ztdev.dll);
#   development  the headers (ztdev.h, the C++ ztdev.hpp), the link-time library (libztdev.so
#                link, or the import libraries lib/libztdev.dll.a for mingw and lib/ztdev.lib
#                for MSVC-ABI applications), the CMake package and, on Linux, ztdev.pc;
#   tools        ztdevinfo.
# Other parts of the project add components of their own (the simulated card kit: sim), and
# cmake/ZtdevPackaging.cmake adds the documents and packs the components.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZTDEV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ztdev)

install(TARGETS ztdev EXPORT ztdevTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# ztdev_install_debug_file(target component): on Windows a stripped install (the zip, or
# `cmake --install --strip`) keeps the target's debug information in <file>.debug beside it,
# made from the build's unstripped binary, and the stripped binary names that file in its
# debug link (.gnu_debuglink), where gdb looks. mingw-w64 GCC writes DWARF, so no PDB.
function(ztdev_install_debug_file target component)
  if(NOT WIN32 OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \"$<TARGET_FILE:${target}>\"
                              \"${installed}.debug\" COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" \"--add-gnu-debuglink=${installed}.debug\"
                              \"${installed}\" COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT ${component})
endfunction()
ztdev_install_debug_file(ztdev runtime)

install(FILES ${PROJECT_SOURCE_DIR}/include/ztdev.h ${PROJECT_SOURCE_DIR}/include/ztdev.hpp
              ${ZTDEV_GENERATED_INCLUDE_DIR}/ztdev_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(ZTDEV_MSVC_IMPORT_LIBRARY)
  install(FILES ${ZTDEV_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT development)
endif()

# The command-line tool, when the build has it, and on Linux its manual page (compressed
# without a time stamp, as Debian wants it).
if(TARGET ztdevinfo)
  install(TARGETS ztdevinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  ztdev_install_debug_file(ztdevinfo tools)
  if(NOT WIN32)
    set(ZTDEV_MAN_PAGE ${PROJECT_BINARY_DIR}/man/ztdevinfo.1)
    configure_file(${PROJECT_SOURCE_DIR}/docs/ztdevinfo.1.in ${ZTDEV_MAN_PAGE} @ONLY)
    find_program(ZTDEV_GZIP gzip REQUIRED)
    execute_process(COMMAND ${ZTDEV_GZIP} -9nkf ${ZTDEV_MAN_PAGE} COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${ZTDEV_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endif()

# find_package(ztdev CONFIG): imported target ztdev::ztdev; any 1.x satisfies a request for 1.y
# with y <= x. The version file also refuses a build of another pointer size.
install(EXPORT ztdevTargets NAMESPACE ztdev:: DESTINATION ${ZTDEV_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ztdevConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ztdevConfig.cmake INSTALL_DESTINATION ${ZTDEV_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ztdevConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ztdevConfig.cmake ${PROJECT_BINARY_DIR}/ztdevConfigVersion.cmake
  DESTINATION ${ZTDEV_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: the file locates the prefix from its own place, so the tree can be installed
# under any --prefix or moved. Installed into the system prefix /usr (the Debian packages) it
# names /usr itself instead, so that pkg-config recognises the system directories and leaves
# them out of the flags.
if(NOT WIN32)
  set(ZTDEV_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  foreach(kind LIB INCLUDE)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}DIR}")
      set(ZTDEV_PC_${kind}DIR "${CMAKE_INSTALL_${kind}DIR}")
    else()
      set(ZTDEV_PC_${kind}DIR "\${prefix}/${CMAKE_INSTALL_${kind}DIR}")
    endif()
  endforeach()
  file(RELATIVE_PATH ZTDEV_PC_TO_PREFIX /prefix/${ZTDEV_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" ZTDEV_PC_TO_PREFIX "${ZTDEV_PC_TO_PREFIX}")
  set(ZTDEV_PC_PREFIX "\${pcfiledir}/${ZTDEV_PC_TO_PREFIX}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ztdev.pc.in ${PROJECT_BINARY_DIR}/ztdev.pc @ONLY)
  set(ZTDEV_PC_PREFIX /usr)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ztdev.pc.in ${PROJECT_BINARY_DIR}/system/ztdev.pc
                 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/ztdev.pc DESTINATION ${ZTDEV_PC_DIR} COMPONENT development)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      file(COPY_FILE \"${PROJECT_BINARY_DIR}/system/ztdev.pc\"
           \"\$ENV{DESTDIR}/usr/${ZTDEV_PC_DIR}/ztdev.pc\")
    endif()" COMPONENT development)
endif()
