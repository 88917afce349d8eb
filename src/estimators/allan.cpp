#include "estimators/allan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "estimators/exposure.hpp"
#include "estimators/settle.hpp"

namespace lighttrap::estimators {

namespace {

constexpr double kMaxRelativeError = 0.3;  // a fit this loose only widens the scan
// Prefixes made at a time: every cluster size's differences ending among them are taken while
// they are in cache.
constexpr std::size_t kAllanChunk = 4096;
constexpr double kMaxRateTimesShortest = 0.5;

/// The model from c^m, which the fit gets by squaring along m = 1, 2, 4, … rather than by a
/// power per point.
double allanModelFrom(std::size_t cluster, long double c, long double cm, double variance) {
  // Two terms of order m/q cancel to one of order m·q for averages shorter than 1/q: extended
  // precision keeps five digits even at q = 10⁻⁷.
  const auto m = static_cast<long double>(cluster);
  const long double q = 1 - c;
  const long double a = m * (1 + c) / q - c * (1 - cm) * (3 - cm) / (q * q);
  return static_cast<double>(variance * a / (m * m));
}

/// The Allan variance with one block's terms left out (none for blocks.size()).
double leaveOut(const AllanVariance& a, std::size_t point, std::size_t block) {
  double sum = 0, terms = 0;
  const std::vector<double>& s = a.blockSum[point];
  const std::vector<double>& t = a.blockTerms[point];
  for (std::size_t b = 0; b < s.size(); ++b) {
    if (b == block) continue;
    sum += s[b];
    terms += t[b];
  }
  return terms > 0 ? sum / (2 * terms) : missing;
}

/// The jackknife's standard error from its leave-one-out replicates.
double jackknifeError(std::span<const double> replicate) {
  const auto n = static_cast<double>(replicate.size());
  double mean = 0;
  for (double r : replicate) mean += r / n;
  double spread = 0;
  for (double r : replicate) spread += (r - mean) * (r - mean);
  return std::sqrt(spread * (n - 1) / n);
}

/// The recorded trace's σ²(m) per unit V at each cluster size (ascending powers of two) for the
/// rate k per sample: c^m (and d^m) by squaring along them rather than a power per point.
void recordedBasis(std::span<const std::size_t> cluster, double rate, const AllanDetector& d,
                   std::span<double> g) {
  const long double c = std::exp(-rate);
  double amplitude = 1, white = 0, second = 0;
  long double other = 0;
  if (d.kind == AllanDetector::Kind::exposure) {
    const double x = rate * d.exposure;
    amplitude = exposureCovarianceFactor(x);
    white = exposureVarianceFactor(x) - amplitude;
  } else if (d.kind == AllanDetector::Kind::photodiode) {
    double omega = 2 * std::numbers::pi * d.fDiode;
    // At f_c = f_d the two weights part to ±∞ about a finite sum: a corner this close moves
    // the model by a ten-thousandth.
    if (std::abs(rate / omega - 1) < 1e-4) omega *= 1 + 2e-4;
    const double u = rate / omega, a2 = d.alpha * d.alpha;
    amplitude = a2 + (1 - a2) / (1 - u * u);
    second = -(1 - a2) * u / (1 - u * u);
    other = std::exp(-static_cast<long double>(omega));
  }
  long double cm = c, dm = other;
  std::size_t m = 1;
  for (std::size_t i = 0; i < cluster.size(); ++i) {
    while (m < cluster[i]) cm *= cm, dm *= dm, m *= 2;
    g[i] = amplitude * allanModelFrom(cluster[i], c, cm, 1) +
           (second != 0 ? second * allanModelFrom(cluster[i], other, dm, 1) : 0.0) +
           white / static_cast<double>(cluster[i]);
  }
}

struct Parameters {
  double rate = 0;  // −ln c per sample
  double variance = 0;
  double floor = 0;  // the floor's w, when fitted
  double chiSquare = 0;
};

/// For a given rate the best variance (and floor) is linear; the rate by a search in its
/// logarithm over [low, high], on a coarse grid first unless the bracket is already narrow.
Parameters fitPoints(std::span<const std::size_t> cluster, std::span<const double> y,
                     std::span<const double> sigma, double low, double high,
                     const AllanDetector& detector) {
  const bool floor = detector.kind == AllanDetector::Kind::floor;
  const auto evaluate = [&](double logRate) {
    Parameters p;
    p.rate = std::exp(logRate);
    std::array<double, 64> g{};
    recordedBasis(cluster, p.rate, detector, std::span(g.data(), y.size()));
    double syg = 0, sgg = 0, syh = 0, sgh = 0, shh = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
      const double w = 1 / (sigma[i] * sigma[i]), h = 1 / static_cast<double>(cluster[i]);
      syg += w * y[i] * g[i];
      sgg += w * g[i] * g[i];
      syh += w * y[i] * h;
      sgh += w * g[i] * h;
      shh += w * h * h;
    }
    if (floor) {
      const double det = sgg * shh - sgh * sgh;
      if (det > 0) {
        p.variance = (syg * shh - syh * sgh) / det;
        p.floor = (sgg * syh - sgh * syg) / det;
      }
    } else {
      p.variance = sgg > 0 ? syg / sgg : 0;
    }
    for (std::size_t i = 0; i < y.size(); ++i) {
      const double model = p.variance * g[i] + p.floor / static_cast<double>(cluster[i]);
      const double r = (y[i] - model) / sigma[i];
      p.chiSquare += r * r;
    }
    return p;
  };
  // The bracket spans a few dozen e-folds at most; bounded before it becomes a count.
  const int grid =
      high - low > 1 ? static_cast<int>(std::ceil(4 * std::min(high - low, 1000.0))) : 1;
  int bestAt = 0;
  double best = evaluate(low).chiSquare;
  for (int k = 1; k <= grid; ++k) {
    const double chi = evaluate(low + (high - low) * k / grid).chiSquare;
    if (chi < best) best = chi, bestAt = k;
  }
  double lo = low + (high - low) * std::max(bestAt - 1, 0) / grid;
  double hi = low + (high - low) * std::min(bestAt + 1, grid) / grid;
  const double golden = (std::sqrt(5.0) - 1) / 2;
  double m1 = hi - golden * (hi - lo), m2 = lo + golden * (hi - lo);
  double f1 = evaluate(m1).chiSquare, f2 = evaluate(m2).chiSquare;
  while (hi - lo > 1e-8) {
    if (f1 < f2) {
      hi = m2, m2 = m1, f2 = f1;
      m1 = hi - golden * (hi - lo), f1 = evaluate(m1).chiSquare;
    } else {
      lo = m1, m1 = m2, f1 = f2;
      m2 = lo + golden * (hi - lo), f2 = evaluate(m2).chiSquare;
    }
  }
  return evaluate((lo + hi) / 2);
}

}  // namespace

const char* allanDetectorName(const AllanDetector& detector) {
  switch (detector.kind) {
    case AllanDetector::Kind::floor: return "floor";
    case AllanDetector::Kind::exposure: return "exposure";
    case AllanDetector::Kind::photodiode: return "photodiode";
    default: return "lorentzian";
  }
}

double allanModel(std::size_t cluster, double decay, double variance) {
  const long double c = decay;
  return allanModelFrom(cluster, c, std::pow(c, static_cast<long double>(cluster)), variance);
}

double allanModel(std::size_t cluster, double decay, double variance, const AllanDetector& detector,
                  double floorVariance) {
  if (detector.kind == AllanDetector::Kind::none || detector.kind == AllanDetector::Kind::floor) {
    const double white = detector.kind == AllanDetector::Kind::floor
                             ? floorVariance / static_cast<double>(cluster)
                             : 0.0;
    return allanModel(cluster, decay, variance) + white;
  }
  // The basis squares along powers of two: the clusters up to this one, which it needs.
  std::vector<std::size_t> clusters;
  for (std::size_t m = 1; m < cluster; m *= 2) clusters.push_back(m);
  clusters.push_back(cluster);
  std::vector<double> g(clusters.size());
  recordedBasis(clusters, -std::log(decay), detector, g);
  return variance * g.back();
}

AllanVariance allanVariance(std::span<const double> x, double sampleRate, std::size_t blocks) {
  AllanVariance a;
  blocks = std::max<std::size_t>(blocks, 2);
  if (x.size() < std::size_t{16} * blocks || !(sampleRate > 0) || !std::isfinite(sampleRate))
    return a;
  a.sampleRate = sampleRate;
  a.samples = x.size();
  const std::size_t n = x.size();
  double centre = 0;
  for (double v : x) centre += v;
  centre /= static_cast<double>(n);
  // A difference spans 2m samples: kept within half a block, leaving a block out removes what
  // it contributed, which the jackknife needs.
  std::vector<std::size_t> clusters;
  for (std::size_t m = 1; 4 * m * blocks <= n; m *= 2) clusters.push_back(m);
  // Blocks by where the first window starts, the same stretch of trace for every m: block b
  // holds the starts i with ⌊i·blocks/n⌋ = b.
  std::vector<std::size_t> blockStart(blocks + 1, n);
  for (std::size_t b = 0; b < blocks; ++b) blockStart[b] = (b * n + blocks - 1) / blocks;
  std::vector<std::vector<double>> sums(clusters.size(), std::vector<double>(blocks, 0));
  std::vector<std::vector<std::size_t>> counts(clusters.size(),
                                               std::vector<std::size_t>(blocks, 0));
  // Prefix sums about the mean, in extended precision: window means are their differences. They
  // are made a chunk at a time into a ring that holds the longest difference's span, and every
  // cluster size then takes the differences ending in the chunk: the trace is read once and each
  // sum takes its terms in the order of their starts, as over a whole prefix array. The ring
  // holds each prefix as two doubles, its nearest and the rest (at most 11 bits), whose sum is
  // the prefix again exactly: two loads of a double cost less than one of the extended type.
  std::size_t ring = 1;
  while (ring < 2 * clusters.back() + kAllanChunk) ring *= 2;
  const std::size_t mask = ring - 1;
  std::vector<double> high(ring, 0), low(ring, 0);
  const auto prefix = [&](std::size_t j) {
    return static_cast<long double>(high[j & mask]) + low[j & mask];
  };
  // One size's differences ending in [from, to), block by block.
  const auto takeAlone = [&](std::size_t level, std::size_t from, std::size_t to) {
    const std::size_t m = clusters[level];
    // A power of two: multiplying by its inverse is dividing by it, exactly.
    const long double inverse = 1.0L / static_cast<long double>(m);
    std::size_t e = std::max(from, 2 * m);  // the difference ending at e starts at e − 2m
    while (e < to) {
      const std::size_t b = std::min(blocks - 1, (e - 2 * m) * blocks / n);
      const std::size_t stop = std::min(to, blockStart[b + 1] + 2 * m);
      counts[level][b] += stop - e;
      double sum = sums[level][b];
      for (; e < stop; ++e) {
        const long double d = (prefix(e) - 2 * prefix(e - m) + prefix(e - 2 * m)) * inverse;
        sum += static_cast<double>(d * d);
      }
      sums[level][b] = sum;
    }
  };
  long double running = 0;
  for (std::size_t chunk = 0; chunk <= n; chunk += kAllanChunk) {
    const std::size_t end = std::min(chunk + kAllanChunk, n + 1);
    for (std::size_t e = std::max<std::size_t>(chunk, 1); e < end; ++e) {
      running += x[e - 1] - centre;
      const auto nearest = static_cast<double>(running);
      high[e & mask] = nearest;
      low[e & mask] = static_cast<double>(running - nearest);
    }
    std::size_t level = 0;
    // Three sizes m, 2m and 4m at a time once all three have begun: their differences ending at
    // one e share the prefixes at e, e − 2m and e − 4m, and their three sums, each taking its
    // terms in its own order, no longer wait on one another's additions.
    for (; level + 3 <= clusters.size(); level += 3) {
      const std::size_t m = clusters[level];
      const std::size_t all = std::max(chunk, 8 * m);
      for (std::size_t g = 0; g < 3; ++g) takeAlone(level + g, chunk, std::min(end, all));
      // Powers of two: multiplying by their inverses is dividing by them, exactly.
      const double i0 = 1 / static_cast<double>(m), i1 = i0 / 2, i2 = i0 / 4;
      std::size_t e = all;
      while (e < end) {
        std::array<std::size_t, 3> b{};
        std::size_t stop = end;
        for (std::size_t g = 0; g < 3; ++g) {
          const std::size_t span = 2 * clusters[level + g];
          b[g] = std::min(blocks - 1, (e - span) * blocks / n);
          stop = std::min(stop, blockStart[b[g] + 1] + span);
        }
        for (std::size_t g = 0; g < 3; ++g) counts[level + g][b[g]] += stop - e;
        double s0 = sums[level][b[0]], s1 = sums[level + 1][b[1]], s2 = sums[level + 2][b[2]];
        for (; e < stop; ++e) {
          const long double last = prefix(e), p1 = prefix(e - m), p2 = prefix(e - 2 * m);
          const long double d0 = (last - 2 * p1 + p2) * i0;
          s0 += static_cast<double>(d0 * d0);
          const long double p4 = prefix(e - 4 * m);
          const long double d1 = (last - 2 * p2 + p4) * i1;
          s1 += static_cast<double>(d1 * d1);
          const long double p8 = prefix(e - 8 * m);
          const long double d2 = (last - 2 * p4 + p8) * i2;
          s2 += static_cast<double>(d2 * d2);
        }
        sums[level][b[0]] = s0, sums[level + 1][b[1]] = s1, sums[level + 2][b[2]] = s2;
      }
    }
    for (; level < clusters.size(); ++level) takeAlone(level, chunk, end);
  }
  for (std::size_t level = 0; level < clusters.size(); ++level) {
    const std::size_t m = clusters[level];
    std::vector<double> sum = std::move(sums[level]);
    std::vector<double> terms(blocks);
    for (std::size_t b = 0; b < blocks; ++b) terms[b] = static_cast<double>(counts[level][b]);
    a.cluster.push_back(m);
    a.tau.push_back(static_cast<double>(m) / sampleRate);
    a.blockSum.push_back(std::move(sum));
    a.blockTerms.push_back(std::move(terms));
    const std::size_t point = a.cluster.size() - 1;
    const double all = leaveOut(a, point, blocks);
    double mean = 0;
    std::vector<double> replicate(blocks);
    for (std::size_t b = 0; b < blocks; ++b) mean += replicate[b] = leaveOut(a, point, b);
    mean /= static_cast<double>(blocks);
    double spread = 0;
    for (double r : replicate) spread += (r - mean) * (r - mean);
    a.variance.push_back(all);
    a.error.push_back(
        std::sqrt(spread * static_cast<double>(blocks - 1) / static_cast<double>(blocks)));
  }
  return a;
}

AllanFit fitAllan(const AllanVariance& allan, double minTau, const AllanDetector& detector) {
  AllanFit fit;
  fit.minTau = minTau;
  fit.detector = detector;
  const bool floor = detector.kind == AllanDetector::Kind::floor;
  const std::size_t parameters = floor ? 3 : 2;
  std::vector<std::size_t> points;
  for (std::size_t i = 0; i < allan.tau.size(); ++i) {
    if (allan.tau[i] >= minTau * (1 - 1e-12) && allan.error[i] > 0 &&
        std::isfinite(allan.variance[i]))
      points.push_back(i);
  }
  fit.points = points.size();
  if (points.size() < parameters + 1) {
    fit.whyNot = allan.tau.empty() ? "the trace is too short for the Allan variance"
                 : floor           ? "fewer than four averaging times to fit with a floor"
                                   : "fewer than three averaging times to fit";
    return fit;
  }
  std::vector<std::size_t> cluster;
  std::vector<double> y, sigma;
  for (std::size_t i : points) {
    cluster.push_back(allan.cluster[i]);
    y.push_back(allan.variance[i]);
    sigma.push_back(allan.error[i]);
  }
  // From a relaxation far slower than the longest average to one far faster than a sample; a
  // rate at either end is not determined by these points.
  const double low = std::log(1e-2 / static_cast<double>(cluster.back()));
  const double high = std::log(20.0);
  std::vector<double> g(cluster.size());
  const auto model = [&](const Parameters& p, std::size_t k) {
    return p.variance * g[k] + p.floor / static_cast<double>(cluster[k]);
  };
  // Weights taken from the trace would scatter from trace to trace and add scatter that the
  // jackknife cannot see: each point's relative error is taken as √m (the count of independent
  // pairs) and applied to the model, iterated to its fixed point, the replicates likewise.
  std::vector<double> relative;
  relative.reserve(cluster.size());
  for (std::size_t m : cluster) relative.push_back(std::sqrt(static_cast<double>(m)));
  const auto reweighted = [&](Parameters p, double from, double to) {
    for (int round = 0; round < 8 && p.variance > 0; ++round) {
      recordedBasis(cluster, p.rate, detector, g);
      for (std::size_t k = 0; k < y.size(); ++k) {
        // A floor fitted below zero could take a point's model there: its weight then the
        // trap's alone.
        const double level = model(p, k);
        sigma[k] = relative[k] * (level > 0 ? level : p.variance * g[k]);
      }
      const Parameters next = fitPoints(cluster, y, sigma, from, to, detector);
      const bool settled = std::abs(next.rate - p.rate) <= 1e-7 * p.rate;
      p = next;
      if (settled) break;
    }
    return p;
  };
  const Parameters first = fitPoints(cluster, y, sigma, low, high, detector);
  const Parameters p = reweighted(first, std::max(low, std::log(first.rate) - 1),
                                  std::min(high, std::log(first.rate) + 1));
  // D from the shortest average fitted, given the rate (and the floor): there the Allan variance
  // is nearly the increments' variance, known far better than the curve's far end, which the
  // weights favour and which would pull D about with every misfit.
  const auto diffusionAt = [&](const Parameters& q, double shortest) {
    recordedBasis(std::span(cluster).first(1), q.rate, detector, std::span(g).first(1));
    return q.rate * (shortest - q.floor / static_cast<double>(cluster.front())) / g.front();
  };
  if (!(p.variance > 0) || std::log(p.rate) < low + 0.01 || std::log(p.rate) > high - 0.01) {
    fit.whyNot = "the relaxation rate lies outside what these averaging times can fix";
    return fit;
  }
  // Averages all longer than the relaxation time see only V/(κτ): κ and V are then not apart,
  // and the fit finds whatever its search allows. Short of twice the shortest average the fits
  // that pass are the ones that read κ low, so the margin keeps that choice from biasing κ.
  if (static_cast<double>(cluster.front()) * p.rate > kMaxRateTimesShortest) {
    fit.whyNot =
        "the relaxation time is shorter than twice the shortest average: the Allan variance then "
        "measures only V/κ, not κ (a faster sample rate would resolve it)";
    return fit;
  }
  // The jackknife over blocks: the same fit with each stretch of the trace left out; a replicate
  // lies near the whole trace's fit, so its search is bracketed around it.
  const std::size_t blocks = allan.blockSum.front().size();
  std::vector<double> rate(blocks), diffusion(blocks), floorOf(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t k = 0; k < points.size(); ++k) y[k] = leaveOut(allan, points[k], b);
    const double from = std::log(p.rate) - 0.5, to = std::log(p.rate) + 0.5;
    const Parameters r = reweighted(p, from, to);
    rate[b] = r.rate;
    diffusion[b] = diffusionAt(r, y.front());
    floorOf[b] = r.floor;
  }
  const double f = allan.sampleRate;
  fit.stiffness = p.rate * f;
  fit.stiffnessError = jackknifeError(rate) * f;
  fit.variance = p.variance;
  fit.diffusion = diffusionAt(p, allan.variance[points.front()]) * f;
  fit.diffusionError = jackknifeError(diffusion) * f;
  if (floor) {
    fit.floorVariance = p.floor;
    fit.floorVarianceError = jackknifeError(floorOf);
  }
  recordedBasis(cluster, p.rate, detector, g);
  fit.chiSquare = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const double r = (allan.variance[points[k]] - model(p, k)) / allan.error[points[k]];
    fit.chiSquare += r * r;
  }
  fit.degreesOfFreedom = points.size() - parameters;
  fit.replicateStiffness = std::move(rate);
  for (double& r : fit.replicateStiffness) r *= f;
  fit.replicateDiffusion = std::move(diffusion);
  for (double& r : fit.replicateDiffusion) r *= f;
  if (floor) fit.replicateFloor = std::move(floorOf);
  fit.valid = true;
  return fit;
}

AllanEstimate estimateAllan(const AllanVariance& allan, double minTau,
                            const AllanDetector& detector) {
  AllanEstimate e;
  e.fit.detector = detector;
  if (minTau > 0) {
    e.fit = fitAllan(allan, minTau, detector);
    return e;
  }
  std::vector<double> values, errors;
  e.fit.whyNot = allan.tau.empty() ? "the trace is too short for the Allan variance" : "";
  for (double tau : allan.tau) {
    const AllanFit fit = fitAllan(allan, tau, detector);
    if (e.scan.empty() && !fit.valid) e.fit.whyNot = fit.whyNot;
    if (e.scan.empty() && fit.valid && !(fit.stiffnessError < kMaxRelativeError * fit.stiffness))
      e.fit.whyNot = "κ's error exceeds 30 % from the shortest average on";
    // Beyond here the points no longer fix the corner: κ is then not an estimate at all.
    if (!fit.valid || !(fit.stiffnessError < kMaxRelativeError * fit.stiffness)) break;
    values.push_back(fit.stiffness);
    errors.push_back(fit.stiffnessError);
    e.scan.push_back(fit);
  }
  const std::optional<Settled> at = settledIndex(values, errors);
  if (!at) return e;
  e.chosen = true;
  e.settled = at->settled;
  e.fit = e.scan[at->index];
  // A fit chosen because the next ones agree with it is chosen partly for its own scatter: on a
  // trap whose short averages are sound, taken alone it errs by 10–15 % (over 20 % for D). Each
  // replicate repeats the choice on its own values, with the whole trace's errors.
  const std::size_t blocks = e.fit.replicateStiffness.size();
  const bool floor = detector.kind == AllanDetector::Kind::floor;
  std::vector<double> rate(blocks), diffusion(blocks), floorOf(blocks), own(values.size());
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < values.size(); ++i) own[i] = e.scan[i].replicateStiffness[b];
    const std::size_t index = settledIndex(own, errors).value_or(Settled{}).index;
    rate[b] = e.scan[index].replicateStiffness[b];
    diffusion[b] = e.scan[index].replicateDiffusion[b];
    if (floor) floorOf[b] = e.scan[index].replicateFloor[b];
  }
  // Replicates that mostly choose elsewhere (no plateau in the whole trace, one in most of its
  // parts) never see the value chosen: the choice only adds scatter, so never less than the
  // chosen fit's own.
  e.fit.stiffnessError = std::max(e.fit.stiffnessError, jackknifeError(rate));
  e.fit.diffusionError = std::max(e.fit.diffusionError, jackknifeError(diffusion));
  if (floor) e.fit.floorVarianceError = std::max(e.fit.floorVarianceError, jackknifeError(floorOf));
  return e;
}

double measurementTime(double duration, double relativeError, double wanted) {
  if (!(duration > 0) || !(relativeError > 0) || !(wanted > 0) || isMissing(duration) ||
      isMissing(relativeError) || isMissing(wanted))
    return missing;
  const double factor = relativeError / wanted;
  return duration * factor * factor;
}

}  // namespace lighttrap::estimators
