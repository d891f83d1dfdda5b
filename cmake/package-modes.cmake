# SPDX-License-Identifier: GPL-3.0-or-later
# Run by cpack before and after it writes a package (CPACK_PRE_BUILD_SCRIPTS,
# CPACK_POST_BUILD_SCRIPTS), so that the package's file modes do not depend on
# the umask of whoever builds it:
# - before: every folder and file that was installed for the package gets the
#   owner's read and execute bits for group and others too, and no write bit
#   for them (folders 0755, programs 0755, other files 0644);
# - after: the three members of the .deb (debian-binary, control.tar.*,
#   data.tar.*), which cpack writes under the umask, are marked 0644 in its ar
#   headers, as dpkg-deb marks them.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  execute_process(COMMAND chmod -R go=u,go-w "${CPACK_TEMPORARY_DIRECTORY}"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "chmod failed on ${CPACK_TEMPORARY_DIRECTORY}")
  endif()
  return()
endif()

set(mode_field "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "[.]deb$")
    continue()
  endif()
  file(SIZE "${package}" end)
  # An ar header: name (16), date (12), owner (6), group (6), mode (8), size
  # (10), "`\n"; the members follow the 8-byte "!<arch>\n", each padded to an
  # even length.
  set(at 8)
  while(at LESS end)
    file(READ "${package}" header OFFSET ${at} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    if(NOT size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar header at byte ${at}")
    endif()
    if(NOT mode STREQUAL mode_field)
      set(field_file "${package}.mode-field")
      file(WRITE "${field_file}" "${mode_field}")
      math(EXPR mode_at "${at} + 40")
      execute_process(COMMAND dd "of=${package}" bs=1 seek=${mode_at} conv=notrunc status=none
                      INPUT_FILE "${field_file}" RESULT_VARIABLE status)
      file(REMOVE "${field_file}")
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "${package}: the mode of the member at byte ${at} was not set")
      endif()
    endif()
    math(EXPR at "${at} + 60 + ${size} + ${size} % 2")
  endwhile()
endforeach()
