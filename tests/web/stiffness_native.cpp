// The page's stiffness sweep built for this machine, to compare the page's WebAssembly result
// with: the same setup in, every number out with 17 significant digits as JSON.
// Usage: stiffness_native DUAL WIDTH COLLIMATED HEIGHT SEED
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stiffness/sweep.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: stiffness_native DUAL WIDTH COLLIMATED HEIGHT SEED\n", stderr);
    return 2;
  }
  lighttrap::stiffness::Setup setup;
  setup.dualBeams = std::string(argv[1]) == "1";
  setup.beamWidth = std::strtod(argv[2], nullptr);
  setup.collimated = std::string(argv[3]) == "1";
  setup.beamHeight = std::atoi(argv[4]);
  setup.seed = static_cast<std::uint32_t>(std::strtoul(argv[5], nullptr, 10));
  const auto r = lighttrap::stiffness::measure(setup);
  std::printf("{\"levels\":[");
  for (std::size_t i = 0; i < r.levels.size(); ++i) {
    const auto& l = r.levels[i];
    std::printf("%s{\"force\":%.17g,\"meanY\":%.17g,\"errorY\":%.17g,\"escaped\":%s}",
                i == 0 ? "" : ",", l.force, l.meanY, l.errorY, l.escaped ? "true" : "false");
  }
  std::printf("],\"fitted\":%s,\"stiffness\":%.17g,\"error\":%.17g,\"allan\":[",
              r.fitted ? "true" : "false", r.stiffness, r.stiffnessError);
  for (std::size_t i = 0; i < r.allan.size(); ++i) {
    std::printf("%s[%.17g,%.17g,%.17g]", i == 0 ? "" : ",", r.allan[i].tau, r.allan[i].variance,
                r.allan[i].error);
  }
  std::printf("]}\n");
  return 0;
}
