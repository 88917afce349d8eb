// Prints the calibration tool's options as the man page's OPTIONS section, from the table
// --help reads, so that the page cannot drift from the program.
#include <cstdio>

#include "calibrate_tool/command_line.hpp"

int main() {
  std::fputs(lighttrap::calibrate_tool::optionsManual().c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
