# SPDX-License-Identifier: GPL-3.0-or-later
# Installing and packaging: every program of programs/, the simulated
# calibrator and extctrl in bin/, their manual pages, bash completion, the
# documentation with the copyright file and changelog in share/doc/caltrim/,
# and a Debian package (cpack -G DEB) that declares the Qt libraries it needs.
include(GNUInstallDirs)

# cpack, `cmake --install` and `cmake --build build --target package` take what
# is built (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY): build first.
include(${CMAKE_CURRENT_LIST_DIR}/shipped_programs.cmake)
install(TARGETS ${CALTRIM_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The documentation in the source tree's own layout, so that every relative
# link between the files still leads somewhere once installed.
set(caltrim_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/caltrim)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${caltrim_doc_dir})
install(FILES ${CMAKE_SOURCE_DIR}/tools/calsim/USAGE.md DESTINATION ${caltrim_doc_dir}/tools/calsim)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs DESTINATION ${caltrim_doc_dir} PATTERN man EXCLUDE)

# caltrim's icon in the desktop's icon theme (the same as the Windows
# programs').
install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/caltrim.svg
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)

# Who answers for the package: the Maintainer field, the changelog's trailer
# and the copyright file's contact.
set(CALTRIM_MAINTAINER "caltrim maintainers <caltrim-maintainers@example.org>"
    CACHE STRING "The package's maintainer, \"Name <address>\"")
# The date of this version's changelog entry; the manual pages carry it too,
# so that the same source gives the same package.
set(CALTRIM_RELEASE_EPOCH 1797206400) # 2026-12-14
set(caltrim_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${CALTRIM_RELEASE_EPOCH})
string(TIMESTAMP CALTRIM_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${caltrim_saved_epoch}")

find_program(CALTRIM_GZIP gzip)
set(caltrim_package_dir ${CMAKE_BINARY_DIR}/package-files)
# The copyright file names what the programs link to from elsewhere: simdjson
# too, unless it is compiled into extctrl from its source release.
if(CALTRIM_SIMDJSON_SOURCE)
  string(CONCAT CALTRIM_LINKED_COMMENT
         "Qt 6, which the programs link to, comes from its own Debian packages\n"
         " and is not part of this package. extctrl holds simdjson, compiled in from\n"
         " its source release, under the Apache License 2.0 (on Debian systems in\n"
         " `/usr/share/common-licenses/Apache-2.0').")
else()
  string(CONCAT CALTRIM_LINKED_COMMENT
         "Qt 6 and simdjson, which the programs link to, come from their own\n"
         " Debian packages and are not part of this package.")
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${caltrim_package_dir}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${caltrim_package_dir}/changelog @ONLY)
# gzip -9n: the same changelog gives the same bytes (no name, no time stamp).
add_custom_command(OUTPUT ${caltrim_package_dir}/changelog.gz
                   COMMAND ${CALTRIM_GZIP} -9nf -k ${caltrim_package_dir}/changelog
                   DEPENDS ${caltrim_package_dir}/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${caltrim_package_dir}/changelog.gz)
install(FILES ${caltrim_package_dir}/copyright ${caltrim_package_dir}/changelog.gz
        DESTINATION ${caltrim_doc_dir})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME caltrim)

# Debian's rule for share/doc: a document over 4 kB is compressed with gzip -9n
# (no name, no time stamp), except the copyright file and what a browser opens
# as it is (HTML, style sheets, scripts, pictures) or is compressed already.
install(CODE "
  set(caltrim_docs \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${caltrim_doc_dir}\")
  file(GLOB_RECURSE caltrim_doc_files \"\${caltrim_docs}/*\")
  foreach(file IN LISTS caltrim_doc_files)
    file(SIZE \${file} size)
    get_filename_component(name \${file} NAME)
    string(TOLOWER \${name} name)
    if(size GREATER 4096 AND NOT name STREQUAL \"copyright\" AND NOT IS_SYMLINK \${file}
       AND NOT name MATCHES \"[.](x?html?|css|js|png|gif|jpe?g|svg|ico|gz|xz|bz2|zip|pdf)$\")
      execute_process(COMMAND \"${CALTRIM_GZIP}\" -9nf \${file} RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"gzip failed on \${file}\")
      endif()
    endif()
  endforeach()
")

# Bash completion: extctrl completes the suite's programs from the list above.
list(JOIN CALTRIM_PROGRAMS " " CALTRIM_PROGRAM_NAMES)
configure_file(${CMAKE_SOURCE_DIR}/packaging/extctrl.bash.in ${caltrim_package_dir}/extctrl @ONLY)
install(FILES ${caltrim_package_dir}/extctrl
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/calsim.bash
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME calsim)

# Manual pages: docs/man/NAME.SECTION.scd, turned into roff by scdoc and
# compressed (docs/man/render.cmake).
find_program(CALTRIM_SCDOC scdoc)
if(NOT CALTRIM_SCDOC OR NOT CALTRIM_GZIP)
  message(FATAL_ERROR "The manual pages need scdoc and gzip: run scripts/deps.sh")
endif()
file(GLOB caltrim_man_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/*.scd)
file(GLOB caltrim_man_fragments CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/fragments/*)
set(caltrim_man_pages)
foreach(source IN LISTS caltrim_man_sources)
  get_filename_component(page ${source} NAME)
  string(REGEX REPLACE "\\.scd$" "" page ${page})
  string(REGEX MATCH "[1-9]$" section ${page})
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSCDOC=${CALTRIM_SCDOC} -DGZIP=${CALTRIM_GZIP} -DSOURCE=${source}
            -DVERSION=${PROJECT_VERSION} -DDATE_EPOCH=${CALTRIM_RELEASE_EPOCH} -DOUTPUT=${output}
            -P ${CMAKE_SOURCE_DIR}/docs/man/render.cmake
    DEPENDS ${source} ${caltrim_man_fragments} ${CMAKE_SOURCE_DIR}/docs/examples/caltrim.ini
            ${CMAKE_SOURCE_DIR}/docs/man/render.cmake
    COMMENT "Manual page ${page}" VERBATIM)
  list(APPEND caltrim_man_pages ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(man ALL DEPENDS ${caltrim_man_pages})

# No .comment section (the compiler's and the C runtime objects' version
# notes) in what is shipped: the programs here, and the libraries installed
# into the suite's private folder (the simulated multimeter), which are
# loaded, never run, and so not executable.
install(CODE "
  set(caltrim_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(caltrim_lib \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/caltrim\")
  file(GLOB caltrim_shipped \"\${caltrim_bin}/*\" \"\${caltrim_lib}/*\")
  foreach(file IN LISTS caltrim_shipped)
    if(IS_SYMLINK \${file})
      continue()
    endif()
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \${file}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"objcopy failed on \${file}\")
    endif()
    if(file MATCHES \"[.]so([.][0-9]+)*$\" AND file MATCHES \"^\${caltrim_lib}/\")
      file(CHMOD \${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME caltrim)
set(CPACK_PACKAGE_VENDOR caltrim)
set(CPACK_PACKAGE_CONTACT "${CALTRIM_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CALTRIM_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "calibration factor adjustment for multifunction calibrators")
# The extended description as the control file shows it: lines of at most
# 80 characters.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Small programs, started by a host calibration program one test point at\n"
       "a time, that adjust the stored calibration factors of K615/K819\n"
       "multifunction calibrators and E367 installation-tester calibrators over\n"
       "RS-232, and read a multimeter over GPIB. The host hands each program the\n"
       "test point in a record file and reads back its verdict.\n"
       "\n"
       "The package also holds a simulated calibrator (calsim) to try every\n"
       "program without an instrument, and a record tool (extctrl) that writes\n"
       "and reads the record by hand, reads the adjustment history, reports how\n"
       "every calibration factor drifted (a page with charts, or CSV) and checks\n"
       "whether a station can run the suite.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Control files 0644 and directories 0755 whatever the umask of the build.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# dpkg-shlibdeps (dpkg-dev) finds the Qt libraries and their Debian packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
# The same tree gives the same package: every member is dated the last
# commit (cmake/package-epoch.cmake, run by cpack, sets SOURCE_DATE_EPOCH,
# which also leaves the time out of the gzip streams), and its modes do not
# follow the umask (cmake/package-modes.cmake). cpack sorts the members and
# gives them to root.
set(CPACK_CALTRIM_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_CALTRIM_RELEASE_EPOCH ${CALTRIM_RELEASE_EPOCH})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package-epoch.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-modes.cmake)
include(CPack)
