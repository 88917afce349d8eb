// Synthetic traces of a trapped bead with known answers: a continuous Ornstein–Uhlenbeck
// process (stiffness κ, diffusion D, drag 1) sampled exactly at rate f_s is the AR(1)
// x(n+1) = c·x(n) + s·ξ(n) with c = e^(−κ/f_s) and variance D/κ = s²/(1 − c²).
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "estimators/detector.hpp"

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

/// A trace as the detector records it, made in the time domain independently of the models'
/// formulas: the trap moved in `sub` steps per sample; a camera's sample the mean over the
/// exposure's last share of the sample (16 points read D about 1 % high against the continuous
/// average: 128 for statistics over many seeds); a photodiode's α·x + (1 − α)·(x through a
/// first-order low-pass at f_d); a floor's white noise added.
inline std::vector<double> recorded(DetectorModel model, double rate, double variance, double third,
                                    double fourth, std::size_t samples, std::uint64_t seed,
                                    int sub = 16) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double c = std::exp(-rate / sub);
  const double kick = std::sqrt(variance * (1 - c * c));
  // The low-pass over one sub-step: z' = (x − z)·2π·f_d, exactly for x held over the step.
  const double hold =
      model == DetectorModel::photodiode ? std::exp(-2 * std::numbers::pi * third / sub) : 0;
  const auto exposed = static_cast<int>(std::lround(third * sub));
  double x = std::sqrt(variance) * noise(random), z = x;
  std::vector<double> out(samples);
  for (double& sample : out) {
    double sum = 0;
    for (int j = 0; j < sub; ++j) {
      x = c * x + kick * noise(random);
      z = hold * z + (1 - hold) * x;
      if (j >= sub - exposed) sum += x;
    }
    if (model == DetectorModel::exposure) {
      sample = sum / exposed;
    } else if (model == DetectorModel::photodiode) {
      sample = fourth * x + (1 - fourth) * z;
    } else if (model == DetectorModel::floor) {
      sample = x + std::sqrt(third / 2) * noise(random);  // one-sided floor w = 2σ²
    } else {
      sample = x;
    }
  }
  return out;
}

/// A camera's trace drawn exactly, one step per sample: each sample the position's mean over
/// the last `exposure` (a share of the sample) of its interval. Given the position x₀ at the
/// interval's start, the position y at its end and the exposure's mean A are jointly Gaussian,
/// from the process's covariance V(e^(−k|t−s|) − e^(−k(t+s))) integrated over the window.
inline std::vector<double> exposed(double rate, double variance, double exposure,
                                   std::size_t samples, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double c = std::exp(-rate), x = rate * exposure;
  const double meanA = c * std::expm1(x) / x;                // E[A | x₀] / x₀
  const double window = 2 * (x + std::expm1(-x)) / (x * x);  // the window's own average
  const double varY = variance * (1 - c * c);
  const double covAY = variance / x * (-std::expm1(-x) - c * c * std::expm1(x));
  const double varA = variance * (window - meanA * meanA) - covAY * covAY / varY;
  double x0 = std::sqrt(variance) * noise(random);
  std::vector<double> out(samples);
  for (double& sample : out) {
    const double kick = std::sqrt(varY) * noise(random);
    sample = meanA * x0 + covAY / varY * kick + std::sqrt(varA) * noise(random);
    x0 = c * x0 + kick;
  }
  return out;
}

/// A photodiode's trace drawn exactly, one step per sample: α·x + (1 − α)·z, where z follows x
/// through a first-order low-pass at f_d (z' = ω(x − z), ω = 2πf_d). The pair (x, z) moves
/// linearly, e^(As) = [[e^(−ks), 0], [ω(e^(−ks) − e^(−ωs))/(ω − k), e^(−ωs)]], and its kicks over a
/// sample have the covariance ∫₀¹ e^(As)·diag(2kV, 0)·e^(Aᵀs) ds, drawn by its Cholesky factor.
inline std::vector<double> diode(double rate, double variance, double fDiode, double alpha,
                                 std::size_t samples, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> noise(0.0, 1.0);
  const double k = rate, w = 2 * std::numbers::pi * fDiode;
  const double c = std::exp(-k), d = std::exp(-w), g = w / (w - k);
  const auto integral = [](double a) { return -std::expm1(-a) / a; };  // ∫₀¹ e^(−as) ds
  const double q11 = variance * (1 - c * c);
  const double q12 = 2 * k * variance * g * (integral(2 * k) - integral(k + w));
  const double q22 =
      2 * k * variance * g * g * (integral(2 * k) - 2 * integral(k + w) + integral(2 * w));
  const double l11 = std::sqrt(q11), l21 = q12 / l11, l22 = std::sqrt(q22 - l21 * l21);
  // Started in the stationary state: Var z = Cov(x, z) = V·ω/(ω + k).
  const double share = w / (w + k);
  double x = std::sqrt(variance) * noise(random);
  double z = share * x + std::sqrt(variance * share * (1 - share)) * noise(random);
  std::vector<double> out(samples);
  for (double& sample : out) {
    sample = alpha * x + (1 - alpha) * z;
    const double e1 = noise(random), e2 = noise(random);
    const double next = c * x + l11 * e1;
    z = d * z + g * (c - d) * x + l21 * e1 + l22 * e2;
    x = next;
  }
  return out;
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
