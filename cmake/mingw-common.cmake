# What the two Windows toolchain files share; each sets MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

# The compiler's thread model. The program takes win32: its threads are the
# system's, started through the C runtime, and nothing of the posix model
# goes into it. The test programs need posix, because the simulated machine
# runs its processors on std::thread, which this compiler's win32 variant
# lacks; so a build with the tests takes posix, and a build of the program
# alone (-DCOREMAP_TESTS=OFF) takes win32. -DCOREMAP_MINGW_THREADS chooses.
if(NOT DEFINED COREMAP_MINGW_THREADS)
  if(DEFINED COREMAP_TESTS AND NOT COREMAP_TESTS)
    set(COREMAP_MINGW_THREADS win32)
  else()
    set(COREMAP_MINGW_THREADS posix)
  endif()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES COREMAP_MINGW_THREADS)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-${COREMAP_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-${COREMAP_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything of the compiler's runtime linked in, so that the programs need
# no DLL beyond the system's own (kernel32 and the C runtime).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# CTest runs the .exe tests through wine, in a wine prefix of the build
# folder's own unless told another, quiet, and with no display: nothing may
# open a window. One prefix serves 32-bit and 64-bit programs alike. A start
# that wine itself fails is made again (tests/cli/wine_exec.sh), and logged
# in wine-retries.log of the build folder.
find_program(WINE_PROGRAM wine)
if(WINE_PROGRAM)
  set(COREMAP_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the tests")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env -u DISPLAY -u WAYLAND_DISPLAY WINEPREFIX=${COREMAP_WINEPREFIX} WINEDEBUG=-all
          WINEDLLOVERRIDES=mscoree,mshtml= COREMAP_WINE_RETRIES=${CMAKE_BINARY_DIR}/wine-retries.log
          ${CMAKE_CURRENT_LIST_DIR}/../tests/cli/wine_exec.sh ${WINE_PROGRAM})
endif()
