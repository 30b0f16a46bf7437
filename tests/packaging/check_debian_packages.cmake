# cmake -DPACKAGES=<glob;...> -DVERSION=<version> [-DLINTIAN=<lintian>]
#       -P check_debian_packages.cmake
# The Debian packages' control fields: name, version, the machine's architecture, maintainer,
# a synopsis with an extended description, and dependencies (the development package and the
# tools on the runtime of the same version, binaries on what dpkg-shlibdeps computed, at least
# the C library). Then lintian, when given, must report no error.
find_program(DPKG dpkg REQUIRED)
find_program(DPKG_DEB dpkg-deb REQUIRED)
execute_process(COMMAND ${DPKG} --print-architecture OUTPUT_VARIABLE arch
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# package name | a dependency it must declare
set(expectations
  "libztdev1|libc6 (>="
  "libztdev-dev|libztdev1 (= ${VERSION})"
  "ztdev-tools|libztdev1 (= ${VERSION})"
  "ztdev-tools|libc6 (>=")

set(files "")
foreach(pattern IN LISTS PACKAGES)
  file(GLOB found ${pattern})
  if(NOT found)
    message(FATAL_ERROR "no package matches ${pattern}")
  endif()
  list(APPEND files ${found})
endforeach()

foreach(expectation IN LISTS expectations)
  string(REPLACE "|" ";" fields "${expectation}")
  list(GET fields 0 name)
  list(GET fields 1 dependency)
  set(file "")
  foreach(candidate IN LISTS files)
    get_filename_component(candidate_name ${candidate} NAME)
    if(candidate_name MATCHES "^${name}_")
      set(file ${candidate})
    endif()
  endforeach()
  if(NOT file)
    message(FATAL_ERROR "no package ${name} among ${files}")
  endif()
  execute_process(COMMAND ${DPKG_DEB} -f ${file} OUTPUT_VARIABLE control
                  COMMAND_ERROR_IS_FATAL ANY)
  foreach(field "Package: ${name}" "Version: ${VERSION}" "Architecture: ${arch}"
                "Maintainer: [^\n]+ <[^>\n]+@[^>\n]+>")
    if(NOT control MATCHES "(^|\n)${field}\n")
      message(FATAL_ERROR "${name}: no field \"${field}\" in:\n${control}")
    endif()
  endforeach()
  if(NOT control MATCHES "\nDescription: [a-z][^\n]+\n [^\n]+")
    message(FATAL_ERROR "${name}: no synopsis with an extended description in:\n${control}")
  endif()
  string(REGEX MATCH "\nDepends: [^\n]*" depends "${control}")
  string(FIND "${depends}" "${dependency}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${name}: does not depend on ${dependency}: ${depends}")
  endif()
  message(STATUS "${name}: control fields ok")
endforeach()

if(LINTIAN)
  execute_process(COMMAND ${LINTIAN} --fail-on error ${files}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE report ERROR_VARIABLE report)
  message("${report}")
  if(failed OR report MATCHES "(^|\n)E: ")
    message(FATAL_ERROR "lintian reports errors")
  endif()
  message(STATUS "lintian: no error")
else()
  message(STATUS "lintian is not installed: not run")
endif()
