#include "calibration/options.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace lighttrap::calibrate {

namespace {

bool parseNumber(std::string_view text, double& value) {
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && std::isfinite(value);
}

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::string exactText(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

std::vector<double> defaultForces(char axis) {
  std::vector<double> f;
  const double step = axis == 'y' ? 0.02 : 0.005;
  for (int i = -5; i <= 5; ++i) f.push_back(i * step);
  return f;
}

bool parseValueList(const std::string& text, std::vector<double>& values, std::string& error) {
  values.clear();
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    item = trim(item);
    if (item.empty()) continue;
    const auto colon = item.find(':');
    if (colon == std::string::npos) {
      double v = 0;
      if (!parseNumber(item, v)) {
        error = "'" + item + "' is not a number";
        return false;
      }
      values.push_back(v);
      continue;
    }
    const auto second = item.find(':', colon + 1);
    double from = 0, step = 0, to = 0;
    if (second == std::string::npos || !parseNumber(trim(item.substr(0, colon)), from) ||
        !parseNumber(trim(item.substr(colon + 1, second - colon - 1)), step) ||
        !parseNumber(trim(item.substr(second + 1)), to)) {
      error = "'" + item + "' is not a range FROM:STEP:TO";
      return false;
    }
    if (!(step > 0)) {
      error = "the range '" + item + "' needs a positive step";
      return false;
    }
    if (to < from) {
      error = "the range '" + item + "' runs backwards";
      return false;
    }
    // Counted once, so that the last value is TO itself and rounding adds no extra level.
    const double span = (to - from) / step;
    const auto count = static_cast<long long>(std::floor(span + 1e-9)) + 1;
    if (count > 100000) {
      error = "the range '" + item + "' has too many values";
      return false;
    }
    for (long long i = 0; i < count; ++i) {
      // An exact zero stays zero instead of a rounding residue of from + i·step.
      double v = from + static_cast<double>(i) * step;
      if (std::abs(v) < 1e-12 * step) v = 0;
      values.push_back(v);
    }
  }
  if (values.empty()) {
    error = "the list '" + text + "' has no values";
    return false;
  }
  return true;
}

std::vector<std::string> canonicalArguments(const Options& o) {
  std::vector<std::string> a{"--beams", o.setup.dualBeams ? "dual" : "single"};
  if (o.setup.beamWidth) {
    a.insert(a.end(), {"--beam-width", exactText(*o.setup.beamWidth)});
  } else {
    a.insert(a.end(), {"--width-presses", std::to_string(o.setup.widthPresses)});
  }
  if (o.setup.collimated) a.emplace_back("--collimated");
  a.insert(a.end(), {"--beam-height", std::to_string(o.setup.beamHeight), "--axis",
                     std::string(1, o.setup.axis)});
  std::string forces;
  for (double f : o.forces) forces += (forces.empty() ? "" : ",") + exactText(f);
  a.insert(a.end(), {"--forces", forces, "--seed", std::to_string(o.seed), "--settle",
                     std::to_string(o.settle)});
  if (o.precision) {
    a.insert(a.end(), {"--precision", exactText(*o.precision), "--pilot-steps",
                       std::to_string(o.pilotSteps)});
  } else {
    a.insert(a.end(), {"--steps", std::to_string(o.steps)});
  }
  a.insert(a.end(), {"--ramp-rate", exactText(o.rampRate), "--ramp-limit", exactText(o.rampLimit)});
  if (o.fitMaxForce) a.insert(a.end(), {"--fit-max-force", exactText(*o.fitMaxForce)});
  a.insert(a.end(), {"--block", std::to_string(o.binsPerBlock)});
  return a;
}

}  // namespace lighttrap::calibrate
