# The HTML reference of the public headers (Doxygen): the `docs` target, part of the default
# build when Doxygen is installed, writes build/<preset>/docs/html; any Doxygen warning (an
# undocumented declaration among them) fails it. The packages carry the HTML.
set(ZTDEV_DOC_HEADERS
  ${PROJECT_SOURCE_DIR}/include/ztdev.h
  ${PROJECT_SOURCE_DIR}/include/ztdev.hpp
  ${ZTDEV_GENERATED_INCLUDE_DIR}/ztdev_version.h)

set(ZTDEV_DOCS_OUTPUT_DIR ${PROJECT_BINARY_DIR}/docs)
set(ZTDEV_DOCS_HTML_DIR ${ZTDEV_DOCS_OUTPUT_DIR}/html)
find_program(ZTDEV_DOXYGEN doxygen)
if(NOT ZTDEV_DOXYGEN)
  message(WARNING "doxygen not found: no HTML reference (Debian: apt-get install doxygen)")
  return()
endif()

list(JOIN ZTDEV_DOC_HEADERS " " ZTDEV_DOXYGEN_INPUT)
set(ZTDEV_DOXYGEN_STRIP "${PROJECT_SOURCE_DIR}/include ${ZTDEV_GENERATED_INCLUDE_DIR}")
configure_file(${PROJECT_SOURCE_DIR}/docs/Doxyfile.in ${ZTDEV_DOCS_OUTPUT_DIR}/Doxyfile @ONLY)
add_custom_command(OUTPUT ${ZTDEV_DOCS_HTML_DIR}/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZTDEV_DOCS_HTML_DIR}
  COMMAND ${ZTDEV_DOXYGEN} ${ZTDEV_DOCS_OUTPUT_DIR}/Doxyfile
  DEPENDS ${ZTDEV_DOC_HEADERS} ${ZTDEV_DOCS_OUTPUT_DIR}/Doxyfile
  COMMENT "Doxygen: the HTML reference"
  VERBATIM)
add_custom_target(docs ALL DEPENDS ${ZTDEV_DOCS_HTML_DIR}/index.html)
