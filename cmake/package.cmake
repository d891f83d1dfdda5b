# Installing and packaging: every program of programs/, the simulated
# calibrator and extctrl in bin/, the documentation in share/doc/caltrim/,
# and a Debian package (cpack -G DEB) that declares the Qt libraries it needs.
include(GNUInstallDirs)

# cpack and `cmake --install` take what is built; `cmake --build build --target
# package` builds everything first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Every executable that programs/ defines, so that a program added there is
# installed with no change here.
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
install(TARGETS ${CALTRIM_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(caltrim_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/caltrim)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${caltrim_doc_dir})
install(FILES ${CMAKE_SOURCE_DIR}/tools/calsim/USAGE.md DESTINATION ${caltrim_doc_dir}/calsim)
if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/docs)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${caltrim_doc_dir})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME caltrim)
set(CPACK_PACKAGE_VENDOR caltrim)
set(CPACK_PACKAGE_CONTACT "caltrim developers <caltrim@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Calibration factor adjustment programs for multifunction calibrators")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Small programs, started by a host calibration program one test point at a time, that "
       "adjust the stored calibration factors of multifunction calibrators over RS-232, with a "
       "simulated calibrator (calsim) and a record tool (extctrl).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# dpkg-shlibdeps (dpkg-dev) finds the Qt libraries and their Debian packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
include(CPack)
