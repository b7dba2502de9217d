# Makes the portable tarball OUTPUT: one folder NAME holding PROGRAMS,
# stripped with STRIP, and FILES. Modes, owners and times are set, not
# taken from the build folder or the umask; entries are in name order.
# usage: cmake -DSTRIP=... -DNAME=... -DOUTPUT=... -DPROGRAMS=... -DFILES=... -P tarball.cmake
include("${CMAKE_CURRENT_LIST_DIR}/source-date.cmake")
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(stage "${output_dir}/tarball-stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${NAME}")
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name "${program}" NAME)
  execute_process(COMMAND "${STRIP}" -o "${stage}/${NAME}/${name}" "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
file(COPY ${FILES} DESTINATION "${stage}/${NAME}")
set(mtime)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(mtime "--mtime=@$ENV{SOURCE_DATE_EPOCH}")
endif()
execute_process(COMMAND tar -C "${stage}" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
                            --mode=u=rwX,go=rX ${mtime} -cf - "${NAME}"
                COMMAND gzip -9n
                OUTPUT_FILE "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${stage}")
