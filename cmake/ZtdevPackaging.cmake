# Release packages, made with `cmake --build --preset <linux|windows> --target package` into
# build/<preset>/packages. Everything is packed by install component, so whatever a component
# installs lands in the packages that carry it.
#   Windows: ztdev-<version>-win64.zip, the SDK: every component (the kit under bin/ztdev-sim,
#            the debug files beside the binaries) and `docs`: the SDK's own README.md, LICENSE,
#            CHANGELOG.md, the HTML reference in doc/html and the examples with their CMake
#            project in examples/.
#   Linux:   ztdev-<version>-Linux.tar.gz with every component, its own README.md, LICENSE
#            and CHANGELOG.md at its top (`archive-docs`) and the HTML reference (`reference`); and
#            Debian packages split the Debian way: libztdev1 (runtime), libztdev-dev
#            (development), ztdev-tools (tools and the simulated card kit), each with its
#            copyright and changelog in /usr/share/doc/<package> (`debian-<component>`, only
#            in the Debian packages), and a -dbgsym package of each binary package.
# Both archives also carry the Python wheel of their platform in python/ (`python`).
# Components that a plain `cmake --install` leaves out are EXCLUDE_FROM_ALL; which generator
# packs which components is set in cmake/ZtdevCPackOptions.cmake.in.
set(ZTDEV_PACKAGE_COMPONENTS runtime development tools sim)
set(ZTDEV_DEBIAN_MAINTAINER "ztdev developers <ztdev@example.org>")

if(WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.md.in
                 ${PROJECT_BINARY_DIR}/sdk/README.md @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/sdk/README.md ${PROJECT_SOURCE_DIR}/LICENSE
                ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION . COMPONENT docs)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/windows/examples/CMakeLists.txt
    DESTINATION examples COMPONENT docs)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/c/typical_run.c DESTINATION examples/c
    COMPONENT docs)
  install(FILES ${PROJECT_SOURCE_DIR}/examples/cpp/typical_run.cpp DESTINATION examples/cpp
    COMPONENT docs)
  if(TARGET docs)
    install(DIRECTORY ${ZTDEV_DOCS_HTML_DIR}/ DESTINATION doc/html COMPONENT docs)
  endif()
  list(APPEND ZTDEV_PACKAGE_COMPONENTS docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ztdev-${PROJECT_VERSION}-win64)
  set(ZTDEV_ARCHIVE_COMPONENTS ${ZTDEV_PACKAGE_COMPONENTS})
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME ztdev-${PROJECT_VERSION}-Linux)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/README.md.in
                 ${PROJECT_BINARY_DIR}/archive/README.md @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/archive/README.md ${PROJECT_SOURCE_DIR}/LICENSE
                ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION . COMPONENT archive-docs EXCLUDE_FROM_ALL)
  set(ZTDEV_ARCHIVE_COMPONENTS ${ZTDEV_PACKAGE_COMPONENTS} archive-docs)
  if(TARGET docs)
    install(DIRECTORY ${ZTDEV_DOCS_HTML_DIR}/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/html
      COMPONENT reference)
    list(APPEND ZTDEV_ARCHIVE_COMPONENTS reference)
  endif()
  set(ZTDEV_DEBIAN_COMPONENTS ${ZTDEV_PACKAGE_COMPONENTS})

  # The documents every Debian package carries: the license as a machine-readable copyright
  # file, and a changelog in Debian's format, compressed without a time stamp.
  set(doc_dir ${PROJECT_BINARY_DIR}/debian-doc)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) [^\n]+" copyright_line "${license}")
  string(REGEX REPLACE "^Copyright \\(c\\) " "" copyright_holder "${copyright_line}")
  string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" license_terms "${license}")
  string(REGEX REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
  string(REGEX REPLACE "\n$" "" license_terms "${license_terms}")
  string(REGEX REPLACE "\n" "\n " license_terms "${license_terms}")
  file(WRITE ${doc_dir}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ztdev\n"
    "Upstream-Contact: ${ZTDEV_DEBIAN_MAINTAINER}\n\n"
    "Files: *\n"
    "Copyright: ${copyright_holder}\n"
    "License: Expat\n"
    " ${license_terms}\n")
  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${doc_dir}/changelog
    "ztdev (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}. The changes are listed in the project's CHANGELOG.md.\n\n"
    " -- ${ZTDEV_DEBIAN_MAINTAINER}  ${changelog_date}\n")
  find_program(ZTDEV_GZIP gzip REQUIRED)
  execute_process(COMMAND ${ZTDEV_GZIP} -9nf ${doc_dir}/changelog COMMAND_ERROR_IS_FATAL ANY)

  set(deb_version ${PROJECT_VERSION})
  # component/group, Debian package name, section, dependencies beyond the computed ones
  set(deb_packages
    "runtime|libztdev1|libs|"
    "development|libztdev-dev|libdevel|libztdev1 (= ${deb_version})"
    "tools|ztdev-tools|utils|libztdev1 (= ${deb_version})")
  foreach(entry IN LISTS deb_packages)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 group)
    list(GET fields 1 name)
    list(GET fields 2 section)
    list(GET fields 3 depends)
    string(TOUPPER ${group} GROUP)
    set(CPACK_DEBIAN_${GROUP}_PACKAGE_NAME ${name})
    set(CPACK_DEBIAN_${GROUP}_PACKAGE_SECTION ${section})
    if(depends)
      set(CPACK_DEBIAN_${GROUP}_PACKAGE_DEPENDS "${depends}")
    endif()
    install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.gz
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name} COMPONENT debian-${group}
      EXCLUDE_FROM_ALL)
    set(CPACK_COMPONENT_DEBIAN-${GROUP}_GROUP ${group})
    list(APPEND ZTDEV_DEBIAN_COMPONENTS debian-${group})
    # Debug information in <name>-dbgsym, under /usr/lib/debug/.build-id where gdb looks.
    set(CPACK_DEBIAN_${GROUP}_DEBUGINFO_PACKAGE ON)
  endforeach()


  # The first line is the synopsis; CPack indents the rest and marks empty lines.
  set(about "ztdev is the library that capture applications load to work with the ZT
family of video-capture cards: it opens each card type's driver module,
counts the cards, maps card indexes to types, finds driver functions and
forwards device-memory requests to the memory service module.
")
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "access library for the ZT video-capture cards
${about}
This package holds the shared library.")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
      "access library for the ZT video-capture cards - development files
${about}
This package holds the C header, the link-time library, the CMake package
(find_package(ztdev)) and the pkg-config file.")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION "diagnostic tool and simulated cards for the ZT card library
${about}
This package holds ztdevinfo, which shows the card types, counts, card
indexes and static-memory description that the library sees, and the
simulated card kit: driver modules and a memory service under the real file
names, for running applications without cards.")
  # Each package's own synopsis, not one shared summary line before it.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")

  # The runtime registers its library with a dpkg trigger for ldconfig; no package needs a
  # maintainer script (CPack would otherwise write ones that call ldconfig).
  set(control_dir ${PROJECT_BINARY_DIR}/debian-control)
  file(WRITE ${control_dir}/triggers "activate-noawait ldconfig\n")
  # The runtime's shlibs entry, written here rather than generated: the generator would also
  # look at the kit's modules, which are loaded by file name and never linked, and warn that
  # they have no versioned soname.
  file(WRITE ${control_dir}/shlibs
    "libztdev ${PROJECT_VERSION_MAJOR} libztdev1 (>= ${deb_version})\n")
  foreach(script postinst postrm)
    file(WRITE ${control_dir}/${script} "#!/bin/sh\nset -e\n")
    file(CHMOD ${control_dir}/${script} FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
      ${control_dir}/triggers ${control_dir}/shlibs ${control_dir}/postinst ${control_dir}/postrm)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${control_dir}/postinst ${control_dir}/postrm)

  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENT_RUNTIME_GROUP runtime)
  set(CPACK_COMPONENT_DEVELOPMENT_GROUP development)
  set(CPACK_COMPONENT_TOOLS_GROUP tools)
  set(CPACK_COMPONENT_SIM_GROUP tools)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${deb_version})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZTDEV_DEBIAN_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies from the binaries (dpkg-shlibdeps); the runtime declares its shared library.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

# Release binaries without their debug information (the Debian generator strips them itself
# into the -dbgsym packages: cmake/ZtdevCPackOptions.cmake.in).
set(CPACK_STRIP_FILES ON)
if(TARGET ztdev_wheel)
  install(FILES ${ZTDEV_WHEEL} DESTINATION python COMPONENT python EXCLUDE_FROM_ALL)
  list(APPEND ZTDEV_ARCHIVE_COMPONENTS python)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/ZtdevCPackOptions.cmake.in
               ${PROJECT_BINARY_DIR}/ZtdevCPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/ZtdevCPackOptions.cmake)
set(CPACK_PACKAGE_NAME ztdev)
set(CPACK_PACKAGE_VENDOR "ztdev developers")
set(CPACK_PACKAGE_CONTACT "${ZTDEV_DEBIAN_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL ${ZTDEV_ARCHIVE_COMPONENTS})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
