# cmake -DEMULATOR=wrapper|args... -DWINDOWS_PROGRAM=exe -P check_wine_wrapper.cmake
# The emulator wrapper passes a Windows program's exit status through and refuses Linux
# programs, which Wine would report as successes whatever they did.
string(REPLACE "|" ";" emulator "${EMULATOR}")

function(run_through_wrapper)
  execute_process(COMMAND ${emulator} ${ARGN}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(status ${status} PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

run_through_wrapper(${WINDOWS_PROGRAM} 3)
if(NOT status EQUAL 3)
  message(FATAL_ERROR "a Windows program that exits 3 gave ${status} through the wrapper: ${err}")
endif()
run_through_wrapper(${WINDOWS_PROGRAM} 0)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "a Windows program that exits 0 gave ${status} through the wrapper: ${err}")
endif()

find_program(FALSE_PROGRAM false REQUIRED)
find_program(TRUE_PROGRAM true REQUIRED)
foreach(linux_program ${FALSE_PROGRAM} ${TRUE_PROGRAM} ${CMAKE_CURRENT_LIST_FILE})
  run_through_wrapper(${linux_program})
  if(status EQUAL 0 OR NOT err MATCHES "not a Windows program")
    message(FATAL_ERROR "the wrapper ran the Linux file ${linux_program} (status ${status}); "
                        "it must refuse it: ${err}")
  endif()
endforeach()
