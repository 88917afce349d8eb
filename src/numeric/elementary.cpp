#include "numeric/elementary.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "numeric/wide.hpp"

namespace lighttrap {

namespace {

using elementary_detail::Function;
using elementary_detail::kMaxLimbs;

std::uint64_t low(Wide x) {
  return static_cast<std::uint64_t>(x);
}
std::uint64_t high(Wide x) {
  return static_cast<std::uint64_t>(x >> 64);
}

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

// ---------------------------------------------------------------------------------------------
// Fixed-point fractions in [0, 1): N limbs, least significant first, limb i weighing
// 2^(64 (i - N)). A "unit" is the weight of the last bit, 2^(-64 N). Sums and differences wrap
// modulo 1; callers keep them in range.

template <int N>
struct Fraction {
  std::array<std::uint64_t, N> limbs{};
  std::uint64_t& operator[](int i) { return limbs[static_cast<std::size_t>(i)]; }
  const std::uint64_t& operator[](int i) const { return limbs[static_cast<std::size_t>(i)]; }
};

template <int N>
Fraction<N> add(const Fraction<N>& a, const Fraction<N>& b) {
  Fraction<N> r{};
  std::uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    const Wide s = Wide{a[i]} + b[i] + carry;
    r[i] = low(s);
    carry = high(s);
  }
  return r;
}

template <int N>
Fraction<N> sub(const Fraction<N>& a, const Fraction<N>& b) {
  Fraction<N> r{};
  std::uint64_t borrow = 0;
  for (int i = 0; i < N; ++i) {
    const Wide d = Wide{a[i]} - b[i] - borrow;
    r[i] = low(d);
    borrow = high(d) & 1U;
  }
  return r;
}

template <int N>
Fraction<N> negate(const Fraction<N>& a) {
  return sub(Fraction<N>{}, a);
}

template <int N>
bool isZero(const Fraction<N>& a) {
  for (const std::uint64_t limb : a.limbs) {
    if (limb != 0) return false;
  }
  return true;
}

template <int N>
bool less(const Fraction<N>& a, const Fraction<N>& b) {
  for (int i = N - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

template <int N>
int leadingZeros(const Fraction<N>& a) {
  for (int i = N - 1; i >= 0; --i) {
    if (a[i] != 0) return 64 * (N - 1 - i) + std::countl_zero(a[i]);
  }
  return 64 * N;
}

template <int N>
Fraction<N> shiftLeft(const Fraction<N>& a, int bits) {
  Fraction<N> r{};
  const int limbs = bits / 64;
  const int rest = bits % 64;
  for (int i = N - 1; i >= limbs; --i) {
    std::uint64_t v = a[i - limbs] << rest;
    if (rest != 0 && i - limbs > 0) v |= a[i - limbs - 1] >> (64 - rest);
    r[i] = v;
  }
  return r;
}

template <int N>
Fraction<N> shiftRight(const Fraction<N>& a, int bits) {
  Fraction<N> r{};
  const int limbs = bits / 64;
  const int rest = bits % 64;
  for (int i = 0; i + limbs < N; ++i) {
    std::uint64_t v = a[i + limbs] >> rest;
    if (rest != 0 && i + limbs + 1 < N) v |= a[i + limbs + 1] << (64 - rest);
    r[i] = v;
  }
  return r;
}

/// The product truncated to N limbs: less than one unit below the exact product.
template <int N>
Fraction<N> mulHigh(const Fraction<N>& a, const Fraction<N>& b) {
  std::array<std::uint64_t, std::size_t{2} * N> p{};
  for (int i = 0; i < N; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < N; ++j) {
      const Wide t = Wide{a[i]} * b[j] + p[i + j] + carry;
      p[i + j] = low(t);
      carry = high(t);
    }
    p[i + N] = carry;
  }
  Fraction<N> r{};
  for (int i = 0; i < N; ++i) r[i] = p[i + N];
  return r;
}

/// The fast width's product, written out: four partial products and one carry column.
template <>
[[gnu::always_inline]] inline Fraction<2> mulHigh<2>(const Fraction<2>& a, const Fraction<2>& b) {
  const Wide ll = Wide{a[0]} * b[0];
  const Wide lh = Wide{a[0]} * b[1];
  const Wide hl = Wide{a[1]} * b[0];
  const Wide hh = Wide{a[1]} * b[1];
  const Wide middle = Wide{high(ll)} + low(lh) + low(hl);
  const Wide top = hh + high(lh) + high(hl) + high(middle);
  return Fraction<2>{{low(top), high(top)}};
}

/// a * k / d truncated, for a * k < d: one step of a series whose terms have small rational
/// ratios.
template <int N>
Fraction<N> mulDiv(const Fraction<N>& a, std::uint64_t k, std::uint64_t d) {
  Fraction<N> product{};
  std::uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    const Wide t = Wide{a[i]} * k + carry;
    product[i] = low(t);
    carry = high(t);
  }
  Fraction<N> r{};
  std::uint64_t remainder = carry;  // the integer part of a * k, below d
  for (int i = N - 1; i >= 0; --i) {
    const Wide current = (Wide{remainder} << 64) | product[i];
    r[i] = low(current / d);
    remainder = low(current - Wide{r[i]} * d);
  }
  return r;
}

/// num / den truncated, for num < den.
template <int N>
Fraction<N> ratio(std::uint64_t num, std::uint64_t den) {
  Fraction<N> r{};
  std::uint64_t remainder = num;
  for (int i = N - 1; i >= 0; --i) {
    const Wide current = Wide{remainder} << 64;
    r[i] = low(current / den);
    remainder = low(current - Wide{r[i]} * den);
  }
  return r;
}

/// 1 / (2h) for h in (1/2, 1): Newton's iteration y += y (1 - 2hy) from a 64-bit quotient.
/// The start is good to 2^-62 and each step squares the relative error and adds at most four
/// units, so the result is within 20 units.
template <int N>
Fraction<N> halfReciprocal(const Fraction<N>& h) {
  Fraction<N> y{};
  y[N - 1] = low((~Wide{0} >> 1) / h[N - 1]);
  for (int precision = 62; precision < 64 * N - 4; precision *= 2) {
    const Fraction<N> hy = mulHigh(h, y);
    const Fraction<N> twiceHyModOne = shiftLeft(hy, 1);
    if ((hy[N - 1] & kTopBit) != 0) {
      y = sub(y, mulHigh(y, twiceHyModOne));
    } else {
      y = add(y, mulHigh(y, negate(twiceHyModOne)));
    }
  }
  return y;
}

/// The leading N limbs of a longer fraction: its truncation, less than one unit low.
template <int N, int M>
Fraction<N> leading(const Fraction<M>& a) {
  static_assert(N <= M);
  Fraction<N> r{};
  for (int i = 0; i < N; ++i) r[i] = a[M - N + i];
  return r;
}

// ---------------------------------------------------------------------------------------------
// Constants, all computed here once from series with small rational terms.

/// atan(p/q) for 0 < p <= q by Euler's series: T0 = pq / (p^2 + q^2),
/// Tk = T(k-1) * 2k p^2 / ((2k + 1)(p^2 + q^2)), every term positive. Truncating each term
/// costs about a unit, so the sum is within (number of terms + 1) units.
template <int N>
Fraction<N> atanOfRatio(std::uint64_t p, std::uint64_t q) {
  const std::uint64_t squares = p * p + q * q;
  Fraction<N> term = ratio<N>(p * q, squares);
  Fraction<N> sum = term;
  for (std::uint64_t k = 1; !isZero(term); ++k) {
    term = mulDiv(term, 2 * k * p * p, (2 * k + 1) * squares);
    sum = add(sum, term);
  }
  return sum;
}

/// pi/4 = 4 atan(1/5) - atan(1/239) (Machin).
template <int N>
Fraction<N> quarterPi() {
  return sub(shiftLeft(atanOfRatio<N>(1, 5), 2), atanOfRatio<N>(1, 239));
}

// The bits of 2/pi, most significant first, after two limbs of zeros: a reduction window that
// starts at weight 2^1 or above reads zeros there. The short table serves every argument below
// about 2^1400 (all the model makes); the long one reaches the largest extended values and is
// computed only when first needed.
constexpr int kPaddingLimbs = 2;
constexpr int kPaddingBits = 64 * kPaddingLimbs;
constexpr int kShortTableLimbs = 32;
constexpr int kLongTableLimbs = 272;

template <int Limbs>
using TwoOverPiBits = std::array<std::uint64_t, kPaddingLimbs + Limbs>;

template <int Limbs>
TwoOverPiBits<Limbs> computeTwoOverPi() {
  // Two guard limbs absorb the error of the series and of the reciprocal.
  constexpr int kWorking = Limbs + 2;
  const Fraction<kWorking> twoOverPi = halfReciprocal(quarterPi<kWorking>());
  TwoOverPiBits<Limbs> bits{};
  for (int i = 0; i < Limbs; ++i) bits[kPaddingLimbs + i] = twoOverPi[kWorking - 1 - i];
  return bits;
}

template <int Limbs>
const TwoOverPiBits<Limbs>& twoOverPiBits() {
  static const TwoOverPiBits<Limbs> bits = computeTwoOverPi<Limbs>();
  return bits;
}

// Constants carry two limbs beyond the widest working width; each width reads their leading
// limbs, so every constant it uses is within one unit.
constexpr int kConstantLimbs = kMaxLimbs + 2;
constexpr int kMaxTerms = 64;
constexpr int kWidthCount = 3;  // working widths of 2, 4 and 8 limbs

using Constant = Fraction<kConstantLimbs>;

constexpr int widthIndex(int limbs) {
  return limbs == 2 ? 0 : limbs == 4 ? 1 : 2;
}

constexpr int kBuckets = 128;  // of t by its leading zero bits

/// A power series sum c[k] (-t)^k, and how many terms each width needs.
struct Series {
  std::array<Constant, kMaxTerms> coefficients{};
  /// By width and by the leading zero bits z of t (t < 2^-z, z up to 127).
  std::array<std::array<std::uint8_t, kBuckets>, kWidthCount> termCount{};
  /// By width: the first term whose coefficient lies below the last limb's weight, from
  /// where the rest of the sum fits in that limb.
  std::array<int, kWidthCount> lastLimbFrom{};
};

struct Constants {
  Constant quarterPi{};
  std::array<Constant, 33> atanOfThirtySecond{};  ///< atan(j / 32)
  Series sinSeries;   ///< (r - sin r) / r^3 in t = r^2: 1/3! - t/5! + ...
  Series cosSeries;   ///< (1 - cos r) / r^2: 1/2! - t/4! + ...
  Series atanSeries;  ///< (u - atan u) / u^3: 1/3 - t/5 + ...
};

/// The terms after which the rest of the series stays below 2^-(fractionBits + 8), a hundredth
/// of a unit, for t < 2^-z, or for z = 0 for t up to tMax. The coefficients fall by a factor
/// of at least 1.2 a term, so the rest is below six times its first term.
int termsNeeded(const Series& series, int fractionBits, int z, const Constant& tMax) {
  const int limit = fractionBits + 8 + 3;
  Constant power{};  // tMax^k
  for (int k = 0; k < kMaxTerms; ++k) {
    const Constant& c = series.coefficients[k];
    const int zeros = z > 0 || k == 0 ? leadingZeros(c) + z * k : leadingZeros(mulHigh(c, power));
    if (zeros >= limit) return k;
    power = k == 0 ? tMax : mulHigh(power, tMax);
  }
  return kMaxTerms;
}

void countTerms(Series& series, const Constant& tMax) {
  for (int width = 0; width < kWidthCount; ++width) {
    const int fractionBits = 128 << width;
    auto& counts = series.termCount[width];
    counts[0] = static_cast<std::uint8_t>(termsNeeded(series, fractionBits, 0, tMax));
    for (int z = 1; z < kBuckets; ++z) {
      // Where 2^-z is above tMax, tMax is the better bound.
      counts[z] = z <= leadingZeros(tMax)
                      ? counts[0]
                      : static_cast<std::uint8_t>(termsNeeded(series, fractionBits, z, tMax));
    }
    int k = 0;
    while (k < kMaxTerms && leadingZeros(series.coefficients[k]) < fractionBits - 64) ++k;
    series.lastLimbFrom[width] = k;
  }
}

Constants computeConstants() {
  Constants c;
  c.quarterPi = quarterPi<kConstantLimbs>();
  for (std::uint64_t j = 1; j <= 32; ++j)
    c.atanOfThirtySecond[j] = atanOfRatio<kConstantLimbs>(j, 32);

  std::array<Constant, 2 * kMaxTerms + 4> inverseFactorial{};  // 1/n!, from n = 2
  inverseFactorial[2] = ratio<kConstantLimbs>(1, 2);
  for (std::uint64_t n = 3; n < inverseFactorial.size(); ++n) {
    inverseFactorial[n] = mulDiv(inverseFactorial[n - 1], 1, n);
  }
  for (int k = 0; k < kMaxTerms; ++k) {
    c.sinSeries.coefficients[k] = inverseFactorial[2 * k + 3];
    c.cosSeries.coefficients[k] = inverseFactorial[2 * k + 2];
    c.atanSeries.coefficients[k] = ratio<kConstantLimbs>(1, 2 * k + 3);
  }
  // |r| <= pi/4 gives r^2 < 5/8; |u| <= 1/64 gives u^2 <= 2^-12.
  Constant fiveEighths{};
  fiveEighths[kConstantLimbs - 1] = std::uint64_t{5} << 61;
  Constant twoToMinus12{};
  twoToMinus12[kConstantLimbs - 1] = std::uint64_t{1} << 52;
  countTerms(c.sinSeries, fiveEighths);
  countTerms(c.cosSeries, fiveEighths);
  countTerms(c.atanSeries, twoToMinus12);
  return c;
}

const Constants& constants() {
  static const Constants c = computeConstants();
  return c;
}

/// The series in t by Horner's rule in the form c0 - t (c1 - t (c2 - ...)), where every
/// partial result stays positive. The terms whose coefficients lie below the last limb's
/// weight are summed in that limb alone, with t cut to its leading limb, each step within
/// three units. With t < 5/8 and coefficients within a unit, the result is within 8 units
/// (3 / (1 - 5/8)) plus t's error times c1 + c2 t + ..., which is at most 1.1 c1 for each of
/// the series here.
template <int N>
Fraction<N> sumSeries(const Series& series, const Fraction<N>& t) {
  const int width = widthIndex(N);
  const int z = std::min(leadingZeros(t), kBuckets - 1);
  const int lastLimbFrom = series.lastLimbFrom[width];
  int k = series.termCount[width][z] - 1;
  Fraction<N> v{};
  if (k >= lastLimbFrom) {
    std::uint64_t w = 0;
    for (; k >= lastLimbFrom; --k) {
      w = series.coefficients[k][kConstantLimbs - N] - high(Wide{t[N - 1]} * w);
    }
    v[0] = w;
  }
  for (; k >= 0; --k) v = sub(leading<N>(series.coefficients[k]), mulHigh(t, v));
  return v;
}

// ---------------------------------------------------------------------------------------------
// Approximations and their rounding.

/// A finite, normal argument: |x| = significand * 2^(exponent - 63), or an infinity.
struct Decoded {
  bool negative = false;
  bool infinite = false;
  int exponent = 0;
  std::uint64_t significand = 0;
};

/// 0.mantissa * 2^exponent with its top bit set, within errorBound units of the last bit.
template <int N>
struct Approximation {
  Fraction<N> mantissa{};
  int exponent = 0;
  bool negative = false;
  std::uint64_t errorBound = 0;
  bool usable = true;  ///< false when this width cannot bound the result at all
};

/// Shifts the mantissa up to its top bit; errorBound, given in units before the shift,
/// scales with it.
template <int N>
void normalize(Approximation<N>& a) {
  const int shift = leadingZeros(a.mantissa);
  if (shift >= 64 * N) {
    a.usable = false;
    return;
  }
  a.mantissa = shiftLeft(a.mantissa, shift);
  a.exponent -= shift;
  a.errorBound <<= shift;
}

/// The bits below the 64 kept ones, and how far they lie from half a unit of the kept ones.
template <int N>
Fraction<N - 1> distanceFromHalf(const Approximation<N>& a, bool& above) {
  Fraction<N - 1> rest{};
  for (int i = 0; i < N - 1; ++i) rest[i] = a.mantissa[i];
  Fraction<N - 1> half{};
  half[N - 2] = kTopBit;
  above = !less(rest, half);
  return above ? sub(rest, half) : sub(half, rest);
}

/// Ziv's test: the rounding is certain when no midpoint between extended values lies within
/// the error bound of the approximation.
template <int N>
bool roundingIsCertain(const Approximation<N>& a) {
  if (!a.usable) return false;
  bool above = false;
  const Fraction<N - 1> distance = distanceFromHalf(a, above);
  for (int i = 1; i < N - 1; ++i) {
    if (distance[i] != 0) return true;
  }
  return distance[0] > a.errorBound;
}

template <int N>
ExtendedBits roundToNearest(const Approximation<N>& a) {
  const std::uint16_t sign = a.negative ? kExtendedSignBit : 0;
  std::uint64_t significand = a.mantissa[N - 1];
  if ((significand & kTopBit) == 0) return ExtendedBits{0, sign};
  int biased = a.exponent - 1 + kExtendedBias;
  bool above = false;
  const Fraction<N - 1> distance = distanceFromHalf(a, above);
  const bool tie = isZero(distance);
  if ((above && !tie) || (tie && (significand & 1U) != 0)) {
    if (++significand == 0) {
      significand = kTopBit;
      ++biased;
    }
  }
  return ExtendedBits{significand, static_cast<std::uint16_t>(sign | biased)};
}

/// Bits [first, first + 64 W) of the table of 2/pi, as a fraction.
template <int W>
Fraction<W> twoOverPiWindow(int first) {
  const std::uint64_t* bits = nullptr;
  if (first + 64 * (W + 1) <= 64 * (kPaddingLimbs + kShortTableLimbs)) {
    bits = twoOverPiBits<kShortTableLimbs>().data();
  } else {
    bits = twoOverPiBits<kLongTableLimbs>().data();
  }
  const int limb = first / 64;
  const int rest = first % 64;
  Fraction<W> window{};
  for (int i = 0; i < W; ++i) {
    std::uint64_t v = bits[limb + i] << rest;
    if (rest != 0) v |= bits[limb + i + 1] >> (64 - rest);
    window[W - 1 - i] = v;
  }
  return window;
}

/// The reduction of x modulo pi/2 (Payne and Hanek): with |x| = m 2^q, the bits of 2/pi of
/// weight 2^(2-q) and above make x 2/pi a multiple of 4 and are skipped; a window of
/// 64 (N + 2) bits from there gives x 2/pi = k + f, |f| <= 1/2, to within 2^66 units of the
/// window, and |r| = |f| pi/2 = 0.r * 2^rExponent, r's top bit set.
template <int N>
struct Reduction {
  bool usable = true;  ///< false when x lies too close to a multiple of pi/2 to be trusted
  unsigned quadrant = 0;
  bool fNegative = false;
  std::uint64_t fError = 0;
  Fraction<N> r{};
  int rExponent = 0;
};

template <int N>
Reduction<N> reduce(const Decoded& x) {
  constexpr int kWindowLimbs = N + 2;
  const Constants& c = constants();
  Reduction<N> red;

  const int q = x.exponent - 63;
  const Fraction<kWindowLimbs> window = twoOverPiWindow<kWindowLimbs>(kPaddingBits + q - 2);
  Fraction<kWindowLimbs> product{};  // m * window modulo 1 as an integer: x 2/pi mod 4
  std::uint64_t carry = 0;
  for (int i = 0; i < kWindowLimbs; ++i) {
    const Wide t = Wide{window[i]} * x.significand + carry;
    product[i] = low(t);
    carry = high(t);
  }
  red.quadrant = static_cast<unsigned>(product[kWindowLimbs - 1] >> 62);
  Fraction<kWindowLimbs> f = shiftLeft(product, 2);
  red.fNegative = (f[kWindowLimbs - 1] & kTopBit) != 0;
  if (red.fNegative) {
    ++red.quadrant;
    f = negate(f);
  }
  // f is within 2^66 units of the window; once shifted up by its leading zeros s and cut to N
  // limbs, within 2^(s-62) + 1 units. The closest of all extended values to a multiple of pi/2
  // gives |f| = 2^-76.2, s = 77; anything closer cannot exist and is refused, not trusted.
  const int s = leadingZeros(f);
  if (s > 62 + 48) {
    red.usable = false;
    return red;
  }
  red.fError = s > 62 ? (std::uint64_t{1} << (s - 62)) + 1 : 2;
  const Fraction<N> fraction = leading<N>(shiftLeft(f, s));

  // r = f pi/2 = 0.r * 2^rExponent, within 2 fError + 4 units of its top-bit form.
  red.r = mulHigh(fraction, leading<N>(c.quarterPi));
  red.rExponent = 1 - s;
  if ((red.r[N - 1] & kTopBit) == 0) {
    red.r = shiftLeft(red.r, 1);
    --red.rExponent;
  }
  return red;
}

/// sin or cos of x from its reduction: those of r by the quadrant k mod 4.
template <int N>
Approximation<N> approximateSinCos(bool cosine, const Decoded& x) {
  const Constants& c = constants();
  Approximation<N> a;
  const Reduction<N> red = reduce<N>(x);
  if (!red.usable) {
    a.usable = false;
    return a;
  }
  const unsigned quadrant = red.quadrant;
  const bool fNegative = red.fNegative;
  const std::uint64_t fError = red.fError;
  const Fraction<N>& r = red.r;
  const int rExponent = red.rExponent;
  const Fraction<N> t = shiftRight(mulHigh(r, r), -2 * rExponent);  // r^2

  const unsigned turn = quadrant + (cosine ? 1U : 0U);
  const bool useCos = (turn & 1U) != 0;
  const bool negativeHalf = (turn & 2U) != 0;
  a.negative = (negativeHalf != (!useCos && fNegative)) != (!cosine && x.negative);
  // The error, in units of the result's last bit (u), every truncation a unit at most:
  //   F = the cut f: within fError (|f| < 1/2, so s >= 1).
  //   r before its shift: F times pi/4 (within 1) plus the cut, 0.79 fError + 2; doubled when
  //     it lies below 1/2, 1.58 fError + 4, and then r >= 0.78.
  //   t = r^2: (r + r') (r's error) + 1 before a shift right by -2 rExponent, plus 1 after
  //     one; at most 6.7 in every case (with fError = 2 where s <= 62; past that t is tiny).
  //   The series S: within 8 + 1.1 c1 (6.7), below 8.3 for cos and 8.1 for sin.
  //   cos r = 1 - tS: t's error times S <= 1/2, S's times t <= 5/8, and the cut: 9.5.
  //   sin r = r - r tS: tS within 7.2 (S <= 1/6); r (1 - tS) within r's error + 8.2, doubled
  //     when it lies below 1/2, which a doubled r (>= 0.78, tS <= 0.103) never does:
  //     at most 2 (0.79 fError + 2 + 8.2) = 20.4 + 1.58 fError.
  // The bound is 2.3 to 2.5 times that. The closest approaches to multiples of pi/2, where
  // fError dominates, reach about 1.4 fError, a third of the bound.
  a.errorBound = 48 + 4 * fError;
  if (useCos) {
    const Fraction<N> v = mulHigh(t, sumSeries(c.cosSeries, t));  // 1 - cos r, below 1/3
    if (isZero(v)) {
      a.mantissa[N - 1] = kTopBit;
      a.exponent = 1;
    } else {
      a.mantissa = negate(v);
      a.exponent = 0;
    }
  } else {
    const Fraction<N> u = mulHigh(t, sumSeries(c.sinSeries, t));  // 1 - sin r / r, below 1/10
    a.mantissa = sub(r, mulHigh(r, u));
    a.exponent = rExponent;
    if ((a.mantissa[N - 1] & kTopBit) == 0) {
      a.mantissa = shiftLeft(a.mantissa, 1);
      --a.exponent;
    }
  }
  return a;
}

/// atan u - u = -u t A(t), t = u^2.
template <int N>
Fraction<N> atanLessSeries(const Fraction<N>& u, const Constants& c) {
  const Fraction<N> t = mulHigh(u, u);
  return sub(u, mulHigh(u, mulHigh(t, sumSeries(c.atanSeries, t))));
}

/// atan b for b in [0, 1), to within 28 units when b is within 20 units: with j the nearest
/// integer to 32 b, atan b = atan(j/32) + atan u, u = (b - j/32) / (1 + b j/32), |u| <= 1/64.
template <int N>
Fraction<N> atanOfFraction(const Fraction<N>& b, const Constants& c) {
  const auto j = static_cast<unsigned>(((b[N - 1] >> 58) + 1) >> 1);
  if (j == 0) return atanLessSeries(b, c);
  Fraction<N> centre{};
  centre[N - 1] = std::uint64_t{j} << 59;  // j/32, which wraps to 0 for j = 32: c - b is then 1 - b
  const bool below = j == 32 || less(b, centre);
  const Fraction<N> difference = below ? sub(centre, b) : sub(b, centre);
  // (1 + b j/32) / 2, in [1/2, 1).
  std::array<std::uint64_t, N + 1> bj{};
  std::uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    const Wide t = Wide{b[i]} * j + carry;
    bj[i] = low(t);
    carry = high(t);
  }
  bj[N] = carry;
  Fraction<N> halfDenominator{};
  for (int i = 0; i < N; ++i) halfDenominator[i] = (bj[i] >> 6) | (bj[i + 1] << 58);
  halfDenominator[N - 1] |= kTopBit;
  const Fraction<N> u = mulHigh(difference, halfReciprocal(halfDenominator));
  const Fraction<N> base = leading<N>(c.atanOfThirtySecond[j]);
  const Fraction<N> atanU = atanLessSeries(u, c);
  return below ? sub(base, atanU) : add(base, atanU);
}

/// atan of |x| = m 2^(e - 63): directly below 1/64, where the result keeps m's relative
/// precision; by the table up to 1; above 1 as pi/2 - atan(1/x).
template <int N>
Approximation<N> approximateAtan(const Decoded& x) {
  const Constants& c = constants();
  Approximation<N> a;
  a.negative = x.negative;
  Fraction<N> m{};
  m[N - 1] = x.significand;
  if (!x.infinite && x.exponent < -6) {
    const Wide square = Wide{x.significand} * x.significand;
    Fraction<N> t{};
    t[N - 1] = high(square);
    t[N - 2] = low(square);
    t = shiftRight(t, -2 * x.exponent - 2);
    a.mantissa = sub(m, mulHigh(m, mulHigh(t, sumSeries(c.atanSeries, t))));
    a.exponent = x.exponent + 1;
    a.errorBound = 16;
  } else if (!x.infinite && x.exponent < 0) {
    a.mantissa = atanOfFraction(shiftRight(m, -1 - x.exponent), c);
    a.exponent = 0;
    a.errorBound = 16;
  } else if (!x.infinite && x.exponent == 0 && x.significand == kTopBit) {
    a.mantissa = leading<N>(c.quarterPi);  // atan 1
    a.exponent = 0;
    a.errorBound = 4;
  } else {
    Fraction<N> b{};  // 1/|x|, 0 for an infinity
    if (!x.infinite && x.significand == kTopBit) {
      Fraction<N> half{};
      half[N - 1] = kTopBit;
      b = shiftRight(half, x.exponent - 1);
    } else if (!x.infinite) {
      b = shiftRight(halfReciprocal(m), x.exponent);
    }
    // pi/2 - atan b, halved to stay below 1.
    a.mantissa = sub(leading<N>(c.quarterPi), shiftRight(atanOfFraction(b, c), 1));
    a.exponent = 1;
    a.errorBound = 32;
  }
  normalize(a);
  return a;
}

template <int N>
Approximation<N> approximate(Function function, const Decoded& x) {
  if (function == Function::atan) return approximateAtan<N>(x);
  return approximateSinCos<N>(function == Function::cos, x);
}

constexpr ExtendedBits kDefaultNaN{0xC000000000000000ULL, 0xFFFFU};
constexpr ExtendedBits kOne{kTopBit, kExtendedBias};
constexpr std::uint64_t kQuietBit = std::uint64_t{1} << 62;

/// The result when no approximation is needed; otherwise fills `decoded`.
std::optional<ExtendedBits> specialValue(Function function, ExtendedBits x, Decoded& decoded) {
  const int biased = x.signExponent & kExtendedExponentMask;
  const bool negative = (x.signExponent & kExtendedSignBit) != 0;
  const bool integerBit = (x.significand & kTopBit) != 0;
  if (biased == kExtendedExponentMask) {
    if (!integerBit) return kDefaultNaN;  // pseudo-infinity or pseudo-NaN
    if ((x.significand << 1) != 0) return ExtendedBits{x.significand | kQuietBit, x.signExponent};
    if (function != Function::atan) return kDefaultNaN;
    decoded = Decoded{negative, true, 0, 0};
    return std::nullopt;
  }
  // The x87 reads a pseudo-denormal as a denormal, but no arithmetic makes one; like the
  // unnormals, it is not a value of this format.
  if (integerBit == (biased == 0)) return kDefaultNaN;
  // Below 2^-33, x^3/6 and x^3/3 are under half a unit of x, and x^2/2 under half a unit
  // below 1: sin and atan round to x, cos to 1. Zeros and denormals keep their sign.
  const int exponent = biased == 0 ? -kExtendedBias : biased - kExtendedBias;
  if (exponent < -33) return function == Function::cos ? kOne : x;
  decoded = Decoded{negative, false, exponent, x.significand};
  return std::nullopt;
}

[[gnu::noinline]] ExtendedBits evaluateWide(Function function, const Decoded& x) {
  const Approximation<4> a = approximate<4>(function, x);
  if (roundingIsCertain(a)) return roundToNearest(a);
  // 512 bits leave a margin of about 440 bits, far beyond the closest approach of any of the
  // 2^80 arguments to a midpoint that is to be expected.
  return roundToNearest(approximate<8>(function, x));
}

ExtendedBits evaluate(Function function, ExtendedBits x) {
  Decoded decoded;
  if (const std::optional<ExtendedBits> special = specialValue(function, x, decoded)) {
    return *special;
  }
  const Approximation<2> a = approximate<2>(function, decoded);
  if (roundingIsCertain(a)) [[likely]]
    return roundToNearest(a);
  return evaluateWide(function, decoded);
}

// ---------------------------------------------------------------------------------------------
// sin and cos of one argument together, the way a launch asks for them: one reduction, and
// from r = a + h, a = j/64 the nearest table point, the short series of h alone.

constexpr int kTablePoints = 51;  // j/64 up to 50/64, past pi/4

constexpr int kShortTerms = 16;  // the series of h need 9 at most

/// A series cut short for t = h^2 < 2^-13: the leading limbs of its coefficients, side by
/// side, so that a launch reads a few cache lines rather than a line a coefficient.
struct ShortSeries {
  std::array<Fraction<2>, kShortTerms> coefficients{};
  int terms = 0;
};

struct SinCosTable {
  std::array<Fraction<2>, kTablePoints> sine{};    ///< sin(j/64), within 1.01 units
  std::array<Fraction<2>, kTablePoints> cosine{};  ///< cos(j/64), within 1.01 units
  ShortSeries sinSeries;
  ShortSeries cosSeries;
};

ShortSeries shortSeries(const Series& series) {
  ShortSeries s;
  Constant tMax{};
  tMax[kConstantLimbs - 1] = std::uint64_t{1} << 51;  // 2^-13
  s.terms = std::min(termsNeeded(series, 128, 13, tMax), kShortTerms);
  for (int k = 0; k < s.terms; ++k) s.coefficients[k] = leading<2>(series.coefficients[k]);
  return s;
}

/// sumSeries for t < 2^-13 with every step at two limbs: the same steps as its own two-limb
/// ones, and so within its bound.
Fraction<2> sumShortSeries(const ShortSeries& series, const Fraction<2>& t) {
  Fraction<2> v{};
  for (int k = series.terms - 1; k >= 0; --k) v = sub(series.coefficients[k], mulHigh(t, v));
  return v;
}

SinCosTable computeSinCosTable() {
  SinCosTable table;
  table.sinSeries = shortSeries(constants().sinSeries);
  table.cosSeries = shortSeries(constants().cosSeries);
  for (unsigned j = 1; j < kTablePoints; ++j) {
    const int width = std::bit_width(j);
    const Decoded point{false, false, width - 7, std::uint64_t{j} << (64 - width)};  // j/64
    // The 4-limb values are within 2^-200 of the truth; cut to 2 limbs, within a unit.
    const Approximation<4> sine = approximateSinCos<4>(false, point);
    const Approximation<4> cosine = approximateSinCos<4>(true, point);
    table.sine[j] = leading<2>(shiftRight(sine.mantissa, -sine.exponent));
    table.cosine[j] = leading<2>(shiftRight(cosine.mantissa, -cosine.exponent));
  }
  return table;
}

const SinCosTable& sinCosTable() {
  static const SinCosTable table = computeSinCosTable();
  return table;
}

/// sin and cos of x from one reduction, where |r| >= 1/32 (false otherwise). With R = |r| as a
/// fraction, a = j/64 nearest to it and h = R - a, |h| <= 1/128:
///   sin R = sin a - sin a (1 - cos h) +- cos a sin |h|, cos R = cos a - cos a (1 - cos h) -+
///   sin a sin |h|, every partial result in (0, 1).
/// The error in units of 2^-128, every truncation a unit at most:
///   R: r within 7.2 of its own last bit (see approximateSinCos, with s <= 5 and so
///     fError = 2), shifted right at most 4 bits and cut: 8.2; h the same (a is exact).
///   t = h^2: 2 |h| 8.2 + 1 = 1.13.
///   The series C and S: within 8 + 1.1 c1 1.13 (t < 2^-14, far inside their t < 5/8).
///   v = tC (1 - cos h): C 1.13 + t 8 + 1 = 1.57. tS: 1.19, so sin |h| = |h| - |h| tS: 9.21.
///   The table: 1.01 each. sin a v: 0.71 1.57 + 1 = 2.11; cos a sin|h|: 9.21 + 1.01 = 10.22;
///   cos a v: 2.58; sin a sin |h|: 0.71 9.21 + 1 = 7.55.
///   sin R: 1.01 + 2.11 + 10.22 = 13.3; cos R: 1.01 + 2.58 + 7.55 = 11.1.
/// The bound is 32, 2.4 times that, scaled by the shift that brings the top bit up (sin R >=
/// sin(1/32) > 2^-6, so at most 6 bits).
bool approximateByTable(const Decoded& x, Approximation<2>& sine, Approximation<2>& cosine) {
  const Reduction<2> red = reduce<2>(x);
  if (!red.usable || red.rExponent < -4) return false;
  const SinCosTable& table = sinCosTable();
  const Fraction<2> bigR = shiftRight(red.r, -red.rExponent);
  const auto j = static_cast<unsigned>(((bigR[1] >> 57) + 1) >> 1);  // nearest to 64 R
  Fraction<2> a{};
  a[1] = std::uint64_t{j} << 58;
  const bool hNegative = less(bigR, a);
  const Fraction<2> h = hNegative ? sub(a, bigR) : sub(bigR, a);
  const Fraction<2> t = mulHigh(h, h);
  const Fraction<2> oneLessCosH = mulHigh(t, sumShortSeries(table.cosSeries, t));
  const Fraction<2> sinH = sub(h, mulHigh(h, mulHigh(t, sumShortSeries(table.sinSeries, t))));
  const Fraction<2>& sinA = table.sine[j];
  const Fraction<2>& cosA = table.cosine[j];
  Fraction<2> sinR = sub(sinA, mulHigh(sinA, oneLessCosH));
  Fraction<2> cosR = sub(cosA, mulHigh(cosA, oneLessCosH));
  const Fraction<2> cosASinH = mulHigh(cosA, sinH);
  const Fraction<2> sinASinH = mulHigh(sinA, sinH);
  if (hNegative) {
    sinR = sub(sinR, cosASinH);
    cosR = add(cosR, sinASinH);
  } else {
    sinR = add(sinR, cosASinH);
    cosR = sub(cosR, sinASinH);
  }
  // The quadrant and the signs as approximateSinCos takes them.
  for (const bool isCosine : {false, true}) {
    Approximation<2>& out = isCosine ? cosine : sine;
    const unsigned turn = red.quadrant + (isCosine ? 1U : 0U);
    const bool useCos = (turn & 1U) != 0;
    const bool negativeHalf = (turn & 2U) != 0;
    out.negative = (negativeHalf != (!useCos && red.fNegative)) != (!isCosine && x.negative);
    out.mantissa = useCos ? cosR : sinR;
    // Brought up to the top bit, the bound scaled with it. sin R > 2^-6 and cos R > 1/2: a
    // longer shift would mean a fault.
    const int shift = leadingZeros(out.mantissa);
    if (shift > 6) return false;
    out.mantissa = shiftLeft(out.mantissa, shift);
    out.exponent = -shift;
    out.errorBound = std::uint64_t{32} << shift;
  }
  return true;
}

template <int N>
elementary_detail::WidthEvaluation describe(const Approximation<N>& a) {
  elementary_detail::WidthEvaluation e;
  e.rounded = roundToNearest(a);
  e.certain = roundingIsCertain(a);
  e.approximated = true;
  e.negative = a.negative;
  for (int i = 0; i < N; ++i) e.mantissa[i] = a.mantissa[N - 1 - i];
  e.exponent = a.exponent;
  e.errorBound = a.usable ? a.errorBound : ~std::uint64_t{0};
  return e;
}

}  // namespace

ExtendedBits extendedCos(ExtendedBits x) noexcept {
  return evaluate(Function::cos, x);
}
ExtendedBits extendedSin(ExtendedBits x) noexcept {
  return evaluate(Function::sin, x);
}
ExtendedBits extendedAtan(ExtendedBits x) noexcept {
  return evaluate(Function::atan, x);
}

SinCosBits extendedSinCos(ExtendedBits x) noexcept {
  Decoded decoded;
  Approximation<2> sine;
  Approximation<2> cosine;
  // Ziv's test on the table's values; each one it cannot decide goes the single function's way.
  if (!specialValue(Function::sin, x, decoded) && approximateByTable(decoded, sine, cosine))
      [[likely]] {
    return {roundingIsCertain(sine) ? roundToNearest(sine) : evaluate(Function::sin, x),
            roundingIsCertain(cosine) ? roundToNearest(cosine) : evaluate(Function::cos, x)};
  }
  return {evaluate(Function::sin, x), evaluate(Function::cos, x)};
}

namespace elementary_detail {

WidthEvaluation evaluateAtWidth(Function function, ExtendedBits x, int limbs) noexcept {
  Decoded decoded;
  if (const std::optional<ExtendedBits> special = specialValue(function, x, decoded)) {
    WidthEvaluation e;
    e.rounded = *special;
    e.certain = true;
    return e;
  }
  switch (limbs) {
    case 2: return describe(approximate<2>(function, decoded));
    case 4: return describe(approximate<4>(function, decoded));
    default: return describe(approximate<8>(function, decoded));
  }
}

WidthEvaluation evaluateByTable(Function function, ExtendedBits x) noexcept {
  Decoded decoded;
  Approximation<2> sine;
  Approximation<2> cosine;
  if (function == Function::atan || specialValue(function, x, decoded) ||
      !approximateByTable(decoded, sine, cosine)) {
    return WidthEvaluation{};
  }
  return describe(function == Function::cos ? cosine : sine);
}

}  // namespace elementary_detail

}  // namespace lighttrap
