# Cross build of the 64-bit x86-64 Windows program with Debian's mingw-w64
# compilers (g++-mingw-w64-x86-64), run and tested under 64-bit wine (wine64).
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
