# Makes the source release OUTPUT: the files that git tracks in the tree
# SOURCE, as they are in the working tree, under one folder NAME. Entries
# are in name order, with owner root, modes 644 and 755 and the time of the
# last commit whatever the umask and the files' own times, and gzip keeps
# no name or time: the same tree gives the same bytes from any clone.
# usage: cmake -DSOURCE=... -DNAME=... -DOUTPUT=... -P dist.cmake
include("${CMAKE_CURRENT_LIST_DIR}/source-date.cmake")
execute_process(COMMAND git -C "${SOURCE}" ls-files --cached OUTPUT_VARIABLE tracked
                RESULT_VARIABLE git_failed ERROR_VARIABLE git_error)
if(git_failed OR NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "the source release is made from a git clone: ${git_error}")
endif()
# A file deleted in the working tree and not yet committed is left out.
execute_process(COMMAND git -C "${SOURCE}" ls-files --deleted OUTPUT_VARIABLE deleted COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" tracked "${tracked}")
string(REGEX REPLACE "\n$" "" deleted "${deleted}")
string(REPLACE "\n" ";" tracked "${tracked}")
string(REPLACE "\n" ";" deleted "${deleted}")
list(REMOVE_ITEM tracked ${deleted} "")

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
set(stage "${output_dir}/dist-stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${NAME}")
list(JOIN tracked "\n" list)
file(WRITE "${stage}/files" "${list}\n")
execute_process(COMMAND tar -C "${SOURCE}" --verbatim-files-from -T "${stage}/files" -cf -
                COMMAND tar -C "${stage}/${NAME}" -xf -
                COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND tar -C "${stage}" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
                            --mode=u=rwX,go=rX --mtime=@$ENV{SOURCE_DATE_EPOCH} -cf - "${NAME}"
                COMMAND gzip -9n
                OUTPUT_FILE "${OUTPUT}" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE "${stage}")
