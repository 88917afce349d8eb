// Synthetic traces of a trapped bead with known answers: a continuous Ornstein–Uhlenbeck
// process (stiffness κ, diffusion D, drag 1) sampled exactly at rate f_s is the AR(1)
// x(n+1) = c·x(n) + s·ξ(n) with c = e^(−κ/f_s) and variance D/κ = s²/(1 − c²).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace lighttrap::estimators::trap_traces {

struct Trap {
  double stiffness;   ///< κ, per unit time
  double diffusion;   ///< D, length² per unit time
  double sampleRate;  ///< samples per unit time

  double decay() const { return std::exp(-stiffness / sampleRate); }
  double variance() const { return diffusion / stiffness; }
  double kick() const { return std::sqrt(variance() * (1 - decay() * decay())); }
};

inline std::vector<double> trace(const Trap& trap, std::size_t n, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double c = trap.decay(), s = trap.kick();
  std::vector<double> x(n);
  double v = std::sqrt(trap.variance()) * noise(random);  // start in the stationary state
  for (double& sample : x) {
    sample = v;
    v = c * v + s * noise(random);
  }
  return x;
}

/// The mean and spread of z-scores over seeds: honest errors give about 0 and 1.
struct ZScores {
  std::vector<double> z;
  void add(double estimate, double truth, double error) { z.push_back((estimate - truth) / error); }
  double mean() const {
    double s = 0;
    for (double v : z) s += v;
    return s / static_cast<double>(z.size());
  }
  double spread() const {
    const double m = mean();
    double s = 0;
    for (double v : z) s += (v - m) * (v - m);
    return std::sqrt(s / static_cast<double>(z.size() - 1));
  }
};

}  // namespace lighttrap::estimators::trap_traces
