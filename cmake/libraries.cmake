# The field's libraries the companions use where a format is theirs (LAME, libFLAC, libsndfile,
# libzip, libpng), each found through pkg-config where the build has it; without one, that
# format is refused. The Windows build makes its own, static, from Debian's source packages
# (cmake/windows-libs.sh).
option(TOLVEX_WINDOWS_LIBS "Build the companions' libraries for MinGW-w64 from Debian's sources" OFF)
if(WIN32 AND TOLVEX_WINDOWS_LIBS)
  set(deps ${CMAKE_BINARY_DIR}/deps)
  message(STATUS "LAME, libFLAC, libsndfile, libzip and libpng for MinGW-w64 in ${deps}")
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/windows-libs.sh ${deps} ${CMAKE_TOOLCHAIN_FILE}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the Windows libraries could not be built: see ${CMAKE_BINARY_DIR}/windows-libs-src/*.log")
  endif()
  set(ENV{PKG_CONFIG_LIBDIR} "${deps}/lib/pkgconfig:${CMAKE_FIND_ROOT_PATH}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
find_package(PkgConfig QUIET)
# A cross build finds the host's pkg-config files, for the host's libraries: only the Windows
# build's own, or a pkg-config set up for the target, serve it.
set(TOLVEX_FORMAT_LIBRARIES ${PKG_CONFIG_FOUND})
if(CMAKE_CROSSCOMPILING AND NOT (WIN32 AND TOLVEX_WINDOWS_LIBS) AND NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  message(STATUS "a cross build without PKG_CONFIG_LIBDIR; no audio, zip or PNG library")
  set(TOLVEX_FORMAT_LIBRARIES OFF)
endif()

# Links `target` with the pkg-config module where it is found (static on Windows, linked with
# what it needs itself) and defines TOLVEX_HAVE_<name> for its sources; says so where not.
function(tolvex_use_library target name module)
  if(NOT TOLVEX_FORMAT_LIBRARIES)
    return()
  endif()
  if(WIN32)
    pkg_check_modules(TOLVEX_${name} QUIET ${module})
    if(TOLVEX_${name}_FOUND)
      target_include_directories(${target} SYSTEM PRIVATE ${TOLVEX_${name}_STATIC_INCLUDE_DIRS})
      target_link_libraries(${target} PUBLIC ${TOLVEX_${name}_STATIC_LDFLAGS})
    endif()
  else()
    pkg_check_modules(TOLVEX_${name} QUIET IMPORTED_TARGET ${module})
    if(TOLVEX_${name}_FOUND)
      target_link_libraries(${target} PRIVATE PkgConfig::TOLVEX_${name})
    endif()
  endif()
  if(TOLVEX_${name}_FOUND)
    target_compile_definitions(${target} PRIVATE TOLVEX_HAVE_${name})
  else()
    message(STATUS "${target}: ${module} not found; its format is not written")
  endif()
endfunction()
