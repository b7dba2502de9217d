# Run by cpack for each package after the install into its staging folder:
# the RPM keeps the licence in /usr/share/licenses/coremap, where rpm puts
# every package's licence (and where a system installed without
# documentation still has it), not among the documentation.
if(CPACK_GENERATOR STREQUAL "RPM")
  set(share "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share")
  file(MAKE_DIRECTORY "${share}/licenses/coremap")
  file(CHMOD "${share}/licenses" "${share}/licenses/coremap" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                                              GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  file(RENAME "${share}/doc/coremap/copyright" "${share}/licenses/coremap/copyright")
endif()
