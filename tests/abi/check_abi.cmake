# cmake -DUPDATE_ABI=<scripts/update-abi> -DABIDIFF=<abidiff> -DBUILD_DIR=<build tree>
#       -DEXPECTED=<tests/abi/libztdev.so.1.abi> -DACTUAL=<scratch .abi> -P check_abi.cmake
# Describes the built libztdev.so.1 the way the kept description was made and compares the
# two with abidiff, harmless changes included: any reported change of the binary interface
# fails (an export added, removed or changed, a type, a field's type, name or offset, the
# soname), while moving code between source files does not.
execute_process(COMMAND ${UPDATE_ABI} ${BUILD_DIR} ${ACTUAL} COMMAND_ERROR_IS_FATAL ANY
                OUTPUT_QUIET)
execute_process(COMMAND ${ABIDIFF} --harmless ${EXPECTED} ${ACTUAL}
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
string(STRIP "${report}" report)
if(NOT status EQUAL 0 OR report)
  message(FATAL_ERROR "the binary interface of libztdev.so.1 differs from ${EXPECTED} "
          "(abidiff status ${status}):\n${report}\n"
          "If the change is meant, refresh the description: ./scripts/update-abi")
endif()
message(STATUS "binary interface as described in ${EXPECTED}")
