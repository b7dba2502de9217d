# Run by cpack for each package after the install into its staging folder:
# the Debian package alone gets lintian's override, which means nothing to
# any other system and so is no part of the install.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(lintian "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian")
  file(MAKE_DIRECTORY "${lintian}/overrides")
  file(CHMOD "${lintian}" "${lintian}/overrides" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                             GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(COPY_FILE "${CMAKE_CURRENT_LIST_DIR}/../doc/lintian-overrides" "${lintian}/overrides/coremap")
  file(CHMOD "${lintian}/overrides/coremap" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
