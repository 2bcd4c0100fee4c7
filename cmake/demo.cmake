# The bundled demo: a sample disc dump with a few faults, tolvex on it, and, where ffmpeg is
# installed, pictures of what came out. Run by the `demo` target in the build tree.
foreach(var MKDUMP TOLVEX MAP WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "demo.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(
  COMMAND "${MKDUMP}" --force --seed 7 --damage 12:1 --damage 6:2 --damage 1:3 --stray-lead-out 1
          --write-program sample-program.cdg sample
  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mkdump failed (${status})")
endif()

message(STATUS "tolvex sample sample.cdg sample.sub")
execute_process(COMMAND "${TOLVEX}" sample sample.cdg sample.sub
                WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tolvex failed (${status})")
endif()
message(STATUS "wrote ${WORK_DIR}/sample.cdg and ${WORK_DIR}/sample.sub")

# Where the sample disc is damaged, as a picture; rendered to PNG where rsvg-convert is.
execute_process(COMMAND "${MAP}" sample sample-map.svg WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tolvex-map failed (${status})")
endif()
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  execute_process(COMMAND "${RSVG_CONVERT}" -o sample-map.png sample-map.svg WORKING_DIRECTORY "${WORK_DIR}")
  message(STATUS "wrote ${WORK_DIR}/sample-map.svg and sample-map.png")
else()
  message(STATUS "wrote ${WORK_DIR}/sample-map.svg (install librsvg2-bin for a PNG of it)")
endif()

find_program(FFMPEG ffmpeg)
if(NOT FFMPEG)
  message(STATUS "ffmpeg is not installed, so no pictures were rendered; "
                 "install it (Debian: sudo apt-get install ffmpeg) and run the demo again")
  return()
endif()
# One picture per graphics command: the last shows the finished screen, frame 40 the word
# half drawn.
execute_process(COMMAND "${FFMPEG}" -hide_banner -loglevel error -y -i sample.cdg
                        -fps_mode passthrough -update 1 sample.png
                WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
execute_process(COMMAND "${FFMPEG}" -hide_banner -loglevel error -y -i sample.cdg
                        -fps_mode passthrough -vf "select=eq(n\\,40)" -frames:v 1 sample-early.png
                WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status_early)
if(status EQUAL 0 AND status_early EQUAL 0)
  message(STATUS "rendered ${WORK_DIR}/sample.png (the finished screen) and ${WORK_DIR}/sample-early.png")
else()
  message(WARNING "ffmpeg could not render sample.cdg (${status}, ${status_early})")
endif()
