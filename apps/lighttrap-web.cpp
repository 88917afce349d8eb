// lighttrap in a web page: the same core, drawn into the page's canvas and steered by its keys.
#include <memory>

#include "platform/web/web_platform.hpp"
#include "sim/loop.hpp"

int main() {  // the program takes no arguments
  lighttrap::WebPlatform platform("#screen");
  int exitCode = 0;
  {
    lighttrap::Services io(platform);
    auto state = std::make_unique<lighttrap::SimulationState>();
    exitCode = lighttrap::runProgram(*state, io);
  }
  // Resumed after a wait, main returns to the browser, not to whoever started it: the page
  // learns the exit code from the platform.
  platform.ended(exitCode);
  return exitCode;
}
