# Makes the portable package OUTPUT, a .tar.gz or (FORMAT zip) a .zip: one
# folder NAME holding PROGRAMS, stripped with STRIP, and FILES. Modes,
# owners and times are set, not taken from the build folder, the umask,
# the user or the time zone; entries are in name order.
# usage: cmake -DSTRIP=... -DNAME=... -DOUTPUT=... -DPROGRAMS=... -DFILES=... [-DFORMAT=zip] -P tarball.cmake
include("${CMAKE_CURRENT_LIST_DIR}/source-date.cmake")
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(stage "${output_dir}/tarball-stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${NAME}")
set(names)
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND "${STRIP}" -o "${stage}/${NAME}/${name}" "${program}" COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${stage}/${NAME}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                                    WORLD_READ WORLD_EXECUTE)
  list(APPEND names "${NAME}/${name}")
endforeach()
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  file(COPY_FILE "${file}" "${stage}/${NAME}/${name}")
  file(CHMOD "${stage}/${NAME}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND names "${NAME}/${name}")
endforeach()
list(SORT names)
file(REMOVE "${OUTPUT}")
if(FORMAT STREQUAL "zip")
  # A zip keeps each member's time as the local time, and with -X no owner
  # nor other time: the files get the commit's time, read in UTC.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND touch -d "@$ENV{SOURCE_DATE_EPOCH}" ${names} WORKING_DIRECTORY "${stage}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC0 zip -q -X -D -9 "${OUTPUT}" ${names}
                  WORKING_DIRECTORY "${stage}" COMMAND_ERROR_IS_FATAL ANY)
else()
  set(mtime)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(mtime "--mtime=@$ENV{SOURCE_DATE_EPOCH}")
  endif()
  execute_process(COMMAND tar -C "${stage}" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
                              --mode=u=rwX,go=rX ${mtime} -cf - "${NAME}"
                  COMMAND gzip -9n
                  OUTPUT_FILE "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
endif()
file(REMOVE_RECURSE "${stage}")
