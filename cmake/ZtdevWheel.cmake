# The Python package as a wheel of this build's platform, carrying this build's library:
# build/<preset>/python/ztdev-<version>-py3-none-linux_x86_64.whl (libztdev.so.1) or
# ...-win_amd64.whl (ztdev.dll). Written by python/build_wheel.py with the standard library
# alone (no network, no setuptools); needs a Python 3 on the build machine.
find_program(ZTDEV_WHEEL_PYTHON NAMES python3 python DOC "Python 3 that writes the wheel"
             NO_CMAKE_FIND_ROOT_PATH)
if(NOT ZTDEV_WHEEL_PYTHON)
  message(STATUS "No Python 3: the ztdev wheel is not built")
  return()
endif()

if(WIN32)
  set(ZTDEV_WHEEL_PLATFORM win_amd64)
  set(ZTDEV_WHEEL_LIBRARY_NAME ztdev.dll)
else()
  set(ZTDEV_WHEEL_PLATFORM linux_x86_64)
  set(ZTDEV_WHEEL_LIBRARY_NAME libztdev.so.${PROJECT_VERSION_MAJOR})
endif()
set(ZTDEV_WHEEL_DIR ${PROJECT_BINARY_DIR}/python)
set(ZTDEV_WHEEL
    ${ZTDEV_WHEEL_DIR}/ztdev-${PROJECT_VERSION}-py3-none-${ZTDEV_WHEEL_PLATFORM}.whl)

file(GLOB ztdev_wheel_sources CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/python/src/ztdev/*.py ${PROJECT_SOURCE_DIR}/python/src/ztdev/py.typed)
add_custom_command(OUTPUT ${ZTDEV_WHEEL}
  COMMAND ${ZTDEV_WHEEL_PYTHON} ${PROJECT_SOURCE_DIR}/python/build_wheel.py
          --library $<TARGET_FILE:ztdev> --library-name ${ZTDEV_WHEEL_LIBRARY_NAME}
          --platform ${ZTDEV_WHEEL_PLATFORM} --version ${PROJECT_VERSION}
          --output ${ZTDEV_WHEEL_DIR}
  DEPENDS ztdev ${ztdev_wheel_sources} ${PROJECT_SOURCE_DIR}/python/build_wheel.py
  COMMENT "Writing ${ZTDEV_WHEEL}"
  VERBATIM)
add_custom_target(ztdev_wheel ALL DEPENDS ${ZTDEV_WHEEL})
