# cmake -DSRC=<front-end source dir> -DDST=<staged dir> -DVENDOR=<voice library file> -P stage-assets.cmake
#
# Lays out the front end as it is served, in the build tree: the top-level files of SRC as they
# are, app.js joined from the ordered sections under SRC/app/, styles.css from those under
# SRC/styles/, and the voice library from node_modules under vendor/. Nothing is written into SRC.
# Each file is written through a temporary one and renamed, so a reader never sees half a file;
# a file whose bytes did not change is left alone, so what depends on it is not rebuilt.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${VENDOR}")
  message(FATAL_ERROR "${VENDOR} is missing: run scripts/install-deps")
endif()

set(written)

function(stage_bytes relative content)
  set(target "${DST}/${relative}")
  get_filename_component(dir "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  if(EXISTS "${target}")
    file(READ "${target}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  string(RANDOM LENGTH 8 suffix)
  file(WRITE "${target}.${suffix}.tmp" "${content}")
  file(RENAME "${target}.${suffix}.tmp" "${target}")
endfunction()

function(stage_copy relative source)
  set(target "${DST}/${relative}")
  get_filename_component(dir "${target}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(COPY_FILE "${source}" "${target}" ONLY_IF_DIFFERENT)
endfunction()

# One served file from the sections of a folder, in the order of their names.
function(stage_joined relative folder pattern)
  file(GLOB sections LIST_DIRECTORIES false "${SRC}/${folder}/${pattern}")
  list(SORT sections)
  if(NOT sections)
    message(FATAL_ERROR "${SRC}/${folder} holds no ${pattern} sections")
  endif()
  set(joined "")
  foreach(section IN LISTS sections)
    file(READ "${section}" text)
    string(APPEND joined "${text}")
    if(NOT text MATCHES "\n$")
      string(APPEND joined "\n")
    endif()
  endforeach()
  stage_bytes("${relative}" "${joined}")
endfunction()

file(GLOB top LIST_DIRECTORIES false RELATIVE "${SRC}" "${SRC}/*")
foreach(name IN LISTS top)
  if(name STREQUAL "app.js" OR name STREQUAL "styles.css")
    message(FATAL_ERROR "${SRC}/${name}: the page script and style sheet are joined from ${SRC}/app/ and ${SRC}/styles/")
  endif()
  stage_copy("${name}" "${SRC}/${name}")
  list(APPEND written "${name}")
endforeach()
stage_joined(app.js app "*.js")
stage_joined(styles.css styles "*.css")
stage_copy(vendor/livekit-client.umd.js "${VENDOR}")
list(APPEND written app.js styles.css vendor/livekit-client.umd.js)

# A file that no longer has a source is not served any more.
file(GLOB_RECURSE present LIST_DIRECTORIES false RELATIVE "${DST}" "${DST}/*")
foreach(name IN LISTS present)
  if(NOT name IN_LIST written)
    file(REMOVE "${DST}/${name}")
  endif()
endforeach()
