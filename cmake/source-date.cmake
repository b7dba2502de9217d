# Read by cpack before it packages, and by the tarball's script: the time
# that packages record for their files and themselves is SOURCE_DATE_EPOCH,
# so that a commit packaged anywhere at any time gives the same bytes. When
# it is not set already, it is the last commit's time in a git clone, and in
# an unpacked source release, which has no git, the time of the newest entry
# of doc/changelog.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  get_filename_component(source_root "${CMAKE_CURRENT_LIST_DIR}/.." REALPATH)
  # Only a clone of this tree counts, not a repository the tree sits in.
  execute_process(COMMAND git -C "${source_root}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE git_top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_failed ERROR_QUIET)
  if(NOT git_failed)
    get_filename_component(git_top "${git_top}" REALPATH)
  endif()
  if(NOT git_failed AND git_top STREQUAL source_root)
    execute_process(COMMAND git -C "${source_root}" log -1 --format=%ct
                    OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_failed ERROR_QUIET)
    if(NOT git_failed AND commit_time MATCHES "^[0-9]+$")
      set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
    endif()
  else()
    # The entry's trailer: " -- NAME <MAIL>  Tue, 22 Dec 2026 00:00:00 +0000".
    file(STRINGS "${source_root}/doc/changelog" trailer REGEX "^ -- " LIMIT_COUNT 1)
    set(date_form "  [A-Z][a-z][a-z], +([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ")
    if(NOT trailer MATCHES "${date_form}([+-])([0-9][0-9])([0-9][0-9])$")
      message(FATAL_ERROR "no date in the newest entry of ${source_root}/doc/changelog: '${trailer}'")
    endif()
    set(day ${CMAKE_MATCH_1})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months "${CMAKE_MATCH_2}" month)
    if(month EQUAL -1)
      message(FATAL_ERROR "no month '${CMAKE_MATCH_2}' in the newest entry of ${source_root}/doc/changelog")
    endif()
    math(EXPR month "${month} + 1")
    set(year ${CMAKE_MATCH_3})
    math(EXPR seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
    math(EXPR offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
    # Days since 1970-01-01 of the civil date, counted in years that start
    # on 1 March, so that the leap day is the last of its year.
    if(month LESS_EQUAL 2)
      math(EXPR year "${year} - 1")
      math(EXPR month "${month} + 9")
    else()
      math(EXPR month "${month} - 3")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
    math(EXPR days "${era} * 146097 + ${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100
                    + ${day_of_year} - 719468")
    math(EXPR epoch "${days} * 86400 + ${seconds} - ${offset}")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  endif()
endif()
