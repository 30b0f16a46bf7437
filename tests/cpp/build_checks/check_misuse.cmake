# Compiles misuse.cpp once per case: case 0 must compile; every other case must fail, with the
# reason its compiler gives for it (a deleted lookup, or a discarded [[nodiscard]] result).
#   cmake -DCOMPILER=... -DSOURCE=... -DINCLUDES="dir;dir" -DFLAGS="..." -P check_misuse.cmake
set(cases
  "0|"
  "1|deleted"
  "2|deleted"
  "3|nodiscard"
  "4|nodiscard"
  "5|nodiscard"
  "6|nodiscard")
set(include_flags)
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags -I${dir})
endforeach()
separate_arguments(extra UNIX_COMMAND "${FLAGS}")
set(failures 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 case)
  list(LENGTH entry fields)
  set(reason "")
  if(fields GREATER 1)
    list(GET entry 1 reason)
  endif()
  execute_process(
    COMMAND ${COMPILER} -std=c++17 -fsyntax-only -Werror=unused-result -Werror=unused-value
            ${extra} ${include_flags} -DZTDEV_MISUSE=${case} ${SOURCE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(reason STREQUAL "")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "case ${case}: the correct use does not compile:\n${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(result EQUAL 0)
    message(SEND_ERROR "case ${case}: compiles, but must not (expected: ${reason})")
    math(EXPR failures "${failures} + 1")
  elseif(NOT output MATCHES "${reason}")
    message(SEND_ERROR "case ${case}: fails, but not for '${reason}':\n${output}")
    math(EXPR failures "${failures} + 1")
  else()
    message(STATUS "case ${case}: refused (${reason})")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} misuse case(s) wrong")
endif()
