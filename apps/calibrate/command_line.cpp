#include "calibrate/command_line.hpp"

#include <CLI/CLI.hpp>
#include <cmath>
#include <thread>

namespace lighttrap::calibrate {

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

}  // namespace lighttrap::calibrate
