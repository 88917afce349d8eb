// Hand-made run records and traces of known traps for the calibration method's tests: hold
// levels centred where a linear trap puts them, a zero-force Ornstein–Uhlenbeck trace, ramps
// that escape at chosen forces.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/analysis.hpp"

namespace lighttrap::calibration::hand_made {

inline constexpr double kRadius = 54;
inline constexpr std::size_t kLevelSteps = 4096;

/// x(n+1) = c·x(n) + s·ξ(n) about `centre`, started in its stationary state.
inline std::vector<double> ouTrace(double c, double s, std::size_t n, double centre,
                                   std::mt19937_64& random) {
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> x(n);
  double v = s / std::sqrt(1 - c * c) * noise(random);
  for (double& sample : x) {
    sample = centre + v;
    v = c * v + s * noise(random);
  }
  return x;
}

inline std::vector<double> whiteTrace(double centre, double sd, std::size_t n,
                                      std::mt19937_64& random) {
  std::normal_distribution<double> noise(centre, sd);
  std::vector<double> x(n);
  for (double& v : x) v = noise(random);
  return x;
}

/// The records of planRuns for `options`: each hold level centred on u = −F/κ along the axis
/// (κ per side for a single beam), the other axis at `otherCentre`; the zero level an OU trace.
struct Trap {
  double kappaNegative = 0.0012, kappaPositive = 0.0012;
  double otherCentre = 0;
  double levelSd = 16;     ///< of white level traces: standard error levelSd/64 over 4096 samples
  double zeroDecay = 0.9;  ///< of the zero-force trace, per step
  std::size_t zeroSteps = std::size_t{1} << 15;
};

inline std::vector<RunRecord> handMade(const Options& options, const Trap& trap,
                                       std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const bool onY = options.setup.axis == 'y';
  std::vector<RunRecord> records;
  std::vector<double> holds = options.forces;
  if (std::find(holds.begin(), holds.end(), 0.0) == holds.end()) holds.push_back(0.0);
  for (double f : holds) {
    RunRecord r;
    r.beadRadius = kRadius;
    const double kappa = f < 0 ? trap.kappaNegative : trap.kappaPositive;
    std::vector<double> u = f == 0 ? ouTrace(trap.zeroDecay, 1.0, trap.zeroSteps, 0.0, random)
                                   : whiteTrace(-f / kappa, trap.levelSd, kLevelSteps, random);
    std::vector<double> other = whiteTrace(trap.otherCentre, 3, u.size(), random);
    (onY ? r.forceY : r.forceX) = f;
    r.beadX = onY ? other : u;
    r.beadY = onY ? u : other;
    records.push_back(r);
  }
  for (int direction : {1, -1}) {
    for (unsigned k = 0; k < options.escapeRamps; ++k) {
      RunRecord r;
      r.beadRadius = kRadius;
      r.escaped = true;
      // Distinct magnitudes per direction, so a swap shows.
      const double f = direction * ((direction > 0 ? 0.10 : 0.14) + 0.01 * k);
      (onY ? r.escapeForceY : r.escapeForceX) = f;
      r.escapeStep = 1000 + k;
      (onY ? r.escapeDy : r.escapeDx) = -direction * 170.0;
      records.push_back(r);
    }
  }
  return records;
}

inline Options baseOptions(char axis, std::vector<double> forces) {
  Options o;
  o.setup.axis = axis;
  o.forces = std::move(forces);
  o.escapeRamps = 2;
  o.steps = kLevelSteps;
  return o;
}

inline std::vector<double> range(double from, double step, int count) {
  std::vector<double> v(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) v[static_cast<std::size_t>(i)] = from + step * i;
  return v;
}

inline const Agreement& row(const Calibration& c, const std::string& method) {
  for (const Agreement& a : c.agreement) {
    if (a.method == method) return a;
  }
  throw std::runtime_error("no agreement row " + method);
}

inline const Flag& flag(const Calibration& c, const std::string& name) {
  for (const Flag& f : c.flags) {
    if (f.name == name) return f;
  }
  throw std::runtime_error("no flag " + name);
}

/// An Ornstein–Uhlenbeck trace of relaxation rate κ and diffusion D sampled at f_s, about 3 (an
/// instrument's zero is anywhere): one step decays by c = e^(−κ/f_s) and adds noise of variance
/// (D/κ)(1 − c²).
inline std::vector<double> sampledTrap(double kappa, double diffusion, double fs, std::size_t n,
                                       std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double c = std::exp(-kappa / fs);
  const double variance = diffusion / kappa;
  const double s = std::sqrt(variance * (1 - c * c));
  std::vector<double> x(n);
  double v = std::sqrt(variance) * noise(random);
  for (double& sample : x) {
    sample = 3.0 + v;
    v = c * v + s * noise(random);
  }
  return x;
}

}  // namespace lighttrap::calibration::hand_made
