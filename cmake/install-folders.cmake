# Run by the install before it copies a file: makes each folder of
# COREMAP_INSTALL_FOLDERS under the prefix, and every missing one above it,
# with mode 755. The folders that the install makes for itself get the
# mode that mkdir(2) leaves after the umask, so that under umask 077 the
# programs' folder would be open to its owner alone.
foreach(folder IN LISTS COREMAP_INSTALL_FOLDERS)
  set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
  set(missing)
  while(NOT IS_DIRECTORY "${path}" AND NOT path STREQUAL "")
    list(PREPEND missing "${path}")
    get_filename_component(parent "${path}" DIRECTORY)
    if(parent STREQUAL path)
      break()
    endif()
    set(path "${parent}")
  endwhile()
  foreach(path IN LISTS missing)
    file(MAKE_DIRECTORY "${path}")
    file(CHMOD "${path}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                               WORLD_READ WORLD_EXECUTE)
  endforeach()
endforeach()
