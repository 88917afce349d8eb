#include "estimators/detector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "estimators/chi_square.hpp"
#include "estimators/exposure.hpp"

namespace lighttrap::estimators {

namespace {

constexpr std::size_t kMaxParameters = 5;
using Vector = std::array<double, kMaxParameters>;
using Matrix = std::array<Vector, kMaxParameters>;

std::size_t parameterCount(DetectorModel model) {
  const DetectorParts parts = detectorParts(model);
  return 2 + (parts.photodiode ? 2 : 0) + (parts.floor ? 1 : 0);
}

/// A logit of α below this is α = 0: α² under 10⁻¹³, nothing the blocks can tell from none.
constexpr double kAlphaAtZero = -15;

/// Where the floor's log w sits among the parameters: after the photodiode's two.
std::size_t floorIndex(const DetectorParts& parts) {
  return parts.photodiode ? 4 : 2;
}

/// What the model's power at every frequency shares, for one set of parameters.
struct Shape {
  DetectorModel model = DetectorModel::none;
  DetectorParts parts;
  double k = 0, v = 0, c = 0, oneMinusC2 = 0;
  double c0 = 0, a = 0, dc0 = 0, da = 0;  // exposure: C(0), the lag factor, d/dk of each
  double w = 0, fd = 0, alpha = 0;
  Hydrodynamics hydro;
};

Shape shapeOf(DetectorModel model, std::span<const double> p, double exposure,
              Hydrodynamics hydro = {}) {
  Shape s;
  s.model = model;
  s.parts = detectorParts(model);
  s.hydro = hydro;
  s.k = std::exp(p[0]);
  s.v = std::exp(p[1]);
  s.c = std::exp(-s.k);
  s.oneMinusC2 = -std::expm1(-2 * s.k);  // exact for the slowest traps
  if (s.parts.base == DetectorModel::exposure) {
    const double x = s.k * exposure, h = 1e-6 * std::max(x, 1e-3);
    s.c0 = s.v * exposureVarianceFactor(x);
    s.a = s.v * exposureCovarianceFactor(x);
    s.dc0 =
        s.v * exposure * (exposureVarianceFactor(x + h) - exposureVarianceFactor(x - h)) / (2 * h);
    s.da = s.v * exposure * (exposureCovarianceFactor(x + h) - exposureCovarianceFactor(x - h)) /
           (2 * h);
  }
  if (s.parts.photodiode) {
    s.fd = std::exp(p[2]);
    s.alpha = 1 / (1 + std::exp(-p[3]));
  }
  if (s.parts.floor) s.w = std::exp(p[floorIndex(s.parts)]);
  return s;
}

}  // namespace

namespace {

/// The hydrodynamic power away from a wall, inlined where the images are summed; with `dLogK`
/// its derivative by log k, which scales f_c and D alike: P·(1 − 2a·f_c/(a² + b²)).
[[gnu::always_inline]] inline double bulkPower(double fc, double d, const Hydrodynamics& h,
                                               double f, double* dLogK = nullptr) {
  const double r = std::sqrt(f / h.fNu);
  const double a = fc - f * r - f * f / h.fMass;
  const double b = f + f * r;
  const double q = a * a + b * b;
  const double p = d / (std::numbers::pi * std::numbers::pi) * (1 + r) / q;
  if (dLogK != nullptr) *dLogK = p * (1 - 2 * a * fc / q);
  return p;
}

/// The same near the wall.
double wallPower(double fc, double d, const Hydrodynamics& h, double f, double* dLogK = nullptr) {
  const double r = std::sqrt(f / h.fNu);
  // The drag near the wall over the bulk's; the bead's own mass, for the displaced fluid's
  // half is in the drag's −(2i/9)r².
  using Complex = std::complex<double>;
  const Complex i(0, 1), oneMinusI(1, -1);
  const Complex stokes = 1.0 + oneMinusI * r - 2.0 / 9 * i * r * r;
  const Complex reach = 1.0 - std::exp(-oneMinusI * (2 * h.wall - 1) * r);
  const Complex wall =
      1.0 - 9 / (16 * h.wall) * (1.0 - oneMinusI / 3.0 * r + 2.0 / 9 * i * r * r - 4.0 / 3 * reach);
  const Complex g = stokes / wall;
  const double inverseBeadMass = 1 / h.fMass - 2 / (9 * h.fNu);  // 1/f_m0 = 2πm/γ₀
  const double a = fc + f * g.imag() - f * f * inverseBeadMass;
  const double b = f * g.real();
  const double q = a * a + b * b;
  const double p = d / (std::numbers::pi * std::numbers::pi) * g.real() / q;
  if (dLogK != nullptr) *dLogK = p * (1 - 2 * a * fc / q);
  return p;
}

}  // namespace

double wallStaticFactor(const Hydrodynamics& h) {
  return h.wall > 0 ? 1 / (1 - 9 / (16 * h.wall)) : 1.0;
}

double hydrodynamicPower(double fc, double d, const Hydrodynamics& h, double f) {
  return h.wall > 0 ? wallPower(fc, d, h, f) : bulkPower(fc, d, h, f);
}

namespace {

/// Folded at the sample rate (1): the images at |f + j| for |j| ≤ 64, and beyond them their
/// 1/f² tail summed as an integral; with `dLogK` the same of each image's derivative by log k.
/// Away from a wall the images are formed side by side (a loop the compiler can vectorise) and
/// summed in the same order.
template <bool Derivative>
double hydrodynamicFolded(double fc, double d, const Hydrodynamics& h, double f, double* dLogK) {
  constexpr int images = 64;
  const bool nearWall = h.wall > 0;
  double dSum = 0;
  double sum = nearWall ? wallPower(fc, d, h, f, Derivative ? &dSum : nullptr)
                        : bulkPower(fc, d, h, f, Derivative ? &dSum : nullptr);
  if (nearWall) {
    for (int j = 1; j <= images; ++j) {
      double dUp = 0, dDown = 0;
      sum += wallPower(fc, d, h, j + f, Derivative ? &dUp : nullptr) +
             wallPower(fc, d, h, j - f, Derivative ? &dDown : nullptr);
      dSum += dUp + dDown;
    }
  } else {
    std::array<double, images> up{}, down{}, dUp{}, dDown{};
    for (int j = 1; j <= images; ++j) {
      up[j - 1] = bulkPower(fc, d, h, j + f, Derivative ? &dUp[j - 1] : nullptr);
      down[j - 1] = bulkPower(fc, d, h, j - f, Derivative ? &dDown[j - 1] : nullptr);
    }
    for (int j = 0; j < images; ++j) sum += up[j] + down[j];
    if constexpr (Derivative) {
      for (int j = 0; j < images; ++j) dSum += dUp[j] + dDown[j];
    }
  }
  const double edge = images + 0.5;
  double dFar = 0;
  const double far = (nearWall ? wallPower(fc, d, h, edge, Derivative ? &dFar : nullptr)
                               : bulkPower(fc, d, h, edge, Derivative ? &dFar : nullptr)) *
                     edge * edge;
  if constexpr (Derivative) *dLogK = dSum + 2 * (dFar * edge * edge) / edge;
  return sum + 2 * far / edge;
}

/// cos 2πf, which the aliased models need at every frequency: a fit's blocks keep theirs.
double cosineAt(double f) {
  return std::cos(2 * std::numbers::pi * f);
}

/// A model's parts known when compiled, so that the loops over the blocks carry no branch on
/// them: the same operations in the same order.
template <DetectorModel Base, bool Diode, bool Floor>
struct Known {
  static constexpr DetectorModel base = Base;
  static constexpr bool photodiode = Diode, floor = Floor;
};

template <DetectorModel Base, bool Diode, typename Body>
decltype(auto) withFloor(bool floor, Body& body) {
  return floor ? body(Known<Base, Diode, true>{}) : body(Known<Base, Diode, false>{});
}

template <DetectorModel Base, typename Body>
decltype(auto) withDiode(const DetectorParts& p, Body& body) {
  return p.photodiode ? withFloor<Base, true>(p.floor, body)
                      : withFloor<Base, false>(p.floor, body);
}

/// Calls body(Known<…>{}) for the parts `p`.
template <typename Body>
decltype(auto) withParts(const DetectorParts& p, Body&& body) {
  switch (p.base) {
    case DetectorModel::hydrodynamic: return withDiode<DetectorModel::hydrodynamic>(p, body);
    case DetectorModel::exposure: return withDiode<DetectorModel::exposure>(p, body);
    default: return withDiode<DetectorModel::none>(p, body);
  }
}

/// The bead's own power at f (with `cosine` = cosineAt(f)) as the base model gives it
/// (Lorentzian, exposure or hydrodynamic), and with `gradient` its derivatives by log k and log V.
template <typename K>
[[gnu::always_inline]] inline double basePower(const Shape& s, double f, double cosine,
                                               double* gradient) {
  if constexpr (K::base == DetectorModel::hydrodynamic) {
    // The rate is 2π·f_c; D = rate·V, so the power is proportional to V.
    const double fc = s.k / (2 * std::numbers::pi);
    if (gradient != nullptr) {
      const double p = hydrodynamicFolded<true>(fc, s.k * s.v, s.hydro, f, &gradient[0]);
      gradient[1] = p;
      return p;
    }
    return hydrodynamicFolded<false>(fc, s.k * s.v, s.hydro, f, nullptr);
  }
  const double c = s.c;
  const double denominator = 1 + c * c - 2 * c * cosine;
  const double dDenominator = -2 * c * (c - cosine);  // d/dk
  if constexpr (K::base == DetectorModel::exposure) {
    const double g = (c * cosine - c * c) / denominator;
    const double dg =
        ((2 * c * c - c * cosine) * denominator - (c * cosine - c * c) * dDenominator) /
        (denominator * denominator);
    const double p = 2 * (s.c0 + 2 * s.a * g);
    if (gradient != nullptr) {
      gradient[0] = s.k * 2 * (s.dc0 + 2 * (s.da * g + s.a * dg));
      gradient[1] = p;
    }
    return p;
  } else {
    const double lorentzian = 2 * s.v * s.oneMinusC2 / denominator;
    if (gradient != nullptr) {
      gradient[0] = lorentzian * s.k * (2 * c * c / s.oneMinusC2 - dDenominator / denominator);
      gradient[1] = lorentzian;
    }
    return lorentzian;
  }
}

/// The power at f (with `cosine` = cosineAt(f)), and with `gradient` its derivatives by the
/// fitted parameters (log k, log V, then the model's own: log f_d and the logit of α; log w):
/// the base, through the photodiode's filter, plus the floor.
template <typename K>
[[gnu::always_inline]] inline double powerAs(const Shape& s, double f, double cosine,
                                             double* gradient) {
  double p = basePower<K>(s, f, cosine, gradient);
  if constexpr (K::photodiode) {
    const double r2 = (f / s.fd) * (f / s.fd);
    const double a2 = s.alpha * s.alpha;
    const double gain = a2 + (1 - a2) / (1 + r2);
    if (gradient != nullptr) {
      gradient[0] *= gain;
      gradient[1] *= gain;
      gradient[2] = p * (1 - a2) * 2 * r2 / ((1 + r2) * (1 + r2));
      gradient[3] = p * 2 * s.alpha * r2 / (1 + r2) * s.alpha * (1 - s.alpha);
    }
    p *= gain;
  }
  if constexpr (K::floor) {
    if (gradient != nullptr) gradient[floorIndex(s.parts)] = s.w;
    p += s.w;
  }
  return p;
}

double power(const Shape& s, double f, double cosine, double* gradient = nullptr) {
  return withParts(s.parts, [&](auto k) { return powerAs<decltype(k)>(s, f, cosine, gradient); });
}

double power(DetectorModel model, std::span<const double> p, double exposure, double f,
             Hydrodynamics hydro = {}) {
  return power(shapeOf(model, p, exposure, hydro), f, cosineAt(f));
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

/// The blocks a likelihood runs over, and the bead's hydrodynamics.
struct Blocks {
  std::span<const double> f, p, cosine;
  double n = 1;                  ///< bins per block
  std::span<const double> bins;  ///< merged blocks: each one's bins, in place of n
  Hydrodynamics hydro;
};

Blocks viewOf(const FitBlocks& b, const Hydrodynamics& hydro) {
  return {b.frequency, b.power, b.cosine, b.n, b.bins, hydro};
}

/// The blocks merged where the spectrum is smooth on their scale: from the lowest frequency up,
/// each merged block spans at most 1/kSearchResolution of its distance from the first, so that a
/// corner or a knee anywhere is resolved as finely as the search needs, in a few hundred blocks.
constexpr double kSearchResolution = 64;
/// The rounds over every block after the search over merged ones.
constexpr int kPolishRounds = 10;

FitBlocks merged(const Blocks& b) {
  FitBlocks c;
  c.n = b.n;
  for (std::size_t from = 0; from < b.f.size();) {
    const auto width = std::max<std::size_t>(
        1, static_cast<std::size_t>(static_cast<double>(from) / kSearchResolution));
    const std::size_t to = std::min(b.f.size(), from + width);
    double f = 0, p = 0;
    for (std::size_t j = from; j < to; ++j) f += b.f[j], p += b.p[j];
    const auto m = static_cast<double>(to - from);
    c.frequency.push_back(f / m);
    c.power.push_back(p / m);
    c.cosine.push_back(cosineAt(f / m));
    c.bins.push_back(b.n * m);
    from = to;
  }
  return c;
}

double logLikelihood(const Blocks& b, DetectorModel model, std::span<const double> theta,
                     double exposure) {
  const Shape shape = shapeOf(model, theta, exposure, b.hydro);
  return withParts(shape.parts, [&](auto k) {
    // The ratios a chunk at a time, in a loop of fixed length that the compiler can vectorise
    // (each lane the same operations), then summed in order.
    constexpr std::size_t chunk = 64;
    constexpr double kLargest = std::numeric_limits<double>::max();
    std::array<double, chunk> ratio{};
    const double* const f = b.f.data();
    const double* const p = b.p.data();
    const double* const cosine = b.cosine.data();
    const std::size_t count = b.f.size();
    const double* const bins = b.bins.empty() ? nullptr : b.bins.data();
    double l = 0;
    for (std::size_t from = 0; from < count; from += chunk) {
      const std::size_t size = std::min(chunk, count - from);
      int bad = 0;
      if (size == chunk) {
        for (std::size_t i = 0; i < chunk; ++i) {
          const double mu = powerAs<decltype(k)>(shape, f[from + i], cosine[from + i], nullptr);
          bad |= static_cast<int>(!(mu > 0)) | static_cast<int>(!(std::abs(mu) <= kLargest));
          ratio[i] = p[from + i] / mu;
        }
      } else {
        for (std::size_t i = 0; i < size; ++i) {
          const double mu = powerAs<decltype(k)>(shape, f[from + i], cosine[from + i], nullptr);
          bad |= static_cast<int>(!(mu > 0)) | static_cast<int>(!(std::abs(mu) <= kLargest));
          ratio[i] = p[from + i] / mu;
        }
      }
      if (bad != 0) return -std::numeric_limits<double>::infinity();
      // gammaLogLikelihood, whose checks the blocks (p > 0) and the line above have made.
      for (std::size_t i = 0; i < size; ++i) {
        l += (bins != nullptr ? bins[from + i] : b.n) * (std::log(ratio[i]) - ratio[i]);
      }
    }
    return l;
  });
}

/// The score and the Fisher information at θ.
/// The sums for `np` = NP parameters known when compiled, so that they unroll: the same
/// operations in the same order.
template <std::size_t NP, typename K, bool ChiSquare>
void addScoreAndInformation(const Blocks& b, const Shape& shape, Vector& score, Matrix& info,
                            double& chiSquare) {
  const double* const bins = b.bins.empty() ? nullptr : b.bins.data();
  for (std::size_t i = 0; i < b.f.size(); ++i) {
    Vector d{};
    const double mu = powerAs<K>(shape, b.f[i], b.cosine[i], d.data());
    const double n = bins != nullptr ? bins[i] : b.n;
    const double w = n / (mu * mu);
    for (std::size_t j = 0; j < NP; ++j) {
      score[j] += w * (b.p[i] - mu) * d[j];
      for (std::size_t k = 0; k < NP; ++k) info[j][k] += w * d[j] * d[k];
    }
    if constexpr (ChiSquare) {
      const double r = b.p[i] / mu - 1;
      chiSquare += n * r * r;
    }
  }
}

/// The score and the information at θ, and with `chiSquare` the blocks' χ² about the model there
/// (Σ n(p/μ − 1)²), in the same pass.
void scoreAndInformation(const Blocks& b, DetectorModel model, const Vector& theta, std::size_t np,
                         double exposure, Vector& score, Matrix& info,
                         double* chiSquare = nullptr) {
  score = {};
  info = {};
  double chi = 0;
  const Shape shape = shapeOf(model, std::span(theta.data(), np), exposure, b.hydro);
  const auto add = [&]<std::size_t NP, typename K>() {
    if (chiSquare != nullptr) {
      addScoreAndInformation<NP, K, true>(b, shape, score, info, chi);
    } else {
      addScoreAndInformation<NP, K, false>(b, shape, score, info, chi);
    }
  };
  withParts(shape.parts, [&](auto k) {
    using K = decltype(k);
    switch (np) {
      case 2: add.template operator()<2, K>(); break;
      case 3: add.template operator()<3, K>(); break;
      case 4: add.template operator()<4, K>(); break;
      default: add.template operator()<kMaxParameters, K>(); break;
    }
  });
  if (chiSquare != nullptr) *chiSquare = chi;
}

/// Levenberg–Marquardt-damped Fisher scoring from θ; returns the log-likelihood reached.
double maximise(const Blocks& b, DetectorModel model, Vector& theta, std::size_t np,
                double exposure, int rounds = 300) {
  double current = logLikelihood(b, model, std::span(theta.data(), np), exposure);
  double lambda = 1e-3;
  for (int round = 0; round < rounds && std::isfinite(current); ++round) {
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
        // A gain this small moves no parameter by a thousandth of its error (a unit of
        // log-likelihood is one error).
        if (gain < 1e-6) return current;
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
    case DetectorModel::hydrodynamic: return "hydrodynamic";
    case DetectorModel::photodiodeFloor: return "photodiode+floor";
    case DetectorModel::hydrodynamicPhotodiode: return "hydrodynamic+photodiode";
    case DetectorModel::exposureFloor: return "exposure+floor";
    default: return "lorentzian";
  }
}

DetectorParts detectorParts(DetectorModel model) {
  using M = DetectorModel;
  switch (model) {
    case M::floor: return {M::none, false, true};
    case M::photodiode: return {M::none, true, false};
    case M::exposure: return {M::exposure, false, false};
    case M::hydrodynamic: return {M::hydrodynamic, false, false};
    case M::photodiodeFloor: return {M::none, true, true};
    case M::hydrodynamicPhotodiode: return {M::hydrodynamic, true, false};
    case M::exposureFloor: return {M::exposure, false, true};
    default: return {};
  }
}

bool nestedIn(DetectorModel inner, DetectorModel outer) {
  const DetectorParts a = detectorParts(inner), b = detectorParts(outer);
  const bool within = (a.base == DetectorModel::none || a.base == b.base) &&
                      (!a.photodiode || b.photodiode) && (!a.floor || b.floor);
  return within && inner != outer;
}

double detectorPower(const DetectorFit& fit, double f) {
  if (!fit.valid) return missing;
  return power(fit.model, fit.parameters, fit.exposure, f, fit.hydro);
}

FitBlocks fitBlocks(const BlockedSpectrum& spectrum, double fitMin, double fitMax,
                    std::span<const FrequencyRange> exclude) {
  FitBlocks b;
  b.n = static_cast<double>(std::max<std::size_t>(spectrum.binsPerBlock, 1));
  b.fitMin = fitMin;
  b.fitMax = fitMax;
  for (std::size_t i = 0; i < spectrum.frequency.size(); ++i) {
    const double f = spectrum.frequency[i];
    if (f < fitMin || f > fitMax || excluded(f, exclude) || !(spectrum.power[i] > 0)) continue;
    b.frequency.push_back(f);
    b.power.push_back(spectrum.power[i]);
    b.cosine.push_back(cosineAt(f));
  }
  return b;
}

DetectorFit fitDetector(const BlockedSpectrum& spectrum, DetectorModel model, double fitMin,
                        double fitMax, std::span<const FrequencyRange> exclude, double startRate,
                        double startVariance, double exposure, Hydrodynamics hydro,
                        std::span<const DetectorFit> fromParts, std::size_t mergeAbove) {
  return fitDetector(fitBlocks(spectrum, fitMin, fitMax, exclude), model, startRate, startVariance,
                     exposure, hydro, fromParts, mergeAbove);
}

DetectorFit fitDetector(const FitBlocks& blocks, DetectorModel model, double startRate,
                        double startVariance, double exposure, Hydrodynamics hydro,
                        std::span<const DetectorFit> fromParts, std::size_t mergeAbove) {
  DetectorFit fit;
  fit.model = model;
  fit.fitMin = blocks.fitMin;
  fit.fitMax = blocks.fitMax;
  const double fitMin = blocks.fitMin;
  const DetectorParts parts = detectorParts(model);
  fit.exposure = parts.base == DetectorModel::exposure ? exposure : 0;
  fit.hydro = hydro;
  const Blocks b = viewOf(blocks, hydro);
  const std::size_t np = parameterCount(model);
  fit.points = b.f.size();
  if (b.f.size() < np + 2) {
    fit.whyNot = "too few blocks of the spectrum in the fit range for this model";
    return fit;
  }
  if (!(startRate > 0) || !(startVariance > 0) || !std::isfinite(startRate) ||
      !std::isfinite(startVariance) ||
      (parts.base == DetectorModel::exposure && !(exposure > 0 && exposure <= 1)) ||
      (parts.base == DetectorModel::hydrodynamic && !(hydro.fNu > 0 && hydro.fMass > 0))) {
    fit.whyNot = "no plain Lorentzian to start from";
    return fit;
  }
  // Starting points: the plain Lorentzian's trap, and for the model's own parameters a few
  // spread over their range, the best kept.
  const double lowest = *std::min_element(b.p.begin(), b.p.end());
  std::vector<Vector> starts{Vector{std::log(startRate), std::log(startVariance), 0, 0, 0}};
  bool led = false;  // started from the filter's fit on the Lorentzian
  if (parts.photodiode) {
    std::vector<Vector> filtered;
    for (double fd : {0.3, 0.1, 0.03}) {
      for (double alpha : {0.2, 0.6}) {
        Vector s = starts.front();
        s[2] = std::log(std::max(fd, 2 * fitMin));
        s[3] = std::log(alpha / (1 - alpha));
        filtered.push_back(s);
      }
    }
    starts = filtered;
    if (parts.base != DetectorModel::none) {
      // The filter found on the Lorentzian first, which costs a fraction of a search on the
      // hydrodynamic spectrum: its parameters the one start.
      const DetectorModel leadModel =
          parts.floor ? DetectorModel::photodiodeFloor : DetectorModel::photodiode;
      const auto given = std::find_if(fromParts.begin(), fromParts.end(),
                                      [&](const DetectorFit& f) { return f.model == leadModel; });
      const DetectorFit lead =
          given != fromParts.end()
              ? *given
              : fitDetector(blocks, leadModel, startRate, startVariance, 1, {}, {}, mergeAbove);
      if (lead.valid) {
        Vector s{};
        std::copy(lead.parameters.begin(), lead.parameters.end(), s.begin());
        if (lead.alphaAtZero) s[3] = kAlphaAtZero;
        starts = {s};
        led = true;
      }
    }
  }
  if (parts.floor && !led) {
    std::vector<Vector> floored;
    for (const Vector& start : starts) {
      for (double share : {0.03, 0.3, 1.0}) {
        Vector s = start;
        s[floorIndex(parts)] = std::log(share * lowest);
        floored.push_back(s);
      }
    }
    starts = floored;
  }
  // Two effects on the Lorentzian: from each part's fit, the other effect as the other part
  // found it or small, instead of the grid.
  if (parts.base != DetectorModel::hydrodynamic && parts.floor &&
      (parts.photodiode || parts.base == DetectorModel::exposure)) {
    const DetectorFit* floorPart = nullptr;
    const DetectorFit* otherPart = nullptr;
    for (const DetectorFit& f : fromParts) {
      if (!f.valid || f.model == DetectorModel::none || !nestedIn(f.model, model) ||
          f.parameters.size() != parameterCount(f.model))
        continue;
      if (f.model == DetectorModel::floor)
        floorPart = &f;
      else
        otherPart = &f;
    }
    if (floorPart != nullptr && otherPart != nullptr) {
      const std::size_t w = floorIndex(parts);
      std::vector<Vector> warm;
      for (double floor : {floorPart->floor, 0.03 * lowest}) {
        Vector s{};
        std::copy(otherPart->parameters.begin(), otherPart->parameters.end(), s.begin());
        if (otherPart->alphaAtZero) s[3] = kAlphaAtZero;
        s[w] = std::log(floor);
        warm.push_back(s);
      }
      // The floor's fit with the other part's filter, and with the filters of the grid.
      for (std::size_t j = 0; j < (parts.photodiode ? starts.size() / 3 + 1 : 1); ++j) {
        Vector s = j == 0 ? warm.front() : starts[3 * (j - 1)];
        s[0] = floorPart->parameters[0];
        s[1] = floorPart->parameters[1];
        s[w] = floorPart->parameters[2];
        warm.push_back(s);
      }
      starts = warm;
    }
  }
  // A few rounds from each start, then the best of them to the maximum: on a long spectrum the
  // search runs over merged blocks, and only its end is taken to the maximum over every block.
  const auto search = [&](const Blocks& over, Vector& best) {
    double bestL = -std::numeric_limits<double>::infinity();
    for (Vector s : starts) {
      // From the filter's fit, a bounded search: where no filter is there to find, α or f_d
      // creeps to its bound over hundreds of rounds, each on the costly spectrum, for a gain
      // that leaves the model undetermined anyway.
      const int rounds = led ? 40 : starts.size() > 1 ? 8 : 300;
      const double l = maximise(over, model, s, np, exposure, rounds);
      if (l > bestL) bestL = l, best = s;
    }
    if (starts.size() > 1 && std::isfinite(bestL))
      bestL = maximise(over, model, best, np, exposure);
    return bestL;
  };
  Vector best{};
  double bestL = -std::numeric_limits<double>::infinity();
  if (mergeAbove > 0 && b.f.size() > mergeAbove) {
    const FitBlocks coarse = merged(b);
    if (std::isfinite(search(viewOf(coarse, hydro), best))) {
      // From there a model the blocks fix is at its maximum within a step or two; ten rounds
      // bound the creep along a ridge where they do not (a filter that is not there), each
      // round over every block of a long trace, for a gain that leaves the model undetermined.
      bestL = maximise(b, model, best, np, exposure, kPolishRounds);
    }
  }
  if (!std::isfinite(bestL)) bestL = search(b, best);
  if (!std::isfinite(bestL)) {
    fit.whyNot = "the likelihood has no maximum the search could reach";
    return fit;
  }
  Vector score;
  Matrix info;
  double chiSquare = 0;
  scoreAndInformation(b, model, best, np, exposure, score, info, &chiSquare);
  // A diode whose instant share the likelihood drives to nothing (a floor can take the flat
  // part over) is a pure low-pass: α held at 0, the others' covariance without it.
  const bool alphaAtZero = parts.photodiode && best[3] < kAlphaAtZero;
  std::array<std::size_t, kMaxParameters> free{};
  std::size_t nFree = 0;
  for (std::size_t j = 0; j < np; ++j) {
    if (!(alphaAtZero && j == 3)) free[nFree++] = j;
  }
  Matrix reduced{};
  for (std::size_t i = 0; i < nFree; ++i) {
    for (std::size_t j = 0; j < nFree; ++j) reduced[i][j] = info[free[i]][free[j]];
  }
  Matrix covariance{};
  for (std::size_t j = 0; j < nFree; ++j) {
    Vector unit{};
    unit[j] = 1;
    Vector column{};
    if (!solve(reduced, unit, nFree, column)) {
      fit.whyNot = "the blocks do not fix this model's parameters apart";
      return fit;
    }
    for (std::size_t i = 0; i < nFree; ++i) covariance[free[i]][free[j]] = column[i];
  }
  for (std::size_t j = 0; j < nFree; ++j) {
    if (!(covariance[free[j]][free[j]] > 0)) {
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
  if (parts.floor) {
    const std::size_t w = floorIndex(parts);
    fit.floor = std::exp(best[w]);
    fit.floorError = fit.floor * std::sqrt(covariance[w][w]);
  }
  if (parts.photodiode) {
    fit.fDiode = std::exp(best[2]);
    fit.fDiodeError = fit.fDiode * std::sqrt(covariance[2][2]);
    fit.alpha = 1 / (1 + std::exp(-best[3]));
    fit.alphaError = fit.alpha * (1 - fit.alpha) * std::sqrt(covariance[3][3]);
    if (alphaAtZero) fit.alpha = 0, fit.alphaError = missing;
    fit.alphaAtZero = alphaAtZero;
  }
  fit.logLikelihood = bestL;
  fit.aic = 2 * static_cast<double>(np) - 2 * bestL;
  fit.chiSquare = chiSquare;
  fit.degreesOfFreedom = b.f.size() - np;
  fit.backing = blockedChiSquareTail(fit.chiSquare, fit.degreesOfFreedom, b.n);
  fit.valid = true;
  return fit;
}

}  // namespace lighttrap::estimators
