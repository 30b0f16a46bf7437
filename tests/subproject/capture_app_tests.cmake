# The consumers' own tests of capture_app: against the simulated card kit, its folder put on
# the program's module search (the folder of the kit's core module), and with no driver
# modules.
enable_testing()
set(kit $<TARGET_FILE_DIR:ztsim_core>)
add_test(NAME capture_app_on_kit COMMAND capture_app kit)
if(CMAKE_CROSSCOMPILING)  # a Windows program under Wine
  set_tests_properties(capture_app_on_kit PROPERTIES ENVIRONMENT "WINEPATH=Z:${kit}")
elseif(WIN32)
  set_tests_properties(capture_app_on_kit PROPERTIES
    ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${kit}")
else()
  set_tests_properties(capture_app_on_kit PROPERTIES
    ENVIRONMENT_MODIFICATION "LD_LIBRARY_PATH=path_list_prepend:${kit}")
endif()
add_test(NAME capture_app_without_modules COMMAND capture_app none)
