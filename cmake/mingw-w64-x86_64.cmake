# Cross-builds for 64-bit Windows with Debian's mingw-w64 (the POSIX thread
# model, which std::thread needs). Programs built here run under Wine: CTest
# and the discovery of the tests start them through tools/wine-run.sh.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vorbel_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vorbel_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vorbel_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_vorbel_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_vorbel_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program links the C and C++ runtimes and the thread library in, so
# it needs no DLL beside it: not to ship, and not to be found under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# The Wine prefix (Wine's C: drive and registry) lies in the build folder
# and is made on first use.
set(VORBEL_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh
    ${VORBEL_WINE_PREFIX})
