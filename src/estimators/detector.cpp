#include "estimators/detector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "estimators/chi_square.hpp"

namespace lighttrap::estimators {

namespace {

constexpr std::size_t kMaxParameters = 4;
using Vector = std::array<double, kMaxParameters>;
using Matrix = std::array<Vector, kMaxParameters>;

std::size_t parameterCount(DetectorModel model) {
  switch (model) {
    case DetectorModel::floor: return 3;
    case DetectorModel::photodiode: return 4;
    default: return 2;
  }
}

/// (sinh(x/2)/(x/2))², which is 2(cosh x − 1)/x², without its cancellation at small x.
double sinhcSquared(double x) {
  const double h = x / 2;
  const double r = std::abs(h) < 1e-8 ? 1.0 : std::sinh(h) / h;
  return r * r;
}

/// 2(x − 1 + e^(−x))/x², 1 at x = 0.
double averagedVariance(double x) {
  if (std::abs(x) < 1e-4) return 1 - x / 3 + x * x / 12;
  return 2 * (x + std::expm1(-x)) / (x * x);
}

double power(DetectorModel model, std::span<const double> p, double exposure, double f) {
  const double k = std::exp(p[0]);
  const double v = std::exp(p[1]);
  const double c = std::exp(-k);
  const double cosine = std::cos(2 * std::numbers::pi * f);
  const double denominator = 1 + c * c - 2 * c * cosine;
  if (model == DetectorModel::exposure) {
    const double x = k * exposure;
    const double c0 = v * averagedVariance(x);
    const double a = v * sinhcSquared(x);
    return 2 * (c0 + 2 * a * (c * cosine - c * c) / denominator);
  }
  // 1 − c² by expm1, exact for the slowest traps.
  const double lorentzian = 2 * v * -std::expm1(-2 * k) / denominator;
  if (model == DetectorModel::floor) return lorentzian + std::exp(p[2]);
  if (model == DetectorModel::photodiode) {
    const double fd = std::exp(p[2]);
    const double alpha = 1 / (1 + std::exp(-p[3]));
    const double r = f / fd;
    return lorentzian * (alpha * alpha + (1 - alpha * alpha) / (1 + r * r));
  }
  return lorentzian;
}

/// Solves m·x = b for the first `n` unknowns by Gauss–Jordan with pivoting; false when singular.
bool solve(Matrix m, Vector b, std::size_t n, Vector& x) {
  for (std::size_t col = 0; col < n; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < n; ++r) {
      if (std::abs(m[r][col]) > std::abs(m[pivot][col])) pivot = r;
    }
    if (!(std::abs(m[pivot][col]) > 0)) return false;
    std::swap(m[col], m[pivot]);
    std::swap(b[col], b[pivot]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == col) continue;
      const double factor = m[r][col] / m[col][col];
      for (std::size_t k = col; k < n; ++k) m[r][k] -= factor * m[col][k];
      b[r] -= factor * b[col];
    }
  }
  for (std::size_t i = 0; i < n; ++i) x[i] = b[i] / m[i][i];
  return std::all_of(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(n),
                     [](double v) { return std::isfinite(v); });
}

struct Blocks {
  std::vector<double> f, p;
  double n = 1;
};

double logLikelihood(const Blocks& b, DetectorModel model, std::span<const double> theta,
                     double exposure) {
  double l = 0;
  for (std::size_t i = 0; i < b.f.size(); ++i) {
    const double mu = power(model, theta, exposure, b.f[i]);
    if (!(mu > 0) || !std::isfinite(mu)) return -std::numeric_limits<double>::infinity();
    l += gammaLogLikelihood(b.p[i], mu, b.n);
  }
  return l;
}

/// The score and the Fisher information at θ, by central differences of the model.
void scoreAndInformation(const Blocks& b, DetectorModel model, const Vector& theta, std::size_t np,
                         double exposure, Vector& score, Matrix& info) {
  score = {};
  info = {};
  constexpr double h = 1e-6;
  Vector t = theta;
  for (std::size_t i = 0; i < b.f.size(); ++i) {
    const std::span<const double> at(t.data(), np);
    const double mu = power(model, at, exposure, b.f[i]);
    Vector d{};
    for (std::size_t j = 0; j < np; ++j) {
      t[j] = theta[j] + h;
      const double up = power(model, at, exposure, b.f[i]);
      t[j] = theta[j] - h;
      const double down = power(model, at, exposure, b.f[i]);
      t[j] = theta[j];
      d[j] = (up - down) / (2 * h);
    }
    const double w = b.n / (mu * mu);
    for (std::size_t j = 0; j < np; ++j) {
      score[j] += w * (b.p[i] - mu) * d[j];
      for (std::size_t k = 0; k < np; ++k) info[j][k] += w * d[j] * d[k];
    }
  }
}

/// Levenberg–Marquardt-damped Fisher scoring from θ; returns the log-likelihood reached.
double maximise(const Blocks& b, DetectorModel model, Vector& theta, std::size_t np,
                double exposure) {
  double current = logLikelihood(b, model, std::span(theta.data(), np), exposure);
  double lambda = 1e-3;
  for (int round = 0; round < 300 && std::isfinite(current); ++round) {
    Vector score;
    Matrix info;
    scoreAndInformation(b, model, theta, np, exposure, score, info);
    bool improved = false;
    for (int attempt = 0; attempt < 12 && !improved; ++attempt) {
      Matrix damped = info;
      for (std::size_t j = 0; j < np; ++j) damped[j][j] *= 1 + lambda;
      Vector step{};
      if (!solve(damped, score, np, step)) {
        lambda *= 10;
        continue;
      }
      Vector next = theta;
      for (std::size_t j = 0; j < np; ++j) next[j] += step[j];
      const double l = logLikelihood(b, model, std::span(next.data(), np), exposure);
      if (l >= current) {
        const double gain = l - current;
        theta = next;
        current = l;
        lambda = std::max(lambda / 4, 1e-9);
        improved = true;
        if (gain < 1e-10 * (1 + std::abs(current))) return current;
      } else {
        lambda *= 8;
      }
    }
    if (!improved) break;
  }
  return current;
}

}  // namespace

const char* detectorModelName(DetectorModel model) {
  switch (model) {
    case DetectorModel::floor: return "floor";
    case DetectorModel::photodiode: return "photodiode";
    case DetectorModel::exposure: return "exposure";
    default: return "lorentzian";
  }
}

double detectorPower(const DetectorFit& fit, double f) {
  if (!fit.valid) return missing;
  return power(fit.model, fit.parameters, fit.exposure, f);
}

DetectorFit fitDetector(const BlockedSpectrum& spectrum, DetectorModel model, double fitMin,
                        double fitMax, std::span<const FrequencyRange> exclude, double startRate,
                        double startVariance, double exposure) {
  DetectorFit fit;
  fit.model = model;
  fit.fitMin = fitMin;
  fit.fitMax = fitMax;
  fit.exposure = model == DetectorModel::exposure ? exposure : 0;
  Blocks b;
  b.n = static_cast<double>(std::max<std::size_t>(spectrum.binsPerBlock, 1));
  for (std::size_t i = 0; i < spectrum.frequency.size(); ++i) {
    const double f = spectrum.frequency[i];
    if (f < fitMin || f > fitMax || excluded(f, exclude) || !(spectrum.power[i] > 0)) continue;
    b.f.push_back(f);
    b.p.push_back(spectrum.power[i]);
  }
  const std::size_t np = parameterCount(model);
  fit.points = b.f.size();
  if (b.f.size() < np + 2) {
    fit.whyNot = "too few blocks of the spectrum in the fit range for this model";
    return fit;
  }
  if (!(startRate > 0) || !(startVariance > 0) || !std::isfinite(startRate) ||
      !std::isfinite(startVariance) ||
      (model == DetectorModel::exposure && !(exposure > 0 && exposure <= 1))) {
    fit.whyNot = "no plain Lorentzian to start from";
    return fit;
  }
  // Starting points: the plain Lorentzian's trap, and for the model's own parameters a few
  // spread over their range, the best kept.
  const double lowest = *std::min_element(b.p.begin(), b.p.end());
  std::vector<Vector> starts;
  const Vector trap{std::log(startRate), std::log(startVariance), 0, 0};
  if (model == DetectorModel::floor) {
    for (double share : {0.03, 0.3, 1.0}) {
      Vector s = trap;
      s[2] = std::log(share * lowest);
      starts.push_back(s);
    }
  } else if (model == DetectorModel::photodiode) {
    for (double fd : {0.3, 0.1, 0.03}) {
      for (double alpha : {0.2, 0.6}) {
        Vector s = trap;
        s[2] = std::log(std::max(fd, 2 * fitMin));
        s[3] = std::log(alpha / (1 - alpha));
        starts.push_back(s);
      }
    }
  } else {
    starts.push_back(trap);
  }
  Vector best{};
  double bestL = -std::numeric_limits<double>::infinity();
  for (Vector s : starts) {
    const double l = maximise(b, model, s, np, exposure);
    if (l > bestL) bestL = l, best = s;
  }
  if (!std::isfinite(bestL)) {
    fit.whyNot = "the likelihood has no maximum the search could reach";
    return fit;
  }
  Vector score;
  Matrix info;
  scoreAndInformation(b, model, best, np, exposure, score, info);
  Matrix covariance{};
  for (std::size_t j = 0; j < np; ++j) {
    Vector unit{};
    unit[j] = 1;
    Vector column{};
    if (!solve(info, unit, np, column)) {
      fit.whyNot = "the blocks do not fix this model's parameters apart";
      return fit;
    }
    for (std::size_t i = 0; i < np; ++i) covariance[i][j] = column[i];
  }
  for (std::size_t j = 0; j < np; ++j) {
    if (!(covariance[j][j] > 0)) {
      fit.whyNot = "the blocks do not fix this model's parameters apart";
      return fit;
    }
  }
  fit.parameters.assign(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(np));
  for (std::size_t i = 0; i < np; ++i) {
    for (std::size_t j = 0; j < np; ++j) fit.covariance.push_back(covariance[i][j]);
  }
  fit.rate = std::exp(best[0]);
  fit.rateError = fit.rate * std::sqrt(covariance[0][0]);
  fit.variance = std::exp(best[1]);
  fit.diffusion = fit.rate * fit.variance;
  fit.diffusionError =
      fit.diffusion *
      std::sqrt(std::max(0.0, covariance[0][0] + covariance[1][1] + 2 * covariance[0][1]));
  if (model == DetectorModel::floor) {
    fit.floor = std::exp(best[2]);
    fit.floorError = fit.floor * std::sqrt(covariance[2][2]);
  } else if (model == DetectorModel::photodiode) {
    fit.fDiode = std::exp(best[2]);
    fit.fDiodeError = fit.fDiode * std::sqrt(covariance[2][2]);
    fit.alpha = 1 / (1 + std::exp(-best[3]));
    fit.alphaError = fit.alpha * (1 - fit.alpha) * std::sqrt(covariance[3][3]);
  }
  fit.logLikelihood = bestL;
  fit.aic = 2 * static_cast<double>(np) - 2 * bestL;
  fit.chiSquare = 0;
  for (std::size_t i = 0; i < b.f.size(); ++i) {
    const double r = b.p[i] / power(model, fit.parameters, exposure, b.f[i]) - 1;
    fit.chiSquare += b.n * r * r;
  }
  fit.degreesOfFreedom = b.f.size() - np;
  fit.backing = blockedChiSquareTail(fit.chiSquare, fit.degreesOfFreedom, b.n);
  fit.valid = true;
  return fit;
}

}  // namespace lighttrap::estimators
