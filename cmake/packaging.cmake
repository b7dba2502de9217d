# What cmake --install puts under the prefix, and the packages made of it:
# on Linux a Debian package, an RPM and a portable tarball, on Windows a
# .zip with a text readme. The same commit gives the same bytes wherever
# and whenever it is packaged: times are the last commit's (cmake/
# source-date.cmake) and no build folder's path is kept.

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
  # The schema of the JSON document beside them, as it is.
  install(FILES doc/coremap.schema.json DESTINATION .)
  set(windows_texts "${CMAKE_CURRENT_BINARY_DIR}/README.txt" "${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt"
                    "${CMAKE_CURRENT_SOURCE_DIR}/doc/coremap.schema.json")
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
  # The schema of the JSON document (coremap --json), uncompressed, so that
  # a validator reads it as it is.
  install(FILES doc/coremap.schema.json DESTINATION share/doc/coremap)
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
# Read by cpack itself: sets SOURCE_DATE_EPOCH for every generator.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_SOURCE_DIR}/cmake/source-date.cmake")

if(WIN32)
  # The zip: both programs, stripped, the readme and the licence in one
  # folder. It is made as the portable tarball is, not by cpack, whose zips
  # keep the folder's order of entries on the disk and the owner's user ID.
  # win32 for the 32-bit x86 program, win64 for the x64 one.
  math(EXPR mask_bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(zip_name "coremap-${PROJECT_VERSION}-win${mask_bits}")
  add_custom_target(zip
    COMMAND "${CMAKE_COMMAND}" -DSTRIP=${CMAKE_STRIP} -DNAME=${zip_name} -DFORMAT=zip
            "-DOUTPUT=${CPACK_PACKAGE_DIRECTORY}/${zip_name}.zip"
            "-DPROGRAMS=$<JOIN:$<TARGET_FILE:coremap>;$<TARGET_FILE:coremap-dump>,$<SEMICOLON>>"
            "-DFILES=$<JOIN:${windows_texts},$<SEMICOLON>>"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/tarball.cmake"
    DEPENDS ${COREMAP_PROGRAMS} VERBATIM)
else()
  set(CPACK_GENERATOR DEB RPM)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Linked statically, the program needs no other package; a build linked
  # dynamically gets its library dependencies from dpkg-shlibdeps.
  if(NOT COREMAP_LINKED_STATICALLY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()

  # The RPM: the same files, the licence and the changelog marked as such,
  # the licence where rpm keeps licences (cmake/rpm-licence.cmake), the
  # lintian override left out, made by a spec of our own
  # (cmake/rpm.spec.in). rpmlint wants a capitalised summary.
  set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
  set(CPACK_RPM_PACKAGE_RELEASE 1)
  set(CPACK_RPM_PACKAGE_LICENSE MIT)
  set(CPACK_RPM_USER_BINARY_SPECFILE "${CMAKE_CURRENT_SOURCE_DIR}/cmake/rpm.spec.in")
  set(CPACK_RPM_PACKAGE_URL "https://coremap.invalid/")
  set(CPACK_RPM_PACKAGE_SUMMARY
      "Show how processors are arranged into packages, cores and SMT threads")
  set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
  # Only the package's own folder: /usr, /usr/bin and the others belong to
  # the system.
  set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1 /usr/share/licenses)
  set(CPACK_RPM_USER_FILELIST
      "%license /usr/share/licenses/coremap/copyright"
      "%doc /usr/share/doc/coremap/changelog.gz"
      "%doc /usr/share/doc/coremap/coremap.schema.json")
  # The Debian package alone carries lintian's override, beside the files
  # that the install puts in every package, and the RPM keeps the licence
  # under /usr/share/licenses.
  set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_SOURCE_DIR}/cmake/deb-lintian-override.cmake"
                              "${CMAKE_CURRENT_SOURCE_DIR}/cmake/rpm-licence.cmake")

  # The changelog's entries in the RPM's own format.
  include(cmake/rpm-changelog.cmake)
  rpm_changelog("${CMAKE_CURRENT_SOURCE_DIR}/doc/changelog" "${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog"
                ${CPACK_RPM_PACKAGE_RELEASE})
  set(CPACK_RPM_CHANGELOG_FILE "${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog")
  # rpmbuild takes its times from SOURCE_DATE_EPOCH and names no build
  # host; the payload is compressed by one thread, whose output does not
  # depend on the number of processors. The programs get no links under
  # /usr/lib/.build-id: there is no debug information to find by them.
  set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none
%define _binary_payload w9.gzdio")
  # Every file and folder gets the commit's time, also those whose time in
  # the source tree is older than the commit (rpmbuild only lowers newer
  # times to it). This replaces rpmbuild's own steps after the install,
  # which strip and compress what CPack has stripped and compressed.
  set(CPACK_RPM_SPEC_INSTALL_POST
      "test -z $SOURCE_DATE_EPOCH || find %{buildroot} -exec touch -h -d @$SOURCE_DATE_EPOCH {} +")

  # The portable tarball: both programs, stripped, the man pages, the
  # readme and the licence in one folder, for any x86-64 Linux.
  set(tarball_name "coremap-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  # Its readme is the users' own, not the source tree's.
  configure_file(doc/README-linux.txt README COPYONLY)
  set(tarball_files doc/coremap.1 doc/coremap-dump.1 doc/coremap.schema.json LICENSE)
  list(TRANSFORM tarball_files PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  list(APPEND tarball_files "${CMAKE_CURRENT_BINARY_DIR}/README")
  add_custom_target(tarball
    COMMAND "${CMAKE_COMMAND}" -DSTRIP=${CMAKE_STRIP} -DNAME=${tarball_name}
            "-DOUTPUT=${CPACK_PACKAGE_DIRECTORY}/${tarball_name}.tar.gz"
            "-DPROGRAMS=$<JOIN:$<TARGET_FILE:coremap>;$<TARGET_FILE:coremap-dump>,$<SEMICOLON>>"
            "-DFILES=$<JOIN:${tarball_files},$<SEMICOLON>>"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/tarball.cmake"
    DEPENDS ${COREMAP_PROGRAMS} VERBATIM)
endif()

if(NOT WIN32)
  include(CPack)
endif()

# The source release, what distributions build their packages from:
# cmake --build BUILD --target dist writes BUILD/coremap-VERSION.tar.gz.
add_custom_target(dist
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}" -DNAME=coremap-${PROJECT_VERSION}
          "-DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/coremap-${PROJECT_VERSION}.tar.gz"
          -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/dist.cmake"
  VERBATIM)

# Every package of this build into packages/, with their SHA256SUMS:
# cmake --build BUILD --target packages. cpack runs with the umask that
# packages are made with, 022, whatever the caller's: the Debian package's
# members take their modes from the files that cpack writes. The Windows
# build's one package is its zip.
if(WIN32)
  set(cpack_command)
else()
  set(cpack_command COMMAND sh -c "umask 022 && exec \"$0\" --config CPackConfig.cmake" "${CMAKE_CPACK_COMMAND}")
endif()
add_custom_target(packages
  ${cpack_command}
  COMMAND "${CMAKE_COMMAND}" "-DDIR=${CPACK_PACKAGE_DIRECTORY}" -DVERSION=${PROJECT_VERSION}
          -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/checksums.cmake"
  WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}" VERBATIM)
add_dependencies(packages ${COREMAP_PROGRAMS})
if(WIN32)
  add_dependencies(packages zip)
else()
  add_dependencies(packages compressed-docs tarball)
endif()
