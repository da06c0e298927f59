# The resources of the Windows programs (src/winres): the program's icon
# and a map file's, the version that Explorer's properties show (the
# project's), and a manifest, one for a window and one for the command
# line. Included by the top CMakeLists.txt for a MinGW build.
#
#   vorbel_windows_resources(TARGET WINDOW|CONSOLE DESCRIPTION)
#
# gives them to the program TARGET, once however often it is called; the
# ids of the icons are in src/winres/resource.h, which TARGET's code can
# include. The global property VORBEL_WINDOWS_MANIFESTS lists the
# manifests made.

enable_language(RC)

set(VORBEL_WINRES_DIR ${PROJECT_SOURCE_DIR}/src/winres)

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _vorbel_copyright REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT _vorbel_copyright)
  message(FATAL_ERROR "LICENSE has no line \"Copyright ...\"")
endif()

function(vorbel_windows_resources target kind description)
  get_target_property(done ${target} VORBEL_WINDOWS_RESOURCES)
  if(done)
    return()
  endif()
  if(kind STREQUAL "WINDOW")
    set(manifest_in window.manifest.in)
  elseif(kind STREQUAL "CONSOLE")
    set(manifest_in console.manifest.in)
  else()
    message(FATAL_ERROR "vorbel_windows_resources: ${kind} is neither WINDOW nor CONSOLE")
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()

  if(description MATCHES "[\"<>&]")
    message(FATAL_ERROR "vorbel_windows_resources: a description holds none of \" < > &")
  endif()

  # What the resource script and the manifest say (a quote in a text of
  # the script is doubled).
  set(VORBEL_RC_NAME ${name})
  set(VORBEL_RC_FILE ${name}.exe)
  set(VORBEL_RC_DIR ${VORBEL_WINRES_DIR})
  set(VORBEL_RC_PRODUCT "Vorbel Converter")
  set(VORBEL_RC_COMPANY "Vorbel Converter developers")
  set(VORBEL_RC_DESCRIPTION "${description}")
  string(REPLACE "\"" "\"\"" VORBEL_RC_COPYRIGHT "${_vorbel_copyright}")
  set(parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
      ${PROJECT_VERSION_TWEAK})
  list(TRANSFORM parts REPLACE "^$" "0")
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    list(LENGTH parts count)
  endwhile()
  list(JOIN parts "," VORBEL_RC_VERSION_COMMAS)
  list(JOIN parts "." VORBEL_RC_VERSION_DOTS)
  set(VORBEL_RC_IDENTITY "VorbelConverter.${name}")
  file(READ ${VORBEL_WINRES_DIR}/manifest-common.xml VORBEL_RC_COMMON)
  string(REGEX REPLACE "\n$" "" VORBEL_RC_COMMON "${VORBEL_RC_COMMON}")

  set(out ${CMAKE_BINARY_DIR}/winres/${name})
  set(VORBEL_RC_MANIFEST ${out}/${name}.exe.manifest)
  configure_file(${VORBEL_WINRES_DIR}/${manifest_in} ${VORBEL_RC_MANIFEST} @ONLY)
  configure_file(${VORBEL_WINRES_DIR}/program.rc.in ${out}/${name}.rc @ONLY)
  set_source_files_properties(${out}/${name}.rc PROPERTIES
    OBJECT_DEPENDS "${VORBEL_WINRES_DIR}/vorbelconv.ico;${VORBEL_WINRES_DIR}/vorbelmap.ico;${VORBEL_RC_MANIFEST};${VORBEL_WINRES_DIR}/resource.h"
    TARGET_DIRECTORY ${target})
  target_sources(${target} PRIVATE ${out}/${name}.rc)
  target_include_directories(${target} PRIVATE ${VORBEL_WINRES_DIR})
  set_target_properties(${target} PROPERTIES VORBEL_WINDOWS_RESOURCES ON)
  set_property(GLOBAL APPEND PROPERTY VORBEL_WINDOWS_MANIFESTS ${VORBEL_RC_MANIFEST})
endfunction()
