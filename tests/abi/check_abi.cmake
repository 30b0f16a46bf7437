# cmake -DUPDATE_ABI=<scripts/update-abi> -DABIDIFF=<abidiff> -DBUILD_DIR=<build tree>
#       -DEXPECTED=<tests/abi/libztdev.so.1.abi> -DACTUAL=<scratch .abi> -P check_abi.cmake
# Describes the built libztdev.so.1 the way the kept description was made and requires the two
# to be identical: any change of the binary interface fails, also one that abidiff counts as
# harmless (a field's signedness, a renamed field), with abidiff's report of it.
execute_process(COMMAND ${UPDATE_ABI} ${BUILD_DIR} ${ACTUAL} COMMAND_ERROR_IS_FATAL ANY
                OUTPUT_QUIET)
file(READ ${EXPECTED} expected)
file(READ ${ACTUAL} actual)
if(NOT expected STREQUAL actual)
  execute_process(COMMAND ${ABIDIFF} --harmless ${EXPECTED} ${ACTUAL}
                  OUTPUT_VARIABLE report ERROR_VARIABLE report)
  execute_process(COMMAND diff -u ${EXPECTED} ${ACTUAL} OUTPUT_VARIABLE lines)
  message(FATAL_ERROR "the binary interface of libztdev.so.1 differs from ${EXPECTED}:\n"
          "${report}\n${lines}\n"
          "If the change is meant, refresh the description: ./scripts/update-abi")
endif()
message(STATUS "binary interface as described in ${EXPECTED}")
