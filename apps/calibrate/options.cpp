#include "calibrate/options.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <sstream>
#include <thread>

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

/// A double printed so that it reads back as itself.
std::string exact(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

}  // namespace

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

ParseResult parseOptions(const std::vector<std::string>& args, Options& options) {
  CLI::App app{
      "lighttrap-calibrate: measures the trap's stiffness from the force-displacement curve, "
      "the jitter, its power spectrum and the drift, with escape ramps; writes summary.json, "
      "summary.txt, CSV files and plots to --out.",
      "lighttrap-calibrate"};
  std::string beams = "dual";
  std::string axis = "x";
  std::string forces;
  std::string widthPresses = "0";
  std::optional<double> beamWidth;
  std::optional<double> precision;
  std::optional<double> fitMax;
  unsigned jobs = std::max(1U, std::thread::hardware_concurrency());
  app.add_option("--beams", beams, "single or dual")->check(CLI::IsMember({"single", "dual"}));
  app.add_option("--width-presses", widthPresses,
                 "beam width as w presses from the start (negative: n presses); a list with "
                 "--plan");
  app.add_option("--beam-width", beamWidth, "beam width in radians, instead of presses")
      ->check(CLI::PositiveNumber);
  app.add_flag("--collimated", options.setup.collimated, "parallel rays instead of focused");
  app.add_option("--beam-height", options.setup.beamHeight, "beam 1's offset in pixels, down")
      ->check(CLI::Range(-200, 200));
  app.add_option("--axis", axis, "axis of the applied force: x or y")
      ->check(CLI::IsMember({"x", "y"}));
  app.add_option("--forces", forces,
                 "force levels: values and FROM:STEP:TO ranges, comma-separated (default "
                 "-0.025:0.005:0.025 along x, -0.1:0.02:0.1 along y)");
  app.add_option("--seed", options.seed, "starting value of the random source");
  app.add_option("--settle", options.settle, "steps before measuring");
  app.add_option("--steps", options.steps, "measured steps per force level")
      ->check(CLI::Range(std::uint64_t{1000}, std::uint64_t{1} << 30));
  app.add_option("--precision", precision,
                 "wanted relative error of a variance; sets --steps from a pilot run")
      ->check(CLI::Range(0.001, 0.5));
  app.add_option("--pilot-steps", options.pilotSteps, "length of the pilot run")
      ->check(CLI::Range(std::uint64_t{1000}, std::uint64_t{1} << 26));
  app.add_option("--ramp-rate", options.rampRate, "escape ramp: force change per step")
      ->check(CLI::Range(1e-9, 1e-2));
  app.add_option("--ramp-limit", options.rampLimit, "escape ramp: largest force tried")
      ->check(CLI::Range(1e-4, 10.0));
  app.add_option("--fit-max-force", fitMax, "fit only levels with |F| up to this")
      ->check(CLI::PositiveNumber);
  app.add_option("--block", options.binsPerBlock, "periodogram bins averaged per point")
      ->check(CLI::Range(std::size_t{1}, std::size_t{4096}));
  app.add_option("--jobs", jobs, "runs in parallel (default: every core)")
      ->check(CLI::Range(1U, 1024U));
  app.add_option("--out", options.out, "output directory, replaced whole");
  app.add_flag("--plan", options.plan,
               "print the sweep (--width-presses list x --repeats) as one command line per job");
  app.add_option("--repeats", options.repeats, "--plan: seeds from --seed on")
      ->check(CLI::Range(1U, 100000U));
  app.add_option("--merge", options.merge, "combine the outputs in these directories")
      ->expected(1, -1);

  ParseResult result;
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    result.message = app.help();
    return result;
  } catch (const CLI::ParseError& e) {
    result.exitCode = kUsageError;
    result.message = e.what();
    return result;
  }
  auto fail = [&](std::string message) {
    result.exitCode = kUsageError;
    result.message = std::move(message);
    return result;
  };

  options.setup.dualBeams = beams == "dual";
  options.setup.axis = axis[0];
  options.setup.beamWidth = beamWidth;
  options.precision = precision;
  options.fitMaxForce = fitMax;
  options.jobs = jobs;
  std::string error;
  std::vector<double> presses;
  if (!parseValueList(widthPresses, presses, error)) return fail("--width-presses: " + error);
  for (double p : presses) {
    if (p != std::floor(p) || std::abs(p) > 100) {
      return fail("--width-presses: a press count is a whole number from -100 to 100");
    }
    options.planWidthPresses.push_back(static_cast<int>(p));
  }
  options.setup.widthPresses = options.planWidthPresses.front();
  if (forces.empty()) {
    options.forces = defaultForces(options.setup.axis);
  } else if (!parseValueList(forces, options.forces, error)) {
    return fail("--forces: " + error);
  }
  for (double f : options.forces) {
    if (std::abs(f) > 10) return fail("--forces: a force beyond 10 pixels per step");
  }

  if (!options.merge.empty()) {
    if (options.out.empty()) return fail("--merge needs --out");
    if (options.plan) return fail("--merge and --plan do not go together");
  } else if (!options.plan) {
    if (options.out.empty()) return fail("--out is required");
    if (options.planWidthPresses.size() > 1) {
      return fail("a list of --width-presses needs --plan");
    }
    if (options.repeats > 1) return fail("--repeats needs --plan");
  } else if (options.out.empty()) {
    return fail("--plan needs --out: the base directory of the jobs' outputs");
  }
  result.run = true;
  return result;
}

std::vector<std::string> canonicalArguments(const Options& o) {
  std::vector<std::string> a{"--beams", o.setup.dualBeams ? "dual" : "single"};
  if (o.setup.beamWidth) {
    a.insert(a.end(), {"--beam-width", exact(*o.setup.beamWidth)});
  } else {
    a.insert(a.end(), {"--width-presses", std::to_string(o.setup.widthPresses)});
  }
  if (o.setup.collimated) a.emplace_back("--collimated");
  a.insert(a.end(), {"--beam-height", std::to_string(o.setup.beamHeight), "--axis",
                     std::string(1, o.setup.axis)});
  std::string forces;
  for (double f : o.forces) forces += (forces.empty() ? "" : ",") + exact(f);
  a.insert(a.end(), {"--forces", forces, "--seed", std::to_string(o.seed), "--settle",
                     std::to_string(o.settle)});
  if (o.precision) {
    a.insert(a.end(),
             {"--precision", exact(*o.precision), "--pilot-steps", std::to_string(o.pilotSteps)});
  } else {
    a.insert(a.end(), {"--steps", std::to_string(o.steps)});
  }
  a.insert(a.end(), {"--ramp-rate", exact(o.rampRate), "--ramp-limit", exact(o.rampLimit)});
  if (o.fitMaxForce) a.insert(a.end(), {"--fit-max-force", exact(*o.fitMaxForce)});
  a.insert(a.end(), {"--block", std::to_string(o.binsPerBlock)});
  return a;
}

}  // namespace lighttrap::calibrate
