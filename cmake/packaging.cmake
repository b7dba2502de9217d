# What cmake --install puts under the prefix, and the packages CPack makes
# of it: a Debian package on Linux, a .zip with a text readme on Windows.

if(WIN32)
  # The readme and the licence are written with CR LF line ends, for any
  # Windows editor.
  function(install_windows_text source name)
    file(READ "${source}" text)
    string(REPLACE "@COREMAP_VERSION@" "${PROJECT_VERSION}" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}" "${text}")
    install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${name}" DESTINATION .)
  endfunction()
  install_windows_text("${CMAKE_CURRENT_SOURCE_DIR}/doc/README-windows.txt" README.txt)
  install_windows_text("${CMAKE_CURRENT_SOURCE_DIR}/LICENSE" LICENSE.txt)
else()
  # Manual pages and the changelog are installed compressed, as Debian
  # wants them; -n keeps the time stamp out, so the same sources give the
  # same bytes.
  set(compressed)
  foreach(source doc/coremap.1 doc/coremap-dump.1 doc/changelog)
    get_filename_component(name "${source}" NAME)
    set(target "${CMAKE_CURRENT_BINARY_DIR}/${name}.gz")
    add_custom_command(OUTPUT "${target}"
                       COMMAND gzip -9nc "${CMAKE_CURRENT_SOURCE_DIR}/${source}" > "${target}"
                       DEPENDS "${source}" VERBATIM)
    list(APPEND compressed "${target}")
  endforeach()
  add_custom_target(compressed-docs ALL DEPENDS ${compressed})
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/coremap.1.gz" "${CMAKE_CURRENT_BINARY_DIR}/coremap-dump.1.gz"
          DESTINATION share/man/man1)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz" doc/copyright DESTINATION share/doc/coremap)
  install(FILES doc/lintian-overrides DESTINATION share/lintian/overrides RENAME coremap)
endif()

set(CPACK_PACKAGE_NAME coremap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "coremap developers")
set(CPACK_PACKAGE_CONTACT "coremap developers <dev@coremap.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "show how processors are arranged into packages, cores and SMT threads")
# The extended description, in lines of at most 80 characters.
set(CPACK_PACKAGE_DESCRIPTION
    "coremap prints what the system reports about the hardware, identifies the
processor through CPUID, and splits the initial APIC ID of every processor
of its affinity mask into package, core and SMT IDs. coremap-dump records
the machine it runs on, to be attached to a bug report.")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/packages")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # win32 for the 32-bit x86 program, win64 for the x64 one.
  math(EXPR mask_bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(CPACK_PACKAGE_FILE_NAME "coremap-${PROJECT_VERSION}-win${mask_bits}")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Linked statically, the program needs no other package; a build linked
  # dynamically gets its library dependencies from dpkg-shlibdeps.
  if(NOT COREMAP_LINKED_STATICALLY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()

include(CPack)
