# SPDX-License-Identifier: GPL-3.0-or-later
# Turns one scdoc page of docs/man into a compressed roff page, or with GROFF
# into plain text (the Windows package):
#   cmake -DSCDOC=... -DGZIP=... -DSOURCE=page.scd -DVERSION=x.y
#         [-DDATE_EPOCH=seconds] -DOUTPUT=page.1.gz -P render.cmake
#   cmake -DSCDOC=... -DGROFF=... -DSOURCE=page.scd -DVERSION=x.y
#         [-DDATE_EPOCH=seconds] -DOUTPUT=page.1.txt -P render.cmake
# A line "@include PATH" is replaced by the text of that file, PATH taken from
# the page's folder (fragments/ holds the text several pages share; a file
# not ending in .scd is taken as plain text, its backslashes kept); @VERSION@
# becomes the suite's version. The result is compressed with gzip -9n, so the
# page is the same for the same source.
cmake_policy(VERSION 3.22)
if(NOT DEFINED GROFF AND NOT DEFINED GZIP)
  message(FATAL_ERROR "render.cmake: GZIP or GROFF not given")
endif()
foreach(var SCDOC SOURCE VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "render.cmake: ${var} not given")
  endif()
endforeach()

# Replaces every "@include NAME" line, also within fragments, a few levels deep.
function(expand file out)
  file(READ ${file} text)
  foreach(depth RANGE 4)
    string(REGEX MATCHALL "(^|\n)@include [A-Za-z0-9_./-]+\n" includes "${text}")
    if(NOT includes)
      set(${out} "${text}" PARENT_SCOPE)
      return()
    endif()
    foreach(include IN LISTS includes)
      string(STRIP "${include}" line)
      string(REPLACE "@include " "" name "${line}")
      if(NOT EXISTS ${base}/${name})
        message(FATAL_ERROR "${file}: no fragment ${name}")
      endif()
      file(READ ${base}/${name} fragment)
      # A file that is not scdoc (an example settings file) is shown as it
      # stands: scdoc would drop its backslashes unless they are doubled.
      if(NOT name MATCHES "[.]scd$")
        string(REPLACE "\\" "\\\\" fragment "${fragment}")
      endif()
      string(REPLACE "${line}\n" "${fragment}" text "${text}")
    endforeach()
  endforeach()
  message(FATAL_ERROR "${file}: fragments included too deep")
endfunction()

get_filename_component(base ${SOURCE} DIRECTORY)
expand(${SOURCE} text)
# scdoc dates the page from SOURCE_DATE_EPOCH when it is set.
if(DEFINED DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${DATE_EPOCH})
endif()
string(REPLACE "@VERSION@" "${VERSION}" text "${text}")
# One newline at the end, however the source ends.
string(REGEX REPLACE "\n+$" "\n" text "${text}")
set(expanded ${OUTPUT}.scd)
set(roff ${OUTPUT}.roff)
file(WRITE ${expanded} "${text}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${expanded} OUTPUT_FILE ${roff}
                ERROR_VARIABLE problem RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${roff})
  message(FATAL_ERROR "${SOURCE}: scdoc: ${problem}")
endif()
if(DEFINED GROFF)
  # Plain UTF-8 text: no bold, underline or colour sequences.
  execute_process(COMMAND ${GROFF} -t -man -rHY=0 -Tutf8 -P-c -P-b -P-o -P-u INPUT_FILE ${roff}
                  OUTPUT_FILE ${OUTPUT} ERROR_VARIABLE problem RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${SOURCE}: groff: ${problem}")
  endif()
else()
  execute_process(COMMAND ${GZIP} -9nc INPUT_FILE ${roff} OUTPUT_FILE ${OUTPUT}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${SOURCE}: gzip failed")
  endif()
endif()
file(REMOVE ${expanded} ${roff})
