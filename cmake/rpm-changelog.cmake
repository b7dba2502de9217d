# rpm_changelog(DEBIAN OUTPUT RELEASE): writes the entries of the Debian
# changelog DEBIAN in the format of an RPM's %changelog, newest first as
# they are, so that both packages carry one history:
#   * Tue Dec 22 2026 NAME <MAIL> - VERSION-RELEASE
#   - the entry's items
function(rpm_changelog debian output release)
  file(STRINGS "${debian}" lines)
  set(text "")
  set(items "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([^)]+)\\)")
      set(version "${CMAKE_MATCH_1}")
      set(items "")
    elseif(line MATCHES "^  \\* (.*)")
      string(APPEND items "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)")
      string(APPEND items "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.+)  ([A-Z][a-z][a-z]), 0?([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
      string(APPEND text "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5} "
                         "${CMAKE_MATCH_1} - ${version}-${release}\n${items}\n")
    endif()
  endforeach()
  file(WRITE "${output}" "${text}")
endfunction()
