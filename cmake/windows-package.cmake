# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows package: the programs, extctrl and the simulated multimeter in
# one folder with what they need beside them (the Qt DLLs, the windows and
# offscreen platform plugins, the style plugin, the compiler's C++ runtime),
# the documentation with the manual pages as text and the example settings;
# as a zip (cpack -G ZIP) and as an installer (cpack -G NSIS) that installs
# per machine into Program Files. The build folder's bin/ gets the same DLLs
# and plugins, so that the programs run from there too.
if(NOT CALTRIM_WINDOWS_QT)
  message(FATAL_ERROR "The Windows programs need a Windows Qt: -DCALTRIM_WINDOWS_QT=<prefix>")
endif()

# calsim is not built for Windows.
include(${CMAKE_CURRENT_LIST_DIR}/shipped_programs.cmake)
install(TARGETS ${CALTRIM_PROGRAMS} caltrim_simmeter RUNTIME DESTINATION .)

# What windeployqt would put beside the programs: the Qt modules they link,
# the platform plugins (windows for a desktop, offscreen for scripted runs
# without one) and the style.
set(caltrim_qt_dlls)
foreach(module Core Gui Widgets SerialPort Svg Charts)
  list(APPEND caltrim_qt_dlls ${CALTRIM_WINDOWS_QT}/bin/Qt6${module}.dll)
endforeach()
set(caltrim_qt_plugins platforms/qwindows.dll platforms/qoffscreen.dll
                       styles/qwindowsvistastyle.dll)
# The compiler's shared C++ runtime, which the Qt DLLs use too.
set(caltrim_runtime_dlls)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    find_file(found_${dll} ${dll} PATHS /usr/${MINGW_PREFIX}/lib NO_DEFAULT_PATH)
    set(found "${found_${dll}}")
  endif()
  if(NOT EXISTS "${found}")
    message(FATAL_ERROR "The C++ runtime's ${dll} was not found beside ${CMAKE_CXX_COMPILER}")
  endif()
  list(APPEND caltrim_runtime_dlls "${found}")
endforeach()

set(caltrim_bin ${CMAKE_BINARY_DIR}/bin)
set(caltrim_deployed)
foreach(file IN LISTS caltrim_qt_dlls caltrim_runtime_dlls)
  get_filename_component(name ${file} NAME)
  list(APPEND caltrim_deployed ${caltrim_bin}/${name})
  add_custom_command(OUTPUT ${caltrim_bin}/${name}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${caltrim_bin}/${name}
                     DEPENDS ${file} VERBATIM)
  install(FILES ${file} DESTINATION .)
endforeach()
foreach(plugin IN LISTS caltrim_qt_plugins)
  get_filename_component(folder ${plugin} DIRECTORY)
  set(file ${CALTRIM_WINDOWS_QT}/plugins/${plugin})
  list(APPEND caltrim_deployed ${caltrim_bin}/${plugin})
  add_custom_command(OUTPUT ${caltrim_bin}/${plugin}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${caltrim_bin}/${folder}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${caltrim_bin}/${plugin}
                     DEPENDS ${file} VERBATIM)
  install(FILES ${file} DESTINATION ${folder})
endforeach()
# The face the drift report's charts ask for, in the toolkit's font folder
# beside the programs (lib\fonts): the offscreen platform draws with it
# where the system's font folder holds no font (under wine), so that a
# chart's dates are measured and drawn, not cut to "2027...".
set(caltrim_font_dir /usr/share/fonts/truetype/dejavu)
foreach(font DejaVuSans.ttf DejaVuSans-Bold.ttf)
  if(NOT EXISTS ${caltrim_font_dir}/${font})
    message(FATAL_ERROR "${caltrim_font_dir}/${font} is missing: run scripts/deps.sh")
  endif()
  list(APPEND caltrim_deployed ${caltrim_bin}/lib/fonts/${font})
  add_custom_command(OUTPUT ${caltrim_bin}/lib/fonts/${font}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${caltrim_bin}/lib/fonts
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${caltrim_font_dir}/${font}
                             ${caltrim_bin}/lib/fonts/${font}
                     DEPENDS ${caltrim_font_dir}/${font} VERBATIM)
  install(FILES ${caltrim_font_dir}/${font} DESTINATION lib/fonts)
endforeach()
# Their licence, whose notice goes with every copy.
install(FILES /usr/share/doc/fonts-dejavu-core/copyright DESTINATION lib/fonts
        RENAME LICENSE-DejaVu.txt)
add_custom_target(windows_runtime ALL DEPENDS ${caltrim_deployed})

# The documentation: the guide and the README with the pictures they show,
# the manual pages as text (scdoc, then groff), the example settings.
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/guide.md
              ${CMAKE_SOURCE_DIR}/docs/fault-matrix.md DESTINATION doc)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/images DESTINATION doc)
install(FILES ${CMAKE_SOURCE_DIR}/docs/examples/caltrim.ini DESTINATION doc/examples)
find_program(CALTRIM_SCDOC scdoc)
find_program(CALTRIM_GROFF groff)
if(NOT CALTRIM_SCDOC OR NOT CALTRIM_GROFF)
  message(FATAL_ERROR "The manual pages need scdoc and groff: run scripts/deps.sh")
endif()
set(CALTRIM_RELEASE_EPOCH 1797206400) # 2026-12-14, as the Debian package's pages
file(GLOB caltrim_man_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.scd)
# calsim serves pseudo-terminals: a tool of the Linux side only.
list(FILTER caltrim_man_sources EXCLUDE REGEX "/calsim[.]1[.]scd$")
file(GLOB caltrim_man_fragments CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/fragments/*)
set(caltrim_man_pages)
foreach(source IN LISTS caltrim_man_sources)
  get_filename_component(page ${source} NAME)
  string(REGEX REPLACE "\\.scd$" "" page ${page})
  set(output ${CMAKE_BINARY_DIR}/man/${page}.txt)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${CALTRIM_SCDOC} -DGROFF=${CALTRIM_GROFF} -DSOURCE=${source}
            -DVERSION=${PROJECT_VERSION} -DDATE_EPOCH=${CALTRIM_RELEASE_EPOCH} -DOUTPUT=${output}
            -P ${CMAKE_SOURCE_DIR}/docs/man/render.cmake
    DEPENDS ${source} ${caltrim_man_fragments} ${CMAKE_SOURCE_DIR}/docs/examples/caltrim.ini
            ${CMAKE_SOURCE_DIR}/docs/man/render.cmake
    COMMENT "Manual page ${page} as text" VERBATIM)
  list(APPEND caltrim_man_pages ${output})
endforeach()
add_custom_target(man ALL DEPENDS ${caltrim_man_pages})
install(FILES ${caltrim_man_pages} DESTINATION doc/man)

# Who answers for the package, and the licences of what it ships (the
# installer's licence page), with the text of caltrim's own licence beside it.
set(CALTRIM_MAINTAINER "caltrim maintainers <caltrim-maintainers@example.org>"
    CACHE STRING "The package's maintainer, \"Name <address>\"")
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows-notice.txt.in
               ${CMAKE_BINARY_DIR}/package-files/NOTICE.txt @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package-files/NOTICE.txt DESTINATION doc)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION doc RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME caltrim)
set(CPACK_PACKAGE_VENDOR caltrim)
set(CPACK_PACKAGE_FILE_NAME caltrim-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "calibration factor adjustment for multifunction calibrators")
set(CPACK_PACKAGE_INSTALL_DIRECTORY caltrim)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY caltrim)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_BINARY_DIR}/package-files/NOTICE.txt)
set(CPACK_STRIP_FILES ON)
# Per machine, into the 64-bit Program Files; an uninstaller in Windows'
# list of programs; the PATH page offers to add the folder and adds nothing
# unless asked.
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# A 64-bit installer for the 64-bit programs (runs where a 32-bit one may
# not: a Windows without its 32-bit part).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_DISPLAY_NAME "caltrim ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "caltrim ${PROJECT_VERSION}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MENU_LINKS "doc/guide.md" "caltrim guide")
include(CPack)
