# SPDX-License-Identifier: GPL-3.0-or-later
# CALTRIM_PROGRAMS: every executable that programs/ defines, and the tools
# built with the project (calsim where it is built, extctrl), so that a
# program added there is installed and packaged with no change elsewhere.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
get_property(caltrim_program_dir_targets DIRECTORY ${CMAKE_SOURCE_DIR}/programs
             PROPERTY BUILDSYSTEM_TARGETS)
set(CALTRIM_PROGRAMS)
foreach(target IN LISTS caltrim_program_dir_targets)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    list(APPEND CALTRIM_PROGRAMS ${target})
  endif()
endforeach()
foreach(tool calsim extctrl)
  if(TARGET ${tool})
    list(APPEND CALTRIM_PROGRAMS ${tool})
  endif()
endforeach()
