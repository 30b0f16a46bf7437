# cmake -DFORMAT=pe|elf -DBINARY=<library> -DHEADER=<ztdev.h> [-DOBJDUMP=..] [-DNM=.. -DREADELF=..]
#       -P check_exports.cmake
#
# The shipped library exports exactly the functions that ztdev.h declares, under their plain
# names. pe: every imported DLL is a Windows system DLL, so ztdev.dll loads on a machine without
# any compiler runtime. elf: the soname is libztdev.so.<major>, and the only dependency is the
# C library (-DALLOW_ANY_NEEDED=ON skips that, for the sanitizer build).

function(fail message)
  message(FATAL_ERROR "${BINARY}: ${message}")
endfunction()

function(run out_var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE error
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("${ARGN} failed (${result}): ${error}")
  endif()
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# The header's functions: every name declared after the export macro.
file(READ ${HEADER} header)
string(REGEX MATCHALL "ZTDEV_API[^;(]*[ *](ZTDev[A-Za-z]+)\\(" declarations "${header}")
set(expected "")
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE ".*[ *](ZTDev[A-Za-z]+)\\($" "\\1" name "${declaration}")
  list(APPEND expected ${name})
endforeach()
list(SORT expected)
if(NOT expected)
  fail("no function declarations found in ${HEADER}")
endif()

set(exported "")
if(FORMAT STREQUAL "pe")
  run(dump ${OBJDUMP} -p ${BINARY})
  # Export names: the lines "[ n] Name" of the name pointer table.
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(\t\\[[ 0-9]+\\][^\n]*\n)*" table
         "${dump}")
  string(REGEX MATCHALL "\\[[ 0-9]+\\] [^\n]+" rows "${table}")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\[[ 0-9]+\\] (.+)$" "\\1" name "${row}")
    list(APPEND exported ${name})
  endforeach()

  # Imports: only the system's own DLLs.
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: " "" dll "${import}")
    string(TOLOWER "${dll}" dll_lower)
    if(NOT dll_lower MATCHES "^(kernel32|msvcrt|user32)\\.dll$|^api-ms-win-.*\\.dll$")
      fail("imports ${dll}, which is not a Windows system DLL")
    endif()
  endforeach()
  if(NOT imports)
    fail("no import table found")
  endif()
elseif(FORMAT STREQUAL "elf")
  run(symbols ${NM} -D --defined-only ${BINARY})
  string(REPLACE "\n" ";" lines "${symbols}")
  foreach(line IN LISTS lines)
    # "address type name[@@version]"; the version definition itself is an absolute symbol (A).
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) ([^@ ]+)")
      if(NOT CMAKE_MATCH_1 STREQUAL "A")
        list(APPEND exported ${CMAKE_MATCH_2})
      endif()
    endif()
  endforeach()

  run(dynamic ${READELF} -d ${BINARY})
  if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libztdev\\.so\\.1\\]")
    fail("soname is not libztdev.so.1")
  endif()
  # Dependencies: the C library alone, so that the runtime package needs nothing else (the
  # sanitizer build adds its runtimes and is not checked).
  if(NOT ALLOW_ANY_NEEDED)
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]+\\]" needed "${dynamic}")
    foreach(entry IN LISTS needed)
      string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" library "${entry}")
      if(NOT library MATCHES "^libc\\.so\\.6$")
        fail("depends on ${library}; the library needs only libc.so.6")
      endif()
    endforeach()
  endif()
else()
  fail("FORMAT must be pe or elf, not '${FORMAT}'")
endif()

list(SORT exported)
if(NOT exported STREQUAL expected)
  fail("exports\n  ${exported}\nbut ztdev.h declares\n  ${expected}")
endif()
list(LENGTH exported count)
message(STATUS "${BINARY}: exactly the ${count} functions of ztdev.h are exported")
