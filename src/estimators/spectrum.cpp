#include "estimators/spectrum.hpp"

#include <fftw3.h>
#include <pthread.h>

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

/// A real-to-complex transform of one size with its buffers, and optionally the inverse.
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
  std::complex<double> coefficient(std::size_t k) const noexcept {
    return {complex_[k][0], complex_[k][1]};
  }
  void setCoefficient(std::size_t k, double re, double im) noexcept {
    complex_[k][0] = re;
    complex_[k][1] = im;
  }
  void forward() noexcept { fftw_execute(forward_); }
  void backward() noexcept { fftw_execute(backward_); }
  std::size_t size() const noexcept { return n_; }

 private:
  void release() noexcept {
    const std::lock_guard turn(PlannerTurn::get());
    if (forward_ != nullptr) fftw_destroy_plan(forward_);
    if (backward_ != nullptr) fftw_destroy_plan(backward_);
    fftw_free(real_);
    fftw_free(complex_);
  }

  std::size_t n_;
  double* real_;
  fftw_complex* complex_;
  fftw_plan forward_ = nullptr;
  fftw_plan backward_ = nullptr;
};

std::size_t nextPowerOfTwo(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p *= 2;
  return p;
}

}  // namespace

Spectrum periodogram(std::span<const double> x) {
  Spectrum s;
  s.samples = x.size();
  if (x.size() < 2) return s;
  const std::size_t n = x.size();
  RealTransform t(n);
  const double m = mean(x);
  for (std::size_t i = 0; i < n; ++i) t.real()[i] = x[i] - m;
  t.forward();
  const auto count = static_cast<double>(n);
  for (std::size_t k = 1; k <= n / 2; ++k) {
    // Both signs of frequency fold onto k, except at Nyquist, which has no partner.
    const double fold = (2 * k == n) ? 1.0 : 2.0;
    s.frequency.push_back(static_cast<double>(k) / count);
    s.power.push_back(fold * std::norm(t.coefficient(k)) / count);
  }
  return s;
}

std::vector<double> removeLines(std::span<const double> x, std::span<const FrequencyRange> ranges) {
  std::vector<double> clean(x.begin(), x.end());
  const std::size_t n = x.size();
  if (n < 2 || ranges.empty()) return clean;
  RealTransform t(n, true);
  const double m = mean(x);
  for (std::size_t i = 0; i < n; ++i) t.real()[i] = x[i] - m;
  t.forward();
  const auto count = static_cast<double>(n);
  const MergedRanges lines = mergeRanges(ranges);
  for (std::size_t k = 1; k <= n / 2; ++k) {
    if (excluded(static_cast<double>(k) / count, lines)) t.setCoefficient(k, 0, 0);
  }
  t.backward();  // unnormalised: N times the trace
  for (std::size_t i = 0; i < n; ++i) clean[i] = m + t.real()[i] / count;
  return clean;
}

std::vector<double> autocorrelation(std::span<const double> x, std::size_t maxLag) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  maxLag = std::min(maxLag, n - 1);
  // Padding to twice the length keeps the circular correlation from wrapping.
  RealTransform t(nextPowerOfTwo(2 * n), true);
  const double m = mean(x);
  for (std::size_t i = 0; i < t.size(); ++i) t.real()[i] = i < n ? x[i] - m : 0.0;
  t.forward();
  for (std::size_t k = 0; k <= t.size() / 2; ++k)
    t.setCoefficient(k, std::norm(t.coefficient(k)), 0);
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
