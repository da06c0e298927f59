# Writes the bash completion of a program (vorbelconv-cli,
# vorbelconv-thumbnailer) from the OPTIONS section of its manual page
# source, so that the two list the same options.
#
#   cmake -DMAN_SOURCE=vorbelconv-cli.1.scd -DTEMPLATE=vorbelconv-cli.bash.in
#         -DOUTPUT=vorbelconv-cli -P completion.cmake
#
# An option's heading in the page is a line such as "*-n*, *--dry-run*";
# a heading with a value, such as "*-j*, *--jobs* _N_", makes its options
# ones whose next word is not completed.

file(STRINGS "${MAN_SOURCE}" lines)
set(in_options FALSE)
set(options "")
set(value_options "")
foreach(line IN LISTS lines)
  if(line MATCHES "^# ")
    if(line STREQUAL "# OPTIONS")
      set(in_options TRUE)
    else()
      set(in_options FALSE)
    endif()
  elseif(in_options AND line MATCHES "^\\*-")
    string(REGEX MATCHALL "\\*-[-A-Za-z0-9]+\\*" names "${line}")
    string(REPLACE "*" "" names "${names}")
    list(APPEND options ${names})
    if(line MATCHES "_[A-Za-z]+_")
      list(APPEND value_options ${names})
    endif()
  endif()
endforeach()
if(NOT options)
  message(FATAL_ERROR "${MAN_SOURCE} has no option headings in its OPTIONS section")
endif()

list(JOIN options " " OPTIONS)
list(JOIN value_options " " VALUE_OPTIONS)
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
