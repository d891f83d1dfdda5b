# SPDX-License-Identifier: GPL-3.0-or-later
# What a Windows program carries about itself, and the project's metadata it
# is made from.
#
#   caltrim_windows_resources(<target> [DESCRIPTION <text>])
#
# gives a program caltrim's icon (also its windows' icon), a version resource
# (the Details tab of the file's properties, the name Task Manager shows: the
# product, the version, the program's job, the copyright and licence) and an
# application manifest (packaging/caltrim.rc.in, packaging/caltrim.manifest.in).
# The program's job is the NAME line of its manual page, docs/man/<name>.1.scd,
# read when CMake configures (and again whenever the page changes), unless
# DESCRIPTION gives it; a program with neither is an error.
#
# The metadata, one place for the programs and the installer
# (cmake/windows-package.cmake):
#   CALTRIM_COPYRIGHT   "Copyright 2026 caltrim developers": the Debian
#                       copyright file's line for caltrim's own files
#                       (packaging/copyright.in)
#   CALTRIM_PUBLISHER   the holder alone, "caltrim developers"
#   CALTRIM_CONTACT     who answers for the package, "Name <address>", or
#                       the name alone when the build knows no real address
#   CALTRIM_CONTACT_ADDRESS, CALTRIM_URL   the address and the project's web
#                       address, empty when not known
# A build that knows the contact passes -DCALTRIM_MAINTAINER="Name <address>"
# (and -DCALTRIM_URL=...); an address of the documentation domains
# (example.org and the like) is a placeholder and is left out.

# This file is read once for every folder that gives programs resources.
function(caltrim_warn_once text)
  get_property(said GLOBAL PROPERTY CALTRIM_WARNED)
  if(NOT text IN_LIST said)
    set_property(GLOBAL APPEND PROPERTY CALTRIM_WARNED "${text}")
    message(WARNING "${text}")
  endif()
endfunction()

set(caltrim_copyright_in ${CMAKE_SOURCE_DIR}/packaging/copyright.in)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${caltrim_copyright_in})
file(STRINGS ${caltrim_copyright_in} caltrim_copyright_lines REGEX "^Copyright: ")
if(NOT caltrim_copyright_lines)
  message(FATAL_ERROR "${caltrim_copyright_in} names no copyright holder")
endif()
list(GET caltrim_copyright_lines 0 caltrim_copyright_line)
string(REGEX REPLACE "^Copyright: *" "" caltrim_copyright_line "${caltrim_copyright_line}")
set(CALTRIM_COPYRIGHT "Copyright ${caltrim_copyright_line}")
string(REGEX REPLACE "^[0-9][-0-9, ]* +" "" CALTRIM_PUBLISHER "${caltrim_copyright_line}")

set(CALTRIM_MAINTAINER "" CACHE STRING
    "Who answers for the Windows package, \"Name <address>\" (the copyright holder when empty)")
# A build folder configured before keeps the placeholder that was once the
# default: it goes.
if(CALTRIM_MAINTAINER STREQUAL "caltrim maintainers <caltrim-maintainers@example.org>")
  set_property(CACHE CALTRIM_MAINTAINER PROPERTY VALUE "")
endif()
set(CALTRIM_URL "" CACHE STRING
    "The project's web address, for the installer's links (none when empty)")
# The domains kept for documentation and tests.
set(caltrim_placeholder_host "(^|[.])example[.](org|com|net)$|[.](example|invalid|test|localhost)$")
string(REGEX MATCH "<([^>]*)>" caltrim_address "${CALTRIM_MAINTAINER}")
set(CALTRIM_CONTACT_ADDRESS "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*@" "" caltrim_address_host "${CALTRIM_CONTACT_ADDRESS}")
string(REGEX REPLACE " *<[^>]*> *" "" caltrim_contact_name "${CALTRIM_MAINTAINER}")
if(NOT caltrim_contact_name)
  set(caltrim_contact_name "${CALTRIM_PUBLISHER}")
endif()
if(caltrim_address_host MATCHES "${caltrim_placeholder_host}")
  caltrim_warn_once(
    "CALTRIM_MAINTAINER: ${CALTRIM_CONTACT_ADDRESS} is a placeholder address, left out")
  set(CALTRIM_CONTACT_ADDRESS "")
endif()
if(CALTRIM_CONTACT_ADDRESS)
  set(CALTRIM_CONTACT "${caltrim_contact_name} <${CALTRIM_CONTACT_ADDRESS}>")
else()
  set(CALTRIM_CONTACT "${caltrim_contact_name}")
endif()
string(REGEX REPLACE "^[a-z]+://" "" caltrim_url_host "${CALTRIM_URL}")
string(REGEX REPLACE "[/:].*" "" caltrim_url_host "${caltrim_url_host}")
if(caltrim_url_host MATCHES "${caltrim_placeholder_host}")
  caltrim_warn_once("CALTRIM_URL: ${CALTRIM_URL} is a placeholder address, left out")
  set(CALTRIM_URL "")
endif()

# caltrim's icon, packaging/icons/caltrim.svg, as a Windows icon of 16 to 256
# pixels (the two smallest without the scale's fine lines,
# packaging/icons/small.css), and the installer's pictures: the icon at the
# head of its pages and on the band beside its first and last page. Made once
# for all programs and the installer.
set(CALTRIM_ICON ${CMAKE_BINARY_DIR}/icons/caltrim.ico)
set(CALTRIM_INSTALLER_HEADER ${CMAKE_BINARY_DIR}/icons/installer-header.bmp)
set(CALTRIM_INSTALLER_BAND ${CMAKE_BINARY_DIR}/icons/installer-band.bmp)
if(NOT TARGET caltrim_icon)
  find_program(CALTRIM_RSVG_CONVERT rsvg-convert)
  find_program(CALTRIM_ICOTOOL icotool)
  if(NOT CALTRIM_RSVG_CONVERT OR NOT CALTRIM_ICOTOOL)
    message(FATAL_ERROR
            "The Windows icon needs rsvg-convert and icotool: scripts/deps.sh installs them")
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(caltrim_icon_svg ${CMAKE_SOURCE_DIR}/packaging/icons/caltrim.svg)
  set(caltrim_icon_small_css ${CMAKE_SOURCE_DIR}/packaging/icons/small.css)
  set(caltrim_icon_commands)
  set(caltrim_icon_images)
  foreach(size 16 24 32 48 64 256)
    set(image ${CMAKE_BINARY_DIR}/icons/caltrim-${size}.png)
    set(style)
    if(size LESS 32)
      set(style --stylesheet ${caltrim_icon_small_css})
    endif()
    list(APPEND caltrim_icon_commands COMMAND ${CALTRIM_RSVG_CONVERT} ${style} --width ${size}
         --height ${size} --output ${image} ${caltrim_icon_svg})
    # The largest image stays PNG inside the icon, as Windows keeps it.
    if(size EQUAL 256)
      list(APPEND caltrim_icon_images --raw=${image})
    else()
      list(APPEND caltrim_icon_images ${image})
    endif()
  endforeach()
  # The installer's pictures: 150 by 57 pixels on white, 164 by 314 on the
  # icon's blue; Windows bitmaps (packaging/icons/bitmap.py).
  # Each: the bitmap, its width and height, the icon's size and place in it,
  # the background.
  set(caltrim_pictures)
  foreach(picture "HEADER 150 57 48 94 4 white" "BAND 164 314 128 18 48 #1d4f7c")
    separate_arguments(picture)
    list(POP_FRONT picture which width height size left top background)
    set(bitmap ${CALTRIM_INSTALLER_${which}})
    list(APPEND caltrim_pictures ${bitmap})
    list(APPEND caltrim_icon_commands COMMAND ${CALTRIM_RSVG_CONVERT} --width ${size}
         --height ${size} --page-width ${width} --page-height ${height} --left ${left}
         --top ${top} --background-color ${background} --output ${bitmap}.png ${caltrim_icon_svg}
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/icons/bitmap.py ${bitmap}.png
                 ${bitmap})
  endforeach()
  add_custom_command(OUTPUT ${CALTRIM_ICON} ${caltrim_pictures}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons
                     ${caltrim_icon_commands}
                     COMMAND ${CALTRIM_ICOTOOL} --create --output=${CALTRIM_ICON}
                             ${caltrim_icon_images}
                     DEPENDS ${caltrim_icon_svg} ${caltrim_icon_small_css}
                             ${CMAKE_SOURCE_DIR}/packaging/icons/bitmap.py
                     COMMENT "caltrim's icon" VERBATIM)
  add_custom_target(caltrim_icon ALL DEPENDS ${CALTRIM_ICON} ${caltrim_pictures})
endif()

# A string of a resource script: a quote is written twice, a backslash
# escaped.
function(caltrim_rc_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(caltrim_windows_resources target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(description "${arg_DESCRIPTION}")
  set(page ${CMAKE_SOURCE_DIR}/docs/man/${name}.1.scd)
  if(NOT description AND EXISTS ${page})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
    # "# NAME", then "<name> - <its job>".
    file(STRINGS ${page} lines REGEX "^${name} +- +")
    list(GET lines 0 line)
    string(REGEX REPLACE "^${name} +- +" "" description "${line}")
  endif()
  if(NOT description)
    message(FATAL_ERROR "${name}: no manual page ${page} with a NAME line, and no DESCRIPTION")
  endif()
  string(SUBSTRING "${description}" 0 1 first)
  string(SUBSTRING "${description}" 1 -1 rest)
  string(TOUPPER "${first}" first)

  caltrim_rc_string(CALTRIM_RC_DESCRIPTION "${first}${rest}")
  caltrim_rc_string(CALTRIM_RC_COMPANY "${CALTRIM_PUBLISHER}")
  caltrim_rc_string(CALTRIM_RC_COPYRIGHT "${CALTRIM_COPYRIGHT}")
  set(CALTRIM_RC_COMMENTS
      "Free software under the GNU General Public License version 3 or later (GPL-3.0-or-later)")
  set(CALTRIM_RC_NAME ${name})
  set(CALTRIM_RC_FILE ${name}${CMAKE_EXECUTABLE_SUFFIX})
  set(numbers)
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND numbers 0)
    else()
      list(APPEND numbers ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  list(JOIN numbers "," CALTRIM_RC_VERSION_COMMAS)
  list(JOIN numbers "." CALTRIM_RC_VERSION_DOTS)

  set(folder ${CMAKE_BINARY_DIR}/windows-resources)
  set(CALTRIM_RC_ICON ${CALTRIM_ICON})
  set(CALTRIM_RC_MANIFEST ${folder}/${name}.manifest)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/caltrim.manifest.in ${CALTRIM_RC_MANIFEST} @ONLY)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/caltrim.rc.in ${folder}/${name}.rc @ONLY)
  target_sources(${target} PRIVATE ${folder}/${name}.rc)
  # The script names the icon and the manifest: compiled again when they change.
  set_source_files_properties(${folder}/${name}.rc PROPERTIES
                              OBJECT_DEPENDS "${CALTRIM_ICON};${CALTRIM_RC_MANIFEST}")
  add_dependencies(${target} caltrim_icon)
endfunction()
