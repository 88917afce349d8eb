#include "estimators/spectrum.hpp"

#include <fftw3.h>
#include <pthread.h>

#include <algorithm>
#include <complex>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include "estimators/lines.hpp"
#include "estimators/statistics.hpp"

namespace lighttrap::estimators {

namespace {

/// `n`, or a refusal before anything is allocated when FFTW's plans, which take an int, cannot
/// hold it.
std::size_t planned(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw std::length_error("a transform of " + std::to_string(n) +
                            " points, more than FFTW takes");
  }
  return n;
}

/// Whether every prime factor of n is small enough for FFTW's own codelets; a larger one takes
/// Rader's or Bluestein's algorithm, with buffers of their own.
bool smooth(std::size_t n) {
  for (std::size_t p = 2; p <= 100 && n > 1; ++p) {
    while (n % p == 0) n /= p;
  }
  return n == 1;
}

/// FFTW ends the process when its own allocation fails, so the memory its plans and their
/// execution take is tried first, and given back, where a failure is an exception. Measured on
/// its estimated plans: up to 1.1 times the buffers for a smooth size, 4.5 times for a prime.
void makeRoomForFftw(std::size_t n) {
  const std::size_t coefficients = n / 2 + 1;
  const double buffers = 8.0 * static_cast<double>(n) + 16.0 * static_cast<double>(coefficients);
  const double room = buffers * (smooth(n) ? 1.2 : 4.5);
  if (!(room < 0x1p62)) throw std::bad_alloc();
  void* trial = fftw_malloc(static_cast<std::size_t>(room));
  if (trial == nullptr) throw std::bad_alloc();
  fftw_free(trial);
}
/// FFTW's planner is one per process and not thread-safe, while plans once made are: making and
/// destroying plans take turns, and executing them does not. A fork waits for the turn, so that
/// a child never inherits the planner half-changed, nor the turn held by a thread it lacks.
class PlannerTurn {
 public:
  PlannerTurn() {
    pthread_atfork([] { turn.lock(); }, [] { turn.unlock(); }, [] { turn.unlock(); });
  }
  static std::mutex& get() noexcept { return turn; }

 private:
  static std::mutex turn;
};

std::mutex PlannerTurn::turn;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// Made as the program or module loads, before any thread can plan or fork.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): a registration, no state
const PlannerTurn registered;

}  // namespace

/// The forward plans by size, in place, each made on the first transform's buffer and executed
/// on any other's (fftw_alloc gives them all one alignment). Used under the planner's turn only.
struct TransformPlans::Held {
  struct Plan {
    std::size_t n;
    fftw_plan forward = nullptr;
  };
  std::vector<Plan> plans;

  /// A forward plan in place on `data`, n + 2 doubles.
  fftw_plan inPlace(std::size_t n, double* data) {
    auto at = std::find_if(plans.begin(), plans.end(), [n](const Plan& p) { return p.n == n; });
    if (at == plans.end()) at = plans.insert(plans.end(), Plan{n});
    if (at->forward == nullptr) {
      at->forward = fftw_plan_dft_r2c_1d(static_cast<int>(n), data,
                                         reinterpret_cast<fftw_complex*>(data), FFTW_ESTIMATE);
    }
    return at->forward;
  }
  void clear() noexcept {
    for (Plan& p : plans) {
      if (p.forward != nullptr) fftw_destroy_plan(p.forward);
    }
    plans.clear();
  }
};

TransformPlans::TransformPlans() : held_(std::make_unique<Held>()) {}

TransformPlans::~TransformPlans() {
  clear();
}

void TransformPlans::clear() noexcept {
  const std::lock_guard turn(PlannerTurn::get());
  held_->clear();
}

namespace {

/// A real-to-complex transform of one size with its buffers and plans, and optionally the
/// inverse.
class RealTransform {
 public:
  explicit RealTransform(std::size_t n, bool inverse = false)
      : n_(planned(n)), real_(fftw_alloc_real(n)), complex_(fftw_alloc_complex(n / 2 + 1)) {
    if (real_ == nullptr || complex_ == nullptr) {
      release();
      throw std::bad_alloc();
    }
    try {
      makeRoomForFftw(n);
    } catch (...) {
      release();
      throw;
    }
    const int size = static_cast<int>(n);
    const std::lock_guard turn(PlannerTurn::get());
    forward_ = fftw_plan_dft_r2c_1d(size, real_, complex_, FFTW_ESTIMATE);
    if (inverse) backward_ = fftw_plan_dft_c2r_1d(size, complex_, real_, FFTW_ESTIMATE);
  }
  RealTransform(const RealTransform&) = delete;
  RealTransform& operator=(const RealTransform&) = delete;
  ~RealTransform() { release(); }

  double* real() noexcept { return real_; }
  void setCoefficient(std::size_t k, double re, double im) noexcept {
    complex_[k][0] = re;
    complex_[k][1] = im;
  }
  void forward() noexcept { fftw_execute_dft_r2c(forward_, real_, complex_); }
  /// The forward transform of real() into `out`, a buffer of size()/2 + 1 from fftw_alloc_complex
  /// (so aligned as the plan's own).
  void forward(fftw_complex* out) noexcept { fftw_execute_dft_r2c(forward_, real_, out); }
  void backward() noexcept { fftw_execute_dft_c2r(backward_, complex_, real_); }
  std::size_t size() const noexcept { return n_; }

 private:
  void destroyPlans() noexcept {
    const std::lock_guard turn(PlannerTurn::get());
    if (forward_ != nullptr) fftw_destroy_plan(forward_);
    if (backward_ != nullptr) fftw_destroy_plan(backward_);
    forward_ = backward_ = nullptr;
  }
  void release() noexcept {
    destroyPlans();
    fftw_free(real_);
    fftw_free(complex_);
  }

  std::size_t n_;
  double* real_;
  fftw_complex* complex_;
  fftw_plan forward_ = nullptr;
  fftw_plan backward_ = nullptr;
};

/// Coefficients from fftw_alloc_complex, aligned as FFTW's plans expect.
class ComplexBuffer {
 public:
  explicit ComplexBuffer(std::size_t n) : data_(fftw_alloc_complex(n)) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ComplexBuffer(const ComplexBuffer&) = delete;
  ComplexBuffer& operator=(const ComplexBuffer&) = delete;
  ~ComplexBuffer() { fftw_free(data_); }
  fftw_complex* data() noexcept { return data_; }

 private:
  fftw_complex* data_;
};

/// The correlation's blocks: transforms of 2^13 points fit a core's cache and reach lags up to
/// 4096, more than the window of a trace whose integrated time is a thousand samples.
constexpr std::size_t kCorrelationBlock = 4096;
/// Blocks summed before their sums join the total.
constexpr std::size_t kCorrelationGroup = 64;

std::size_t nextPowerOfTwo(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p *= 2;
  return p;
}

}  // namespace

namespace {

/// A trace's transform in place: one buffer of n + 2 doubles, the samples overwritten by the
/// n/2 + 1 coefficients; a plan at a time, since FFTW's tables for the inverse in place are not
/// those of the forward transform.
class InPlaceTransform {
 public:
  explicit InPlaceTransform(std::size_t n)
      : n_(planned(n)), data_(fftw_alloc_real(2 * (n / 2 + 1))) {
    if (data_ == nullptr) throw std::bad_alloc();
  }
  InPlaceTransform(const InPlaceTransform&) = delete;
  InPlaceTransform& operator=(const InPlaceTransform&) = delete;
  ~InPlaceTransform() { fftw_free(data_); }

  double* data() noexcept { return data_; }
  fftw_complex* coefficients() noexcept { return reinterpret_cast<fftw_complex*>(data_); }
  void forward(TransformPlans* plans) {
    makeRoomForFftw(n_);
    fftw_plan p = nullptr;
    {
      const std::lock_guard turn(PlannerTurn::get());
      p = plans != nullptr
              ? plans->held().inPlace(n_, data_)
              : fftw_plan_dft_r2c_1d(static_cast<int>(n_), data_, coefficients(), FFTW_ESTIMATE);
    }
    fftw_execute_dft_r2c(p, data_, coefficients());
    if (plans == nullptr) destroy(p);
  }
  void backward() {
    makeRoomForFftw(n_);
    fftw_plan p = nullptr;
    {
      const std::lock_guard turn(PlannerTurn::get());
      p = fftw_plan_dft_c2r_1d(static_cast<int>(n_), coefficients(), data_, FFTW_ESTIMATE);
    }
    fftw_execute(p);
    destroy(p);
  }

 private:
  static void destroy(fftw_plan p) noexcept {
    const std::lock_guard turn(PlannerTurn::get());
    fftw_destroy_plan(p);
  }
  std::size_t n_;
  double* data_;
};

}  // namespace

Spectrum periodogram(std::span<const double> x, TransformPlans* plans) {
  Spectrum s;
  s.samples = x.size();
  if (x.size() < 2) return s;
  const std::size_t n = x.size();
  InPlaceTransform t(n);
  const double m = mean(x);
  double* d = t.data();
  for (std::size_t i = 0; i < n; ++i) d[i] = x[i] - m;
  t.forward(plans);
  const auto count = static_cast<double>(n);
  // The powers gathered at the front of the buffer: bin k's pair lies at 2k, beyond k - 1.
  const fftw_complex* c = t.coefficients();
  for (std::size_t k = 1; k <= n / 2; ++k) {
    // Both signs of frequency fold onto k, except at Nyquist, which has no partner.
    const double fold = (2 * k == n) ? 1.0 : 2.0;
    d[k - 1] = fold * std::norm(std::complex<double>(c[k][0], c[k][1])) / count;
  }
  s.power.assign(d, d + n / 2);
  s.frequency.resize(n / 2);
  for (std::size_t k = 1; k <= n / 2; ++k) s.frequency[k - 1] = static_cast<double>(k) / count;
  return s;
}

std::vector<double> removeLines(std::span<const double> x, std::span<const FrequencyRange> ranges) {
  const std::size_t n = x.size();
  if (n < 2 || ranges.empty()) return {x.begin(), x.end()};
  InPlaceTransform t(n);
  const double m = mean(x);
  double* d = t.data();
  for (std::size_t i = 0; i < n; ++i) d[i] = x[i] - m;
  t.forward(nullptr);
  const auto count = static_cast<double>(n);
  const MergedRanges lines = mergeRanges(ranges);
  fftw_complex* c = t.coefficients();
  for (std::size_t k = 1; k <= n / 2; ++k) {
    if (excluded(static_cast<double>(k) / count, lines)) c[k][0] = c[k][1] = 0;
  }
  t.backward();  // unnormalised: N times the trace
  std::vector<double> clean(n);
  for (std::size_t i = 0; i < n; ++i) clean[i] = m + d[i] / count;
  return clean;
}

std::vector<double> autocorrelation(std::span<const double> x, std::size_t maxLag) {
  return autocorrelation(x, maxLag, mean(x));
}

std::vector<double> autocorrelation(std::span<const double> x, std::size_t maxLag, double m) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  maxLag = std::min(maxLag, n - 1);
  // Blocks of B ≥ maxLag samples: a lag reaches from a block at most into the next, so each
  // block's transform at 2B points, correlated with itself and with its successor's, gives every
  // lag without wrapping. The sums over blocks are taken in frequency, one inverse at the end;
  // short transforms stay in cache and cost little to plan, whatever the trace's length.
  const std::size_t block = nextPowerOfTwo(std::max(maxLag, std::min(n, kCorrelationBlock)));
  RealTransform t(2 * block, true);
  const std::size_t bins = block + 1;
  ComplexBuffer spectra[2] = {ComplexBuffer(bins), ComplexBuffer(bins)};
  // Σ|A_b|² and Σ conj(A_b)·A_(b+1), by groups of blocks and then over groups, which keeps the
  // rounding of a long trace's sums near that of one transform; a single group is the total.
  const std::size_t blocks = (n + block - 1) / block;
  const bool grouped = blocks > kCorrelationGroup;
  std::vector<double> self(bins, 0.0), crossRe(bins, 0.0), crossIm(bins, 0.0);
  std::vector<double> groups[3];
  if (grouped) {
    for (std::vector<double>& g : groups) g.assign(bins, 0.0);
  }
  double* groupSelf = grouped ? groups[0].data() : self.data();
  double* groupRe = grouped ? groups[1].data() : crossRe.data();
  double* groupIm = grouped ? groups[2].data() : crossIm.data();
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t start = b * block;
    const std::size_t length = std::min(block, n - start);
    double* real = t.real();
    for (std::size_t i = 0; i < length; ++i) real[i] = x[start + i] - m;
    std::fill(real + length, real + 2 * block, 0.0);
    fftw_complex* current = spectra[b % 2].data();
    const fftw_complex* previous = spectra[(b + 1) % 2].data();
    t.forward(current);
    for (std::size_t k = 0; k < bins; ++k) {
      const double re = current[k][0], im = current[k][1];
      groupSelf[k] += re * re + im * im;
    }
    if (b > 0) {
      for (std::size_t k = 0; k < bins; ++k) {
        const double re = current[k][0], im = current[k][1];
        const double pre = previous[k][0], pim = previous[k][1];
        groupRe[k] += pre * re + pim * im;
        groupIm[k] += pre * im - pim * re;
      }
    }
    if (grouped && ((b + 1) % kCorrelationGroup == 0 || b + 1 == blocks)) {
      for (std::size_t k = 0; k < bins; ++k) {
        self[k] += groupSelf[k];
        crossRe[k] += groupRe[k];
        crossIm[k] += groupIm[k];
      }
      for (std::vector<double>& g : groups) std::fill(g.begin(), g.end(), 0.0);
    }
  }
  // The successor's samples sit B further on: at 2B points its coefficients turn by (−1)^k.
  for (std::size_t k = 0; k < bins; ++k) {
    const double sign = k % 2 == 0 ? 1.0 : -1.0;
    t.setCoefficient(k, self[k] + sign * crossRe[k], sign * crossIm[k]);
  }
  t.backward();
  std::vector<double> rho(maxLag + 1, 0.0);
  const double zero = t.real()[0];
  if (zero <= 0) {
    rho[0] = 1;
    return rho;
  }
  for (std::size_t k = 0; k <= maxLag; ++k) rho[k] = t.real()[k] / zero;
  return rho;
}

}  // namespace lighttrap::estimators
