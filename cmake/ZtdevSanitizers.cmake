# In the sanitizer build (ZTDEV_SANITIZE), some tests load the sanitized library into a host
# program that this project does not build, python3 above all. The sanitizer runtimes must come
# first in such a process: ztdev_preload_sanitizers(test...) preloads them for those tests.
# Leak reports are off there, since the host's own allocations are not ours to judge; the
# project's own programs check for leaks.
option(ZTDEV_SANITIZE "The build is instrumented with AddressSanitizer and UBSan" OFF)

function(ztdev_preload_sanitizers)
  if(NOT ZTDEV_SANITIZE)
    return()
  endif()
  set(runtimes "")
  foreach(runtime libasan.so libubsan.so)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND runtimes ${path})
  endforeach()
  list(JOIN runtimes ":" preload)
  foreach(test ${ARGN})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
      "LD_PRELOAD=${preload}" "ASAN_OPTIONS=detect_leaks=0")
  endforeach()
endfunction()
