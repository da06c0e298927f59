# Writes a text file for Windows users: line ends CRLF, as Notepad of every
# Windows shows them. README.txt also gets the version and, when the window
# is built (WINDOW_PART names its section), the window's parts.
#
#   cmake -DINPUT=FILE -DOUTPUT=FILE [-DVERSION=V] [-DWINDOW_PART=FILE] -P windows-text.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${INPUT}" text)
if(DEFINED VERSION)
  string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
  string(REGEX MATCH "^[^\n]*" title "${text}")  # underlined as long as it is
  string(LENGTH "${title}" length)
  string(REPEAT "=" ${length} underline)
  string(REPLACE "@UNDERLINE@" "${underline}" text "${text}")
  if(WINDOW_PART)
    file(READ "${WINDOW_PART}" window)
    string(REPLACE "@WINDOW@" "${window}" text "${text}")
  else()
    string(REPLACE "@WINDOW@" "" text "${text}")
  endif()
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
