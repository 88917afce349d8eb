// The page's stiffness sweep built for this machine, to compare the page's WebAssembly result
// with: the same setup in, every number out with 17 significant digits as JSON, a missing one as
// null.
// Usage: stiffness_native DUAL WIDTH COLLIMATED HEIGHT SEED
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stiffness/sweep.hpp"

namespace {

std::string number(double v) {
  if (!std::isfinite(v)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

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
    std::printf("%s{\"force\":%s,\"meanY\":%s,\"errorY\":%s,\"escaped\":%s}", i == 0 ? "" : ",",
                number(l.force).c_str(), number(l.meanY).c_str(), number(l.errorY).c_str(),
                l.escaped ? "true" : "false");
  }
  std::printf(
      "],\"fitted\":%s,\"stiffness\":%s,\"error\":%s,\"chiSquare\":%s,"
      "\"degreesOfFreedom\":%s,\"allan\":[",
      r.fitted ? "true" : "false", number(r.stiffness).c_str(), number(r.stiffnessError).c_str(),
      number(r.chiSquare).c_str(), number(static_cast<double>(r.degreesOfFreedom)).c_str());
  for (std::size_t i = 0; i < r.allan.size(); ++i) {
    std::printf("%s[%s,%s,%s]", i == 0 ? "" : ",", number(r.allan[i].tau).c_str(),
                number(r.allan[i].variance).c_str(), number(r.allan[i].error).c_str());
  }
  std::printf("]}\n");
  return 0;
}
