# Read by cpack before it packages, and by the tarball's script: the time
# that packages record for their files and themselves is SOURCE_DATE_EPOCH,
# set from the last commit's time when it is not set already, so that a
# commit packaged anywhere at any time gives the same bytes. Outside a git
# clone, with no SOURCE_DATE_EPOCH, packages take the time of packaging.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CMAKE_CURRENT_LIST_DIR}/.." log -1 --format=%ct
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_failed ERROR_QUIET)
  if(NOT git_failed AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
endif()
