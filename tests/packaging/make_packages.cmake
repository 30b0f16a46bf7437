# cmake -DCPACK=<cpack> -DCONFIG=<CPackConfig.cmake> -DOUTPUT=<dir> -P make_packages.cmake
# Makes the release packages into a fresh OUTPUT, so that no package of an earlier run is
# tested in place of one this run failed to make.
file(REMOVE_RECURSE ${OUTPUT})
execute_process(COMMAND ${CPACK} --config ${CONFIG} -B ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
