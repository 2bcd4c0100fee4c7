# Installs the build into a fresh prefix, runs the installed programs on a dump, and builds the
# packages: what a user gets without the source tree.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/run")
set(prefix "${WORK_DIR}/prefix")

function(check_run what)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK_DIR}/run"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what}: status ${status}\n${out}${err}")
  endif()
  set(last_err "${err}" PARENT_SCOPE)
endfunction()

check_run("install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(file bin/tolvex bin/tolvex-mkdump bin/tolvex-import bin/tolvex-map bin/tolvex-merge
             bin/tolvex-tracks bin/tolvex-view share/man/man1/tolvex.1 share/man/man1/tolvex-mkdump.1
             share/man/man1/tolvex-import.1 share/man/man1/tolvex-map.1
             share/man/man1/tolvex-merge.1 share/man/man1/tolvex-tracks.1
             share/man/man1/tolvex-view.1)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

check_run("installed mkdump" "${prefix}/bin/tolvex-mkdump" --seed 5 disc)
check_run("installed tolvex" "${prefix}/bin/tolvex" disc disc.cdg disc.sub)
if(NOT last_err MATCHES "^parsing \\[45150\\.\\.45603\\), total 453 sectors\n----\nOK!\n----\nAll packs:\n")
  message(FATAL_ERROR "unexpected report:\n${last_err}")
endif()
file(SIZE "${WORK_DIR}/run/disc.cdg" cdg_size)
if(NOT cdg_size EQUAL 43488)
  message(FATAL_ERROR "disc.cdg is ${cdg_size} bytes, not 453 sectors of 96")
endif()

check_run("installed tolvex-import" "${prefix}/bin/tolvex-import" --help)
check_run("installed tolvex-map" "${prefix}/bin/tolvex-map" disc disc.svg)
check_run("installed tolvex-mkdump reads" "${prefix}/bin/tolvex-mkdump" --reads 2 --symbol-errors 0.01 reads)
check_run("installed tolvex-merge" "${prefix}/bin/tolvex-merge" reads-1 reads-2 merged)
check_run("installed tolvex-tracks" "${prefix}/bin/tolvex-tracks" disc songs)

find_program(MAN man)
if(MAN)
  check_run("man" "${MAN}" -l "${prefix}/share/man/man1/tolvex.1")
endif()

check_run("cpack" "${CMAKE_CPACK_COMMAND}" --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}/packages")
file(GLOB archives "${WORK_DIR}/packages/tolvex-*.tar.gz")
file(GLOB debs "${WORK_DIR}/packages/tolvex_*.deb")
if(NOT archives OR NOT debs)
  message(FATAL_ERROR "cpack made no .tar.gz or no .deb")
endif()
find_program(DPKG_DEB dpkg-deb)
if(DPKG_DEB)
  execute_process(COMMAND "${DPKG_DEB}" -c ${debs} OUTPUT_VARIABLE listing)
  if(NOT listing MATCHES "usr/bin/tolvex\n" OR NOT listing MATCHES "man1/tolvex.1")
    message(FATAL_ERROR "the .deb lacks the program or its page:\n${listing}")
  endif()
endif()
message(STATUS "installed and packaged: ${archives} ${debs}")
