# SPDX-License-Identifier: GPL-3.0-or-later
# Writes OUT, a source file whose sourceRevision() names the revision the
# build's sources come from: REVISION when given (a build from a release
# tarball that knows its own), else the checkout's commit (12 digits, with
# "-modified" when tracked files differ from it), else nothing. OUT is
# rewritten only when its text changes, so an unchanged revision rebuilds
# nothing. Run with cmake -DSOURCE=<checkout> -DOUT=<file> [-DREVISION=...] -P.
set(revision "${REVISION}")
if(revision STREQUAL "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${SOURCE}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(failed)
      set(revision "")
    else()
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE}" status --porcelain
                              --untracked-files=no
                      OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
      if(NOT failed AND NOT changes STREQUAL "")
        string(APPEND revision "-modified")
      endif()
    endif()
  endif()
endif()
# Nothing but a revision's own characters reaches the C++ string.
string(REGEX REPLACE "[^0-9A-Za-z._+-]" "" revision "${revision}")
set(text "// Written by cmake/source_revision.cmake at build time.\n#include \"core/version.h\"\n\nnamespace caltrim {\n\nconst char* sourceRevision() { return \"${revision}\"; }\n\n} // namespace caltrim\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
