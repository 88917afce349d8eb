// Prints the headless tool's options as the man page's OPTIONS section, from the table --help
// reads, so that the page cannot drift from the program.
#include <cstdio>

#include "headless/options.hpp"

int main() {
  std::fputs(lighttrap::headlessOptionsManual().c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
