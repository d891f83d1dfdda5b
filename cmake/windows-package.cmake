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
add_custom_target(windows_runtime ALL DEPENDS ${caltrim_deployed})

# The documentation (cmake/windows-docs.cmake): the guide, the README and the
# fault matrix as HTML pages (the Start menu's guide) and as markdown, with
# the pictures they show; the manual pages as text (scdoc, then groff); the
# example settings in their Windows form; every text file with CR LF.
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
set(CALTRIM_WINDOWS_MAN_PAGES ${caltrim_man_sources})
include(${CMAKE_CURRENT_LIST_DIR}/windows-docs.cmake)
# The fonts' licence, whose notice goes with every copy, in CR LF as every
# text file the package ships.
set(caltrim_font_licence ${CMAKE_BINARY_DIR}/package-files/LICENSE-DejaVu.txt)
add_custom_command(OUTPUT ${caltrim_font_licence}
                   COMMAND ${CALTRIM_DOCS_PYTHON} ${caltrim_windows_text} crlf
                           /usr/share/doc/fonts-dejavu-core/copyright ${caltrim_font_licence}
                   DEPENDS /usr/share/doc/fonts-dejavu-core/copyright ${caltrim_windows_text}
                   VERBATIM)
target_sources(windows_docs PRIVATE ${caltrim_font_licence})
install(FILES ${caltrim_font_licence} DESTINATION lib/fonts)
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
  caltrim_windows_text(${output} man/${page}.txt)
endforeach()
add_custom_target(man ALL DEPENDS ${caltrim_man_pages})
add_dependencies(windows_docs man)

# Who answers for the package, and the licences of what it ships (the
# installer's licence page), with the text of caltrim's own licence beside it.
# The contact is the project's metadata (cmake/windows-resources.cmake): a
# name, with an address only where the build knows a real one.
include(${CMAKE_CURRENT_LIST_DIR}/windows-resources.cmake)
set(CALTRIM_MAINTAINER "${CALTRIM_CONTACT}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows-notice.txt.in
               ${CMAKE_BINARY_DIR}/package-files/NOTICE.txt @ONLY)
caltrim_windows_text(${CMAKE_BINARY_DIR}/package-files/NOTICE.txt NOTICE.txt)
caltrim_windows_text(${CMAKE_SOURCE_DIR}/LICENSE LICENSE.txt)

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
# The programs lie in the installation folder itself: the PATH page adds that
# folder (CPack's default would add a bin folder that does not exist).
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
set(CPACK_NSIS_DISPLAY_NAME "caltrim ${PROJECT_VERSION}")
set(CPACK_NSIS_PACKAGE_NAME "caltrim ${PROJECT_VERSION}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MENU_LINKS "doc/guide.html" "caltrim guide")

# --- How the installer and the installed package present themselves --------
# caltrim's icon on the installer and the uninstaller and in the pictures of
# their pages, and "caltrim <version>" at the foot of their pages. Windows'
# list of installed programs shows the icon of the installed extctrl.exe, the
# folder, the size on disk, the publisher and, where the build knows them
# (cmake/windows-resources.cmake), the contact's address and the project's web
# address; an unknown one is left out, never made up.
set(CPACK_NSIS_MUI_ICON ${CALTRIM_ICON})
set(CPACK_NSIS_MUI_UNIICON ${CALTRIM_ICON})
set(CPACK_NSIS_MUI_HEADERIMAGE ${CALTRIM_INSTALLER_HEADER})
set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP ${CALTRIM_INSTALLER_BAND})
set(CPACK_NSIS_MUI_UNWELCOMEFINISHPAGE_BITMAP ${CALTRIM_INSTALLER_BAND})
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_INSTALLED_ICON_NAME extctrl.exe)
set(CPACK_NSIS_CONTACT "${CALTRIM_CONTACT_ADDRESS}")
set(CPACK_NSIS_URL_INFO_ABOUT "${CALTRIM_URL}")
set(CPACK_NSIS_HELP_LINK "${CALTRIM_URL}")
# cpack reads these variables back from CPackConfig.cmake as CMake code: the
# NSIS code is escaped for that (backslashes, quotes, dollars) as cpack
# escapes its own.
function(caltrim_nsis_code variable code)
  string(CONFIGURE "${code}" code @ONLY)
  string(REGEX REPLACE "([\\$\"])" "\\\\\\1" code "${code}")
  set(${variable} "${${variable}}\n${code}" PARENT_SCOPE)
endfunction()
# The foot line is set here rather than through CPACK_NSIS_BRANDING_TEXT,
# which always asks to trim it, and makensis built for Linux cannot.
caltrim_nsis_code(CPACK_NSIS_DEFINES [=[
  !include "FileFunc.nsh"
  BrandingText "caltrim @PROJECT_VERSION@"]=])
set(caltrim_uninstall_key
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
# The publisher is the copyright holder (the vendor names the program's own
# registry key, Software\caltrim\caltrim, and stays as it is).
caltrim_nsis_code(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [=[
  WriteRegStr SHCTX "@caltrim_uninstall_key@" "Publisher" "@CALTRIM_PUBLISHER@"
  WriteRegStr SHCTX "@caltrim_uninstall_key@" "InstallLocation" "$INSTDIR"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "@caltrim_uninstall_key@" "EstimatedSize" "$0"]=])
# The options page's "Create caltrim Desktop Icon" box (or /DESKTOP on the
# command line of a silent install) puts the Start menu's first entry, the
# guide, on the desktop of every user, with caltrim's icon; the uninstaller
# takes it away.
list(GET CPACK_NSIS_MENU_LINKS 0 caltrim_desktop_target)
list(GET CPACK_NSIS_MENU_LINKS 1 caltrim_desktop_name)
string(REPLACE "/" "\\" caltrim_desktop_target "${caltrim_desktop_target}")
caltrim_nsis_code(CPACK_NSIS_CREATE_ICONS_EXTRA [=[
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DESKTOP" $R1
  IfErrors +2 0
    StrCpy $INSTALL_DESKTOP 1
  StrCmp $INSTALL_DESKTOP 1 0 +2
    CreateShortCut "$DESKTOP\@caltrim_desktop_name@.lnk" "$INSTDIR\@caltrim_desktop_target@" \
                   "" "$INSTDIR\extctrl.exe" 0]=])
caltrim_nsis_code(CPACK_NSIS_DELETE_ICONS_EXTRA [=[
  Delete "$DESKTOP\@caltrim_desktop_name@.lnk"]=])
include(CPack)
