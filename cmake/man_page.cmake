# Writes a man page from its source: the version into .TH, and the options section printed by
# the program's own table (OPTIONS_FILE, or none). Run as cmake -P with SOURCE, OUTPUT, VERSION.
cmake_minimum_required(VERSION 3.22)
file(READ ${SOURCE} page)
set(options "")
if(OPTIONS_FILE)
  file(READ ${OPTIONS_FILE} options)
endif()
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
string(REPLACE "@OPTIONS@\n" "${options}" page "${page}")
file(WRITE ${OUTPUT}.new "${page}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
