# Writes DIR/SHA256SUMS: the SHA256 of every package of version VERSION in
# DIR, in name order, in the format that sha256sum -c reads.
# usage: cmake -DDIR=... -DVERSION=... -P checksums.cmake
file(GLOB packages RELATIVE "${DIR}" "${DIR}/coremap[-_]${VERSION}[-_.]*")
list(SORT packages)
set(sums "")
foreach(package IN LISTS packages)
  if(NOT IS_DIRECTORY "${DIR}/${package}")
    file(SHA256 "${DIR}/${package}" sum)
    string(APPEND sums "${sum}  ${package}\n")
  endif()
endforeach()
if(sums STREQUAL "")
  message(FATAL_ERROR "no package of version ${VERSION} in ${DIR}")
endif()
file(WRITE "${DIR}/SHA256SUMS" "${sums}")
