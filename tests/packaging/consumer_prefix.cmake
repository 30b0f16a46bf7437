# Shared by the consumer tests (cmake -P scripts): run(), consumer_prefix() and
# build_consumer().

# run(<step> <command>...): runs a command; on failure shows its output and stops. The output
# is left in `output`.
function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(failed)
    message(FATAL_ERROR "${step} failed (${failed}):\n${out}")
  endif()
  message(STATUS "${step}: ok")
  set(output "${out}" PARENT_SCOPE)
endfunction()

# consumer_prefix(<var>): makes the tree that an application builds against and sets <var> to
# its prefix. Without PACKAGES: BUILD_DIR installed into WORK_DIR/prefix. With PACKAGES (glob
# patterns separated by "|", each matching exactly one file): the release packages unpacked
# into WORK_DIR/unpacked as a user would, without installing anything into the machine: an
# archive (.zip, .tar.gz) holds one top folder, which is the prefix; Debian packages are
# (.deb, and the -dbgsym .ddeb) extracted with dpkg-deb -x into the same root, whose usr/ is
# the prefix.
function(consumer_prefix out)
  if(NOT PACKAGES)
    set(prefix ${WORK_DIR}/prefix)
    run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
    set(${out} ${prefix} PARENT_SCOPE)
    return()
  endif()
  set(root ${WORK_DIR}/unpacked)
  file(MAKE_DIRECTORY ${root})
  string(REPLACE "|" ";" patterns "${PACKAGES}")
  foreach(pattern IN LISTS patterns)
    file(GLOB package ${pattern})
    list(LENGTH package found)
    if(NOT found EQUAL 1)
      message(FATAL_ERROR "expected one package matching ${pattern}, found: ${package}")
    endif()
    get_filename_component(name ${package} NAME)
    if(name MATCHES "\\.d?deb$")
      find_program(DPKG_DEB dpkg-deb REQUIRED)
      run("unpack ${name}" ${DPKG_DEB} -x ${package} ${root})
      set(prefix ${root}/usr)
    else()
      run("unpack ${name}" ${CMAKE_COMMAND} -E chdir ${root} ${CMAKE_COMMAND} -E tar xf ${package})
      string(REGEX REPLACE "\\.(zip|tar\\.gz)$" "" top ${name})
      set(prefix ${root}/${top})
    endif()
    if(NOT IS_DIRECTORY ${prefix})
      message(FATAL_ERROR "${name} did not give ${prefix}")
    endif()
  endforeach()
  set(${out} ${prefix} PARENT_SCOPE)
endfunction()

# build_consumer(<what> <build dir> <marker> <configure args>...): configures a consumer
# project, checks that its configure output holds <marker> (how it reports where it found
# ztdev), and builds it.
function(build_consumer what build_dir marker)
  run("configure the ${what}" ${CMAKE_COMMAND} ${ARGN})
  string(FIND "${output}" "${marker}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the ${what} did not report \"${marker}\":\n${output}")
  endif()
  run("build the ${what}" ${CMAKE_COMMAND} --build ${build_dir})
endfunction()
