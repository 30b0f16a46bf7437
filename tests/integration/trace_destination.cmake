# The trace destination checks: a probe that loads the library at run time, driven by a
# script that always runs as a Linux program (for the Windows build it runs the probe through
# the emulator itself, so that a failing probe fails the test).
add_executable(ztdev_trace_destination_probe trace_destination_probe.cpp)
target_link_libraries(ztdev_trace_destination_probe PRIVATE ztdev_warnings ztdev_static_runtime
                                                            ${CMAKE_DL_LIBS})
add_dependencies(ztdev_trace_destination_probe ztdev)
ztdev_fixture_set_dir(complete complete_dir)
ztdev_fixture_set_dir(sparse sparse_dir)
if(WIN32)
  set(destination_flags --windows -- ${CMAKE_CROSSCOMPILING_EMULATOR})
else()
  set(destination_flags --library-dir ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
endif()
# The interpreter by its path, not as an imported program: the emulator must not wrap it.
add_test(NAME ztdev_trace_destination_tests
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_trace_destination.py
          --probe $<TARGET_FILE:ztdev_trace_destination_probe> --library $<TARGET_FILE:ztdev>
          --kit ${complete_dir} --sparse ${sparse_dir} ${destination_flags})
set_tests_properties(ztdev_trace_destination_tests PROPERTIES LABELS "integration;no-memcheck"
  ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
