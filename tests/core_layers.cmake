# Checks that no include in src/core runs upward: each file of the core
# includes only files of the layers below its own (a .cpp also its own
# header). Run by CTest as CoreLayers.IncludesRunDownward:
#   cmake -DCORE_DIR=src/core -P tests/core_layers.cmake
#
# The layers, from the bottom up; a name is a file's name without its
# extensions, and may end in * to take every file whose name begins so.

set(layers
  "stop"                                        # the stop request, set by the platform's signals
  "platform coding mask pipeline filepages version"  # no include of the core but the stop
  "log"                                         # the log's lines and their sink
  "outcome"                                     # what became of a file, and its words
  "bufferedstream"                              # the buffering of the systems' streams
  "platform_posix platform_win"                 # each system's layer
  "objectfile comparingstream"                  # the walk both versions share; a file compared
  "kvxfile prokvxfile"                          # the two object files
  "newmap listing"                              # the version-1 map layout; --list
  "mapmodel"                                    # the version-0 model, the verdict
  "cellwriter"                                  # the cell objects of big maps
  "cellcompare"                                 # the same compared with a file
  "mapwriter"                                   # the ten version-1 map objects
  "convert"                                     # the conversion of one file
  "restore"                                     # the way back from a conversion
  "filestate"                                   # what a conversion would make of a file
  "mappicture"                                  # the picture of a map
)

if(NOT CORE_DIR)
  message(FATAL_ERROR "CORE_DIR is not set")
endif()
get_filename_component(CORE_DIR ${CORE_DIR} ABSOLUTE)

# Returns in out the layer of a file name (without extensions), or -1.
function(layer_of name out)
  set(level 0)
  foreach(layer IN LISTS layers)
    string(REPLACE " " ";" names "${layer}")
    foreach(pattern IN LISTS names)
      string(REPLACE "*" ".*" regex "${pattern}")
      if(name MATCHES "^${regex}$")
        set(${out} ${level} PARENT_SCOPE)
        return()
      endif()
    endforeach()
    math(EXPR level "${level} + 1")
  endforeach()
  set(${out} -1 PARENT_SCOPE)
endfunction()

file(GLOB files RELATIVE ${CORE_DIR} ${CORE_DIR}/*.h ${CORE_DIR}/*.cpp ${CORE_DIR}/*.in)
set(faults "")
set(checked 0)
foreach(file IN LISTS files)
  get_filename_component(name ${file} NAME_WE)
  layer_of(${name} level)
  if(level LESS 0)
    string(APPEND faults "\n  ${file}: in no layer; add it to the list in tests/core_layers.cmake")
    continue()
  endif()
  file(STRINGS ${CORE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" included "${line}")
    get_filename_component(included_name ${included} NAME_WE)
    if(included_name STREQUAL name)
      continue()  # a .cpp and its own header
    endif()
    layer_of(${included_name} included_level)
    if(included_level LESS 0)
      string(APPEND faults "\n  ${file} includes ${included}, which is in no layer")
    elseif(NOT included_level LESS level)
      string(APPEND faults "\n  ${file} includes ${included}, which is not below it")
    endif()
    math(EXPR checked "${checked} + 1")
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Includes in src/core that do not run downward:${faults}")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "No include found in ${CORE_DIR}")
endif()
message(STATUS "${checked} includes of the core run downward")
