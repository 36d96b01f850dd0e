# cmake -DSRC=<file in node_modules> -DDST=<file under desktop/vendor> -DTMP=<build dir> -P copy-vendor.cmake
# Copies through a temporary file outside the front-end directory, so a pack running in another
# build tree never sees half a file or the temporary one.
if(NOT EXISTS "${SRC}")
  message(FATAL_ERROR "${SRC} is missing: run scripts/install-deps")
endif()
get_filename_component(dst_dir "${DST}" DIRECTORY)
file(MAKE_DIRECTORY "${dst_dir}")
string(RANDOM LENGTH 8 suffix)
set(temporary "${TMP}/vendor-copy-${suffix}.tmp")
file(COPY_FILE "${SRC}" "${temporary}")
file(RENAME "${temporary}" "${DST}" RESULT renamed)
if(NOT renamed EQUAL 0)
  # Another file system: no atomic rename, copy in place.
  file(COPY_FILE "${temporary}" "${DST}")
  file(REMOVE "${temporary}")
endif()
