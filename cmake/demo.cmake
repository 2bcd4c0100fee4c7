# The bundled demo: a sample disc dump with a few faults, tolvex on it, and, where ffmpeg is
# installed, pictures of what came out. Run by the `demo` target in the build tree.
foreach(var MKDUMP TOLVEX MAP TRACKS WORK_DIR)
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

# The sample disc as a user rips it (a cue sheet, three tracks, CD-Text titles), cut into songs
# a karaoke player takes: MP3 where the build has LAME, else WAV.
file(WRITE "${WORK_DIR}/sample-titles.txt"
     "The Singers - Café Lights\nThe Singers - Intro: Part 1/2\nOther Band - Last Song\n")
execute_process(
  COMMAND "${MKDUMP}" --force --seed 7 --damage 12:1 --tracks 3 --rip cue --titles sample-titles.txt
          --album "The Singers - Karaoke Hits" sample-rip
  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mkdump --rip failed (${status})")
endif()
# A build without an audio library writes what it can: MP3, else WAV, else the .cdg files, over
# an earlier demo's songs (they are its own); what it lacks is said once, at the end, with the
# packages that bring it.
set(missing "")
set(preview --preview)
foreach(form mp3 wav none)
  execute_process(COMMAND "${TRACKS}" --force --audio ${form} ${preview} sample-rip.cue sample-songs
                  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status ERROR_VARIABLE tracks_err)
  if(tracks_err MATCHES "this build has no libpng")
    list(APPEND missing libpng)
    set(preview "")
    execute_process(COMMAND "${TRACKS}" --force --audio ${form} sample-rip.cue sample-songs
                    WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status ERROR_VARIABLE tracks_err)
  endif()
  if(status EQUAL 0 OR NOT tracks_err MATCHES "this build has no ([A-Za-z]+)")
    break()
  endif()
  list(APPEND missing "${CMAKE_MATCH_1}")
endforeach()
if(missing)
  set(packages "")
  foreach(library IN LISTS missing)
    if(library STREQUAL "LAME")
      list(APPEND packages libmp3lame-dev)
    elseif(library STREQUAL "libsndfile")
      list(APPEND packages libsndfile1-dev)
    elseif(library STREQUAL "libpng")
      list(APPEND packages libpng-dev)
    endif()
  endforeach()
  list(JOIN missing ", " missing_text)
  list(JOIN packages " " packages_text)
  message(STATUS "this build has no ${missing_text}: the songs are written without what they "
                 "give (Debian: sudo apt-get install ${packages_text}, then build again)")
endif()
message("${tracks_err}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tolvex-tracks failed (${status})")
endif()
message(STATUS "wrote the sample disc's songs to ${WORK_DIR}/sample-songs")

# The same disc read from a drive: the test drive, which serves a rip with fresh damage on
# every read, as a worn disc in a real drive gives; tolvex-read reads again what tolvex's
# decoder finds damaged, and the rip is cut into songs as before.
if(DEFINED READ AND DEFINED DRIVE)
  execute_process(
    COMMAND "${MKDUMP}" --force --seed 7 --tracks 3 --rip ccd --titles sample-titles.txt
            --album "The Singers - Karaoke Hits" sample-disc
    WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "mkdump --rip ccd failed (${status})")
  endif()
  message(STATUS "tolvex-read /dev/tolvex-demo-drive sample-read (the test drive)")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "LD_PRELOAD=${DRIVE}" TOLVEX_FAKE_DEVICE=/dev/tolvex-demo-drive
            "TOLVEX_FAKE_DISC=${WORK_DIR}/sample-disc" TOLVEX_FAKE_FAULTS=fresh=0.02,seed=7
            "${READ}" --force /dev/tolvex-demo-drive sample-read
    WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tolvex-read failed (${status})")
  endif()
  execute_process(COMMAND "${TRACKS}" --force --audio none sample-read.ccd sample-read-songs
                  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "tolvex-tracks on the drive's rip failed (${status})")
  endif()
  message(STATUS "wrote ${WORK_DIR}/sample-read.ccd, .img, .sub, .log and its songs' graphics "
                 "in ${WORK_DIR}/sample-read-songs")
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
