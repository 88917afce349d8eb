# What `cmake --install` puts under the prefix, and the Debian package cpack makes of it.
include(GNUInstallDirs)

# Each man page carries the version, and a tool's options come from the table its --help reads,
# printed by a small program of its own; the page is installed compressed, as Debian keeps them.
# A cross build cannot run that program here, and installs no man pages.
if(CMAKE_CROSSCOMPILING)
  set(man OFF)
else()
  set(man ON)
endif()
if(man AND TARGET lighttrap-headless)
  add_executable(lighttrap_headless_man_options apps/headless/man_options.cpp)
  target_link_libraries(lighttrap_headless_man_options PRIVATE lighttrap_headless_tool)
  set(man_options.lighttrap-headless lighttrap_headless_man_options)
endif()
if(man AND TARGET lighttrap-calibrate)
  add_executable(lighttrap_calibrate_man_options apps/calibrate_tool/man_options.cpp)
  target_link_libraries(lighttrap_calibrate_man_options PRIVATE lighttrap_calibrate_tool)
  set(man_options.lighttrap-calibrate lighttrap_calibrate_man_options)
endif()
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages)
foreach(tool lighttrap lighttrap-headless lighttrap-calibrate)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(NOT man)
      continue()
    endif()
    set(source ${PROJECT_SOURCE_DIR}/docs/man/${tool}.1.in)
    set(page ${man_dir}/${tool}.1)
    set(generator ${man_options.${tool}})
    if(generator)
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
        COMMAND ${generator} > ${page}.options
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${page} -DOPTIONS_FILE=${page}.options
                -DVERSION=${PROJECT_VERSION} -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
        DEPENDS ${source} ${generator} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake VERBATIM)
    else()
      add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${page} -DVERSION=${PROJECT_VERSION}
                -P ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake
        DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/man_page.cmake VERBATIM)
    endif()
    add_custom_command(OUTPUT ${page}.gz COMMAND gzip -9nkf ${page} DEPENDS ${page} VERBATIM)
    list(APPEND man_pages ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
if(man_pages)
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
endif()
if(TARGET lighttrap)
  # The desktop entry and its icon put the window program in the desktop's menu.
  install(FILES ${PROJECT_SOURCE_DIR}/data/lighttrap.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/data/lighttrap.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The package's own documents, where Debian keeps them: the copyright and the changelog,
# compressed as the man pages are.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/lighttrap)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/data/debian/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/data/debian/changelog)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/data/debian/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${doc_dir})

set(CPACK_PACKAGE_NAME lighttrap)
set(CPACK_PACKAGE_VENDOR "the lighttrap developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Watch light hold a glass bead in an optical trap")
set(CPACK_PACKAGE_DESCRIPTION
  "Photons stream from an arc at the edge of a 640 x 480, 16-colour picture
and, with dual beams, from the other side too, aimed at a focus near the
centre. Where a photon crosses the surface of a glass bead it is refracted
by Snell's law or now and then reflected, and every crossing pushes the
bead: together the pushes hold it in the beams, as light holds a bead in
optical tweezers.
.
The package holds the window program (lighttrap), a headless tool that runs
the same model without a window for scripts and checks (lighttrap-headless),
a tool that calibrates the trap's stiffness as real optical tweezers are
calibrated (lighttrap-calibrate), and the lighttrap Python module over the
same model.")
set(CPACK_PACKAGE_CONTACT "lighttrap maintainers <maintainers@users.noreply.c-seed-8c974ebd.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debian's own form: stripped programs, control files of the modes dpkg expects.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The run-time dependencies are read off the executables themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The calibration plots load their Cairo driver at run time, which no executable names.
set(CPACK_DEBIAN_PACKAGE_DEPENDS plplot-driver-cairo)
include(${PROJECT_SOURCE_DIR}/python/package.cmake)
include(CPack)
