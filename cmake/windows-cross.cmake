# What a cross-build for Windows (cmake/mingw-w64-x86_64.cmake) takes from
# the Debian machine it runs on: GoogleTest built from Debian's sources for
# the target, and CLI11's headers, which hold no code of the build machine.
# Included by the top CMakeLists.txt when cross-compiling for Windows;
# packaging/windows makes what Windows users get.

set(VORBEL_GTEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for the target (Debian: googletest)")
set(VORBEL_CLI11_INCLUDE /usr/include CACHE PATH
    "The directory that holds CLI11's CLI/CLI.hpp (Debian: libcli11-dev)")

if(BUILD_TESTING AND NOT TARGET GTest::gtest)
  if(NOT EXISTS ${VORBEL_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest's sources are missing in ${VORBEL_GTEST_SOURCE}")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VORBEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# The Wine prefix, made while the rest builds: the discovery of the tests
# runs them under Wine as soon as each is linked, and would otherwise wait
# for the first one to make it.
if(BUILD_TESTING AND VORBEL_WINE_PREFIX)
  add_custom_command(
    OUTPUT ${VORBEL_WINE_PREFIX}/.made
    COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-run.sh ${VORBEL_WINE_PREFIX} cmd /c exit
    COMMENT "Making the Wine prefix ${VORBEL_WINE_PREFIX}"
    VERBATIM)
  add_custom_target(wine-prefix DEPENDS ${VORBEL_WINE_PREFIX}/.made)
  # The window's tests have a prefix of their own: they run on a screen,
  # with a density of their own choosing.
  set(VORBEL_WINE_WINDOW_PREFIX ${CMAKE_BINARY_DIR}/wine-window)
  add_custom_command(
    OUTPUT ${VORBEL_WINE_WINDOW_PREFIX}/.made
    COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-run.sh ${VORBEL_WINE_WINDOW_PREFIX} cmd /c exit
    COMMENT "Making the Wine prefix ${VORBEL_WINE_WINDOW_PREFIX}"
    VERBATIM)
  add_custom_target(wine-window-prefix DEPENDS ${VORBEL_WINE_WINDOW_PREFIX}/.made)
endif()

if(NOT TARGET CLI11::CLI11)
  if(NOT EXISTS ${VORBEL_CLI11_INCLUDE}/CLI/CLI.hpp)
    message(FATAL_ERROR "CLI11's headers are missing in ${VORBEL_CLI11_INCLUDE}")
  endif()
  # The headers are reached through a folder of their own: the build
  # machine's include directory must not stand before the target's.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11)
  file(CREATE_LINK ${VORBEL_CLI11_INCLUDE}/CLI ${CMAKE_BINARY_DIR}/cli11/CLI SYMBOLIC)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 INTERFACE ${CMAKE_BINARY_DIR}/cli11)
endif()
