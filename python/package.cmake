# The Python module's share of the Debian package: the interpreter it was built for, and NumPy,
# which it imports at run time (no shared library names either).
if(TARGET lighttrap_python)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ${LIGHTTRAP_PYTHON_DEPENDS}")
  # The plots need matplotlib, the tables pandas; neither is needed to run or calibrate.
  list(APPEND CPACK_DEBIAN_PACKAGE_SUGGESTS python3-matplotlib python3-pandas)
  list(JOIN CPACK_DEBIAN_PACKAGE_SUGGESTS ", " CPACK_DEBIAN_PACKAGE_SUGGESTS)
endif()
