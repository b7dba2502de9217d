# What cmake --install puts under the prefix, and the packages CPack makes
# of it: a Debian package on Linux, a .zip with a text readme on Windows.

if(WIN32)
  # The readme is written with CR LF line ends, for any Windows editor.
  file(READ "${CMAKE_CURRENT_SOURCE_DIR}/doc/README-windows.txt" readme)
  string(REPLACE "@COREMAP_VERSION@" "${PROJECT_VERSION}" readme "${readme}")
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/README.txt" "${readme}")
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/README.txt" DESTINATION .)
else()
  install(FILES doc/coremap.1 DESTINATION share/man/man1)
endif()

set(CPACK_PACKAGE_NAME coremap)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "coremap developers")
set(CPACK_PACKAGE_CONTACT "coremap developers <dev@coremap.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "show how processors are arranged into packages, cores and SMT threads")
set(CPACK_PACKAGE_DESCRIPTION
    "coremap prints what the system reports about the hardware, identifies the processor through CPUID, and splits the initial APIC ID of every processor of its affinity mask into package, core and SMT IDs.")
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
