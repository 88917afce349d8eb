// lighttrap: light holding a glass bead in an optical trap, live, in a full-screen window.
#include <memory>

#include "platform/sdl/sdl_platform.hpp"
#include "sim/loop.hpp"

int main() {  // the program takes no arguments
  lighttrap::SdlPlatform platform;
  lighttrap::Services io(platform);
  auto state = std::make_unique<lighttrap::SimulationState>();
  return lighttrap::runProgram(*state, io);
}
