# What `cmake --install` puts under the prefix, and the Debian package cpack makes of it.
include(GNUInstallDirs)

foreach(tool lighttrap lighttrap-headless lighttrap-calibrate)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(TARGET lighttrap)
  # The desktop entry and its icon put the window program in the desktop's menu.
  install(FILES ${PROJECT_SOURCE_DIR}/data/lighttrap.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/lighttrap.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_PACKAGE_NAME lighttrap)
set(CPACK_PACKAGE_VENDOR "the lighttrap developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Watch light hold a glass bead in an optical trap")
set(CPACK_PACKAGE_CONTACT "lighttrap developers <lighttrap@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The run-time dependencies are read off the executables themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The calibration plots load their Cairo driver at run time, which no executable names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS plplot-driver-cairo)
include(${PROJECT_SOURCE_DIR}/python/package.cmake)
include(CPack)
