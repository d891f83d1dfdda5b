# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack before it writes a package (CPACK_PROJECT_CONFIG_FILE): every
# file, folder and archive member of the package is dated SOURCE_DATE_EPOCH,
# and the gzip streams carry no time at all, so that the same tree gives the
# same package. A SOURCE_DATE_EPOCH that the packager sets wins; otherwise it
# is the time of the source tree's last commit, or, outside a git checkout of
# the tree, the date of this version's changelog entry.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()
set(caltrim_epoch "${CPACK_CALTRIM_RELEASE_EPOCH}")
find_program(caltrim_git git)
if(caltrim_git)
  # Only a checkout of this very tree: not a repository that happens to hold an
  # unpacked source release somewhere inside it.
  execute_process(COMMAND ${caltrim_git} -C "${CPACK_CALTRIM_SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                  RESULT_VARIABLE status)
  if(status EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${CPACK_CALTRIM_SOURCE_DIR}" source)
  endif()
  if(status EQUAL 0 AND top STREQUAL source)
    execute_process(COMMAND ${caltrim_git} -C "${CPACK_CALTRIM_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE committed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
                    RESULT_VARIABLE status)
    if(status EQUAL 0 AND committed MATCHES "^[0-9]+$")
      set(caltrim_epoch ${committed})
    endif()
  endif()
endif()
set(ENV{SOURCE_DATE_EPOCH} ${caltrim_epoch})
