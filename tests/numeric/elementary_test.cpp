// Checks cos, sin and atan bit for bit against MPFR's correct rounding, over the arguments the
// model makes and the hard ones, and at each working width on its own.
#include "numeric/elementary.hpp"

#include <gtest/gtest.h>
#include <mpfr.h>
#include <stdint.h>  // NOLINT(modernize-deprecated-headers): mpfr.h needs it for intmax_t

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "numeric/wide.hpp"

namespace lighttrap {
namespace {

using elementary_detail::evaluateAtWidth;
using elementary_detail::Function;

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
constexpr ExtendedBits kDefaultNaN{0xC000000000000000ULL, 0xFFFFU};

/// An mpfr_t that cleans up after itself.
struct Mpfr {
  mpfr_t v;
  explicit Mpfr(mpfr_prec_t precision) { mpfr_init2(v, precision); }
  ~Mpfr() { mpfr_clear(v); }
  Mpfr(const Mpfr&) = delete;
  Mpfr& operator=(const Mpfr&) = delete;
};

/// The extended format's exponent range: 0.1b * 2^e for e in [-16444, 16384], denormals below
/// 2^-16382 by mpfr_subnormalize.
void useExtendedRange() {
  mpfr_set_emin(-16444);
  mpfr_set_emax(16384);
}

bool isNaN(ExtendedBits x) {
  return (x.signExponent & kExtendedExponentMask) == kExtendedExponentMask &&
         (x.significand << 1) != 0;
}

/// Exact: the integer significand scaled by its power of two. `out` needs 64 bits or more.
void toMpfr(mpfr_t out, ExtendedBits x) {
  const int biased = x.signExponent & kExtendedExponentMask;
  const int sign = (x.signExponent & kExtendedSignBit) != 0 ? -1 : 1;
  if (biased == kExtendedExponentMask) {
    if ((x.significand << 1) != 0) {
      mpfr_set_nan(out);
    } else {
      mpfr_set_inf(out, sign);
    }
    return;
  }
  const long exponent = (biased == 0 ? 1 : biased) - kExtendedBias - 63;
  mpfr_set_uj(out, x.significand, MPFR_RNDN);
  mpfr_mul_2si(out, out, exponent, MPFR_RNDN);
  if (sign < 0) mpfr_neg(out, out, MPFR_RNDN);
}

/// Exact for any value of the extended format, denormals included.
ExtendedBits fromMpfr(const mpfr_t v) {
  if (mpfr_nan_p(v) != 0) return kDefaultNaN;
  const std::uint16_t sign = mpfr_signbit(v) != 0 ? kExtendedSignBit : 0;
  if (mpfr_inf_p(v) != 0) return ExtendedBits{kTopBit, static_cast<std::uint16_t>(sign | 0x7FFF)};
  if (mpfr_zero_p(v) != 0) return ExtendedBits{0, sign};
  const long e = mpfr_get_exp(v);  // v = 0.1b * 2^e
  const long scale = e - 1 >= 1 - kExtendedBias ? 64 - e : kExtendedBias + 62;
  const long biased = e - 1 >= 1 - kExtendedBias ? e - 1 + kExtendedBias : 0;
  Mpfr scaled(64);
  mpfr_mul_2si(scaled.v, v, scale, MPFR_RNDN);
  mpfr_abs(scaled.v, scaled.v, MPFR_RNDN);
  return ExtendedBits{mpfr_get_uj(scaled.v, MPFR_RNDN), static_cast<std::uint16_t>(sign | biased)};
}

/// MPFR's correctly rounded result in the extended format.
ExtendedBits reference(Function function, ExtendedBits x) {
  useExtendedRange();
  Mpfr in(64);
  Mpfr out(64);
  toMpfr(in.v, x);
  int ternary = 0;
  switch (function) {
    case Function::cos: ternary = mpfr_cos(out.v, in.v, MPFR_RNDN); break;
    case Function::sin: ternary = mpfr_sin(out.v, in.v, MPFR_RNDN); break;
    case Function::atan: ternary = mpfr_atan(out.v, in.v, MPFR_RNDN); break;
  }
  mpfr_subnormalize(out.v, ternary, MPFR_RNDN);
  return fromMpfr(out.v);
}

ExtendedBits compute(Function function, ExtendedBits x) {
  switch (function) {
    case Function::cos: return extendedCos(x);
    case Function::sin: return extendedSin(x);
    case Function::atan: return extendedAtan(x);
  }
  return kDefaultNaN;
}

const char* nameOf(Function function) {
  switch (function) {
    case Function::cos: return "cos";
    case Function::sin: return "sin";
    case Function::atan: return "atan";
  }
  return "?";
}

std::string show(ExtendedBits x) {
  char text[40];
  std::snprintf(text, sizeof text, "%04X:%016llX", x.signExponent,
                static_cast<unsigned long long>(x.significand));
  return text;
}

/// MPFR's NaN has no payload to compare, so NaN matches NaN.
bool sameResult(ExtendedBits ours, ExtendedBits expected) {
  return isNaN(expected) ? isNaN(ours) : ours == expected;
}

/// Compares a stream of arguments with MPFR and reports the first few differences.
struct Comparison {
  Function function;
  std::int64_t checked = 0;
  std::int64_t differences = 0;

  void check(ExtendedBits x) {
    ++checked;
    const ExtendedBits ours = compute(function, x);
    const ExtendedBits expected = reference(function, x);
    if (sameResult(ours, expected)) return;
    if (++differences <= 10) {
      ADD_FAILURE() << nameOf(function) << "(" << show(x) << ") = " << show(ours) << ", MPFR "
                    << show(expected);
    }
  }
};

std::int64_t differentialCount() {
  const char* text = std::getenv("LIGHTTRAP_DIFFERENTIAL_COUNT");
  const std::int64_t count = text != nullptr ? std::atoll(text) : 10000000;
  return std::max<std::int64_t>(count, 100);
}

// ---------------------------------------------------------------------------------------------
// Arguments.

using Rng = std::mt19937_64;

/// m * 2^e as an extended value, m > 0 below 2^64 (it must stay in the normal range).
ExtendedBits scaled(std::uint64_t m, int e, bool negative = false) {
  const int shift = std::countl_zero(m);
  const int biased = e + 63 - shift + kExtendedBias;
  return ExtendedBits{m << shift,
                      static_cast<std::uint16_t>((negative ? kExtendedSignBit : 0) | biased)};
}

/// The neighbours of a positive normal value.
ExtendedBits nextUp(ExtendedBits x) {
  if (++x.significand == 0) {
    x.significand = kTopBit;
    ++x.signExponent;
  }
  return x;
}

ExtendedBits nextDown(ExtendedBits x) {
  if (x.significand-- == kTopBit) {
    x.significand = ~std::uint64_t{0};
    --x.signExponent;
  }
  return x;
}

ExtendedBits logUniform(Rng& rng, int minExponent, int maxExponent) {
  const int e = std::uniform_int_distribution<int>(minExponent, maxExponent)(rng);
  return scaled(rng() | kTopBit, e - 63, (rng() & 1U) != 0);
}

/// A value stored by the model: rounded to 40 significant bits.
ExtendedBits stored(const mpfr_t v) {
  Mpfr r(40);
  mpfr_set(r.v, v, MPFR_RNDN);
  return fromMpfr(r.v);
}

/// theta = beamWidth (random - 1/2), plus pi for beam 2, as the model stores it, with
/// beamWidth = 1.1^k stored, k from -50 to 900 presses.
ExtendedBits launchAngle(Rng& rng, bool secondBeam) {
  useExtendedRange();
  const int presses = std::uniform_int_distribution<int>(-50, 900)(rng);
  Mpfr width(40);
  Mpfr t(64);
  mpfr_set_ui(t.v, 11, MPFR_RNDN);
  mpfr_div_ui(t.v, t.v, 10, MPFR_RNDN);
  mpfr_pow_si(width.v, t.v, presses, MPFR_RNDN);
  const auto random = static_cast<std::uint32_t>(rng());
  mpfr_set_si(t.v, static_cast<long>(random) - 2147483648L, MPFR_RNDN);
  mpfr_mul_2si(t.v, t.v, -32, MPFR_RNDN);
  mpfr_mul(t.v, t.v, width.v, MPFR_RNDN);
  if (secondBeam) {
    Mpfr pi(64);
    toMpfr(pi.v, ExtendedBits{0xC90FDAA22168C235ULL, 0x4000});
    mpfr_add(t.v, t.v, pi.v, MPFR_RNDN);
  }
  return stored(t.v);
}

/// The arrow's angle: atan of a force ratio, turned by pi when forceX > 0; |angle| < 2 pi.
ExtendedBits arrowAngle(Rng& rng) {
  for (;;) {
    const std::uint64_t m = rng() >> 1;  // [0, 2^63) * 2^-60: [0, 8)
    if (m == 0) continue;
    ExtendedBits x = scaled(m, -60, (rng() & 1U) != 0);
    if ((rng() & 1U) != 0) x.significand &= ~((std::uint64_t{1} << 24) - 1);  // stored
    const ExtendedBits twoPi{0xC90FDAA22168C235ULL, 0x4001};
    if (static_cast<std::uint16_t>(x.signExponent & kExtendedExponentMask) < twoPi.signExponent ||
        ((x.signExponent & kExtendedExponentMask) == twoPi.signExponent &&
         x.significand < twoPi.significand)) {
      return x;
    }
  }
}

/// k pi/2 rounded, moved by up to 64 units, k up to 2^62.
ExtendedBits nearMultipleOfHalfPi(Rng& rng) {
  useExtendedRange();
  const int bits = std::uniform_int_distribution<int>(1, 62)(rng);
  const std::uint64_t k = (rng() >> (64 - bits)) | (std::uint64_t{1} << (bits - 1));
  Mpfr exact(256);
  mpfr_const_pi(exact.v, MPFR_RNDN);
  mpfr_mul_ui(exact.v, exact.v, static_cast<unsigned long>(k), MPFR_RNDN);
  mpfr_div_2ui(exact.v, exact.v, 1, MPFR_RNDN);
  Mpfr v(64);
  mpfr_set(v.v, exact.v, MPFR_RNDN);
  ExtendedBits x = fromMpfr(v.v);
  const auto offset = static_cast<std::int64_t>(rng() % 129) - 64;
  const std::uint64_t moved = x.significand + static_cast<std::uint64_t>(offset);
  if ((moved & kTopBit) != 0) x.significand = moved;
  if ((rng() & 1U) != 0) x.signExponent |= kExtendedSignBit;
  return x;
}

ExtendedBits denormal(Rng& rng) {
  const std::uint64_t m = rng() >> std::uniform_int_distribution<int>(1, 63)(rng);
  return ExtendedBits{m, static_cast<std::uint16_t>((rng() & 1U) != 0 ? kExtendedSignBit : 0)};
}

/// forceY / forceX for two stored forces, rounded by the extended division.
ExtendedBits forceRatio(Rng& rng) {
  useExtendedRange();
  Mpfr y(64);
  Mpfr x(64);
  ExtendedBits fy = logUniform(rng, -128, 126);
  ExtendedBits fx = logUniform(rng, -128, 126);
  fy.significand &= ~((std::uint64_t{1} << 24) - 1);
  fx.significand &= ~((std::uint64_t{1} << 24) - 1);
  toMpfr(y.v, fy);
  toMpfr(x.v, fx);
  mpfr_div(y.v, y.v, x.v, MPFR_RNDN);
  return fromMpfr(y.v);
}

/// The arguments the model gives sin and cos, and the hard ones, in shares of `count`.
std::vector<std::pair<double, std::function<ExtendedBits(Rng&)>>> sinCosArguments() {
  return {
      {0.25, [](Rng& r) { return launchAngle(r, false); }},
      {0.25, [](Rng& r) { return launchAngle(r, true); }},
      {0.15, arrowAngle},
      {0.10, nearMultipleOfHalfPi},
      {0.10, [](Rng& r) { return logUniform(r, -40, 130); }},
      {0.05, [](Rng& r) { return logUniform(r, -40, -30); }},
      {0.04, [](Rng& r) { return logUniform(r, 130, 16383); }},
      {0.01, denormal},
      {0.05, [](Rng& r) { return logUniform(r, -5, 3); }},
  };
}

std::vector<std::pair<double, std::function<ExtendedBits(Rng&)>>> atanArguments() {
  return {
      {0.55, [](Rng& r) { return logUniform(r, -260, 260); }},
      {0.20, forceRatio},
      {0.15, [](Rng& r) { return logUniform(r, -8, 8); }},
      {0.04, [](Rng& r) { return logUniform(r, -40, -30); }},
      {0.05, [](Rng& r) { return logUniform(r, -16382, 16383); }},
      {0.01, denormal},
  };
}

template <typename Arguments>
void compareOver(Function function, const Arguments& arguments, std::int64_t count) {
  std::printf("%s: %lld differential arguments\n", nameOf(function), static_cast<long long>(count));
  Rng rng(0x5EED0000U + static_cast<unsigned>(function));
  Comparison comparison{function};
  for (const auto& [share, next] : arguments) {
    const auto n = static_cast<std::int64_t>(share * static_cast<double>(count));
    for (std::int64_t i = 0; i < n; ++i) comparison.check(next(rng));
  }
  EXPECT_EQ(comparison.differences, 0) << "of " << comparison.checked;
}

TEST(ElementaryDifferential, Cos) {
  compareOver(Function::cos, sinCosArguments(), differentialCount());
}
TEST(ElementaryDifferential, Sin) {
  compareOver(Function::sin, sinCosArguments(), differentialCount());
}
/// Where the table's choices change: the reduced argument halfway between two table points
/// (j +- 1/2)/64, on one, at 1/32 (below which the table is not used) and at pi/4, either
/// side of k pi/2, moved by a few units.
ExtendedBits tableEdge(Rng& rng) {
  useExtendedRange();
  Mpfr exact(256);
  mpfr_const_pi(exact.v, MPFR_RNDN);
  mpfr_mul_ui(exact.v, exact.v, static_cast<unsigned long>(rng() % 8), MPFR_RNDN);
  mpfr_div_2ui(exact.v, exact.v, 1, MPFR_RNDN);
  Mpfr r(256);
  const auto j = static_cast<long>(rng() % 51);
  switch (rng() % 4) {
    case 0: mpfr_set_si(r.v, 2 * j + 1, MPFR_RNDN); break;  // halfway, in 128ths
    case 1: mpfr_set_si(r.v, 2 * j, MPFR_RNDN); break;      // on a point
    case 2: mpfr_set_si(r.v, 4, MPFR_RNDN); break;          // 1/32
    default:
      mpfr_const_pi(r.v, MPFR_RNDN);
      mpfr_mul_ui(r.v, r.v, 32, MPFR_RNDN);  // pi/4, in 128ths
      break;
  }
  mpfr_div_2ui(r.v, r.v, 7, MPFR_RNDN);
  if ((rng() & 1U) != 0) mpfr_neg(r.v, r.v, MPFR_RNDN);
  mpfr_add(exact.v, exact.v, r.v, MPFR_RNDN);
  if (mpfr_zero_p(exact.v) != 0) mpfr_set_d(exact.v, 0x1p-20, MPFR_RNDN);
  Mpfr v(64);
  mpfr_set(v.v, exact.v, MPFR_RNDN);
  ExtendedBits x = fromMpfr(v.v);
  const auto offset = static_cast<std::int64_t>(rng() % 17) - 8;
  const std::uint64_t moved = x.significand + static_cast<std::uint64_t>(offset);
  if ((moved & kTopBit) != 0) x.significand = moved;
  return x;
}

std::vector<std::pair<double, std::function<ExtendedBits(Rng&)>>> sinCosTogetherArguments() {
  std::vector<std::pair<double, std::function<ExtendedBits(Rng&)>>> arguments = sinCosArguments();
  for (auto& argument : arguments) argument.first *= 0.8;
  arguments.emplace_back(0.1, tableEdge);
  arguments.emplace_back(0.1, [](Rng& r) { return logUniform(r, -6, 4); });
  return arguments;
}

// The two together, from the table, against each alone, bit for bit: where the table's
// approximation cannot decide, each goes the single function's way, so any difference is a
// wrong table value, sign, quadrant or bound.
TEST(ElementaryDifferential, SinCosTogetherMatchesEachAlone) {
  const std::int64_t count = differentialCount() / 2;
  Rng rng(0x5EED00C5U);
  std::int64_t differences = 0;
  std::int64_t checked = 0;
  for (const auto& [share, next] : sinCosTogetherArguments()) {
    const auto n = static_cast<std::int64_t>(share * static_cast<double>(count));
    for (std::int64_t i = 0; i < n; ++i) {
      const ExtendedBits x = next(rng);
      const SinCosBits both = extendedSinCos(x);
      ++checked;
      if ((!sameResult(both.sine, extendedSin(x)) || !sameResult(both.cosine, extendedCos(x))) &&
          ++differences <= 10) {
        ADD_FAILURE() << "sinCos(" << show(x) << ") = " << show(both.sine) << ", "
                      << show(both.cosine) << "; alone " << show(extendedSin(x)) << ", "
                      << show(extendedCos(x));
      }
    }
  }
  EXPECT_EQ(differences, 0) << "of " << checked;
}

TEST(ElementaryDifferential, Atan) {
  compareOver(Function::atan, atanArguments(), differentialCount());
}

// ---------------------------------------------------------------------------------------------
// Edge arguments.

/// Values where rules change: zeros, denormals, the shortcut below 2^-33, the table points of
/// atan, 1, multiples of pi/4, the ends of the range, and cos(2^-32), whose value lies within
/// 2^-132 of a midpoint.
std::vector<ExtendedBits> edgeArguments() {
  std::vector<ExtendedBits> xs = {
      {0, 0},
      {0, kExtendedSignBit},
      {1, 0},                       // smallest denormal
      {~std::uint64_t{0} >> 1, 0},  // largest denormal
      {kTopBit, 1},                 // smallest normal
      {~std::uint64_t{0}, 0x7FFE},  // largest finite
      {~std::uint64_t{0}, 0xFFFE},
      {kTopBit, 0x7FFF},  // infinities
      {kTopBit, 0xFFFF},
      {0xC000000000000000ULL, 0x7FFF},  // NaN
      {0xC90FDAA22168C235ULL, 0x3FFE},  // pi/4
      {0xC90FDAA22168C235ULL, 0x3FFF},  // pi/2
      {0xC90FDAA22168C234ULL, 0x3FFF},
      {0xC90FDAA22168C235ULL, 0x4000},  // pi
      {0xC90FDAA22168C235ULL, 0x4001},  // 2 pi
  };
  for (int e = -36; e <= -30; ++e) {  // around the shortcut, and cos(2^-32)
    const ExtendedBits x = scaled(1, e);
    xs.insert(xs.end(), {nextDown(nextDown(x)), nextDown(x), x, nextUp(x), nextUp(nextUp(x))});
  }
  for (std::uint64_t j = 1; j <= 66; ++j) {  // j/64: the table points of atan and half-way
    const ExtendedBits x = scaled(j, -6);
    xs.insert(xs.end(), {nextDown(x), x, nextUp(x)});
  }
  for (int e = -16445; e <= 16383; e += 97) xs.push_back(scaled(kTopBit, e));  // powers of two
  const std::size_t n = xs.size();
  for (std::size_t i = 0; i < n; ++i) {
    ExtendedBits negative = xs[i];
    negative.signExponent ^= kExtendedSignBit;
    xs.push_back(negative);
  }
  return xs;
}

TEST(ElementaryTest, EdgeArgumentsMatchMpfr) {
  for (const Function function : {Function::cos, Function::sin, Function::atan}) {
    Comparison comparison{function};
    for (const ExtendedBits x : edgeArguments()) comparison.check(x);
    EXPECT_EQ(comparison.differences, 0) << nameOf(function);
  }
}

TEST(ElementaryTest, SpecialEncodingsGiveTheX87Results) {
  struct Case {
    ExtendedBits x;
    ExtendedBits cos, sin, atan;
  };
  const ExtendedBits quietNaN{0xC000000000001234ULL, 0x7FFF};
  const ExtendedBits signalingNaN{0x8000000000001234ULL, 0xFFFF};
  const ExtendedBits quietened{0xC000000000001234ULL, 0xFFFF};
  const ExtendedBits halfPi{0xC90FDAA22168C235ULL, 0x3FFF};  // pi/2 rounded to nearest
  const ExtendedBits minusHalfPi{0xC90FDAA22168C235ULL, 0xBFFF};
  const ExtendedBits one{kTopBit, 0x3FFF};
  const ExtendedBits minusZero{0, 0x8000};
  const ExtendedBits denormal{0x0000000012345678ULL, 0x8000};
  const Case cases[] = {
      {{0, 0}, one, {0, 0}, {0, 0}},
      {minusZero, one, minusZero, minusZero},
      {denormal, one, denormal, denormal},
      {{kTopBit, 0x7FFF}, kDefaultNaN, kDefaultNaN, halfPi},
      {{kTopBit, 0xFFFF}, kDefaultNaN, kDefaultNaN, minusHalfPi},
      {quietNaN, quietNaN, quietNaN, quietNaN},
      {signalingNaN, quietened, quietened, quietened},
      {{0, 0x7FFF}, kDefaultNaN, kDefaultNaN, kDefaultNaN},                      // pseudo-infinity
      {{0x4000000000000001ULL, 0x7FFF}, kDefaultNaN, kDefaultNaN, kDefaultNaN},  // pseudo-NaN
      {{0x4000000000000000ULL, 0x3FFF}, kDefaultNaN, kDefaultNaN, kDefaultNaN},  // unnormal
      {{0x8000000000000001ULL, 0x0000}, kDefaultNaN, kDefaultNaN, kDefaultNaN},  // pseudo-denormal
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extendedCos(c.x), c.cos) << show(c.x);
    EXPECT_EQ(extendedSin(c.x), c.sin) << show(c.x);
    EXPECT_EQ(extendedAtan(c.x), c.atan) << show(c.x);
  }
}

// ---------------------------------------------------------------------------------------------
// The closest extended values to multiples of pi/2. For each scale 2^e, the continued fraction
// of alpha = frac(2^e 2/pi) gives the denominators q < 2^64 that bring q alpha nearest an
// integer, and no smaller q does better than the last of them: so x = q 2^e for the last few
// convergents include the closest approach of all extended values of that scale.

struct HardReduction {
  ExtendedBits x;
  double log2Distance;  ///< log2 |x 2/pi - nearest integer|
};

std::vector<HardReduction> closestToMultiplesOfHalfPi(int maxScale, int perScale) {
  useExtendedRange();
  constexpr mpfr_prec_t kPrecision = 400;
  Mpfr twoOverPi(maxScale + 64 + 2 * kPrecision);
  mpfr_const_pi(twoOverPi.v, MPFR_RNDN);
  mpfr_ui_div(twoOverPi.v, 2, twoOverPi.v, MPFR_RNDN);
  Mpfr scaledValue(maxScale + 64 + 2 * kPrecision);
  Mpfr alpha(kPrecision);
  Mpfr rest(kPrecision);
  Mpfr distance(kPrecision);
  std::vector<HardReduction> found;
  for (int e = -64; e <= maxScale; ++e) {
    mpfr_mul_2si(scaledValue.v, twoOverPi.v, e, MPFR_RNDN);
    mpfr_frac(alpha.v, scaledValue.v, MPFR_RNDN);
    mpfr_set(rest.v, alpha.v, MPFR_RNDN);
    Wide q0 = 1;
    Wide q1 = 0;  // q(k-2), q(k-1)
    std::vector<std::uint64_t> denominators;
    for (int k = 0; k < 200; ++k) {
      if (mpfr_cmp_ui(rest.v, 0) == 0 || mpfr_cmp_d(rest.v, 0x1p64) >= 0) break;
      const std::uint64_t a = mpfr_get_uj(rest.v, MPFR_RNDZ);
      const Wide q = Wide{a} * q1 + q0;
      if ((q >> 64) != 0) break;
      if (q != 0) denominators.push_back(static_cast<std::uint64_t>(q));
      q0 = q1;
      q1 = q;
      mpfr_sub_ui(rest.v, rest.v, a, MPFR_RNDN);
      if (mpfr_zero_p(rest.v) != 0) break;
      mpfr_ui_div(rest.v, 1, rest.v, MPFR_RNDN);
    }
    const auto keep = std::min<std::size_t>(denominators.size(), perScale);
    for (std::size_t i = denominators.size() - keep; i < denominators.size(); ++i) {
      const std::uint64_t q = denominators[i];
      const int bits = 64 - std::countl_zero(q);
      if (e + bits - 1 > 16383 || e + bits - 1 < -33) continue;
      mpfr_mul_ui(distance.v, alpha.v, static_cast<unsigned long>(q), MPFR_RNDN);
      mpfr_frac(distance.v, distance.v, MPFR_RNDN);
      if (mpfr_cmp_d(distance.v, 0.5) > 0) mpfr_ui_sub(distance.v, 1, distance.v, MPFR_RNDN);
      long exponent = 0;
      const double d = mpfr_get_d_2exp(&exponent, distance.v, MPFR_RNDN);
      found.push_back({scaled(q, e), static_cast<double>(exponent) + std::log2(d)});
    }
  }
  return found;
}

TEST(ElementaryTest, ClosestApproachesToMultiplesOfHalfPi) {
  const std::vector<HardReduction> hard = closestToMultiplesOfHalfPi(16320, 2);
  const auto worst = std::min_element(hard.begin(), hard.end(), [](const auto& a, const auto& b) {
    return a.log2Distance < b.log2Distance;
  });
  std::printf("%zu arguments; the closest, %s, lies 2^%.1f from a multiple of pi/2\n", hard.size(),
              show(worst->x).c_str(), worst->log2Distance);
  // The reduction refuses distances below 2^-110 at every width.
  EXPECT_GT(worst->log2Distance, -100.0);
  for (const Function function : {Function::cos, Function::sin}) {
    Comparison comparison{function};
    for (const HardReduction& h : hard) comparison.check(h.x);
    EXPECT_EQ(comparison.differences, 0) << nameOf(function);
  }
}

// ---------------------------------------------------------------------------------------------
// Each width on its own: the result where the rounding test passes, and the error bound the
// test relies on, against MPFR with 64 more bits than the width.

/// |approximation - exact| in units of the approximation's last bit, as a double.
double errorInUnits(Function function, ExtendedBits x, const elementary_detail::WidthEvaluation& e,
                    int limbs) {
  useExtendedRange();
  const mpfr_prec_t precision = 64 * limbs + 64;
  Mpfr in(64);
  Mpfr exact(precision);
  Mpfr approximation(mpfr_prec_t{64} * limbs);
  toMpfr(in.v, x);
  switch (function) {
    case Function::cos: mpfr_cos(exact.v, in.v, MPFR_RNDN); break;
    case Function::sin: mpfr_sin(exact.v, in.v, MPFR_RNDN); break;
    case Function::atan: mpfr_atan(exact.v, in.v, MPFR_RNDN); break;
  }
  mpfr_set_ui(approximation.v, 0, MPFR_RNDN);
  for (int i = 0; i < limbs; ++i) {
    mpfr_mul_2ui(approximation.v, approximation.v, 64, MPFR_RNDN);
    Mpfr limb(64);
    mpfr_set_uj(limb.v, e.mantissa[static_cast<std::size_t>(i)], MPFR_RNDN);
    mpfr_add(approximation.v, approximation.v, limb.v, MPFR_RNDN);
  }
  mpfr_mul_2si(approximation.v, approximation.v, e.exponent - 64 * limbs, MPFR_RNDN);
  if (e.negative) mpfr_neg(approximation.v, approximation.v, MPFR_RNDN);
  Mpfr difference(precision);
  mpfr_sub(difference.v, approximation.v, exact.v, MPFR_RNDN);
  mpfr_mul_2si(difference.v, difference.v, 64 * limbs - e.exponent, MPFR_RNDN);
  return std::abs(mpfr_get_d(difference.v, MPFR_RNDN));
}

void checkWidths(Function function, const std::vector<ExtendedBits>& xs) {
  for (const int limbs : {2, 4, 8}) {
    std::int64_t uncertain = 0;
    std::int64_t wrong = 0;
    double worstShare = 0;  // of the error bound
    ExtendedBits worstArgument{};
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const elementary_detail::WidthEvaluation e = evaluateAtWidth(function, xs[i], limbs);
      if (!e.approximated) continue;
      if (!e.certain) {
        ++uncertain;
        continue;
      }
      if (!sameResult(e.rounded, reference(function, xs[i])) && ++wrong <= 10) {
        ADD_FAILURE() << nameOf(function) << " at " << limbs << " limbs (" << show(xs[i]) << ")";
      }
      if (i % 16 == 0) {
        const double share =
            errorInUnits(function, xs[i], e, limbs) / static_cast<double>(e.errorBound);
        if (share > worstShare) {
          worstShare = share;
          worstArgument = xs[i];
        }
      }
    }
    std::printf(
        "%s at %d limbs: %zu arguments, %lld uncertain, error up to %.1f%% of the bound (%s)\n",
        nameOf(function), limbs, xs.size(), static_cast<long long>(uncertain), 100 * worstShare,
        show(worstArgument).c_str());
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(worstShare, 0.5) << "the error bound leaves too little margin";
    // A wider width decides everything the arguments here can ask.
    if (limbs > 2) {
      EXPECT_EQ(uncertain, 0);
    }
  }
}

// cos(j 2^-32) for odd j is 1 - j^2 2^-65 + j^4 2^-128 / 24 - ...: a midpoint between two
// extended values plus a few units of the 2-limb width, which cannot decide it and must say so
// however its last limb falls; 4 limbs decide it.
TEST(ElementaryWidths, NearMidpointsTheNarrowWidthIsUncertain) {
  for (const std::uint64_t j : {1U, 3U}) {
    const ExtendedBits x = scaled(j, -32);
    const elementary_detail::WidthEvaluation narrow = evaluateAtWidth(Function::cos, x, 2);
    EXPECT_TRUE(narrow.approximated);
    EXPECT_FALSE(narrow.certain) << "cos(" << j << " 2^-32) at 2 limbs";
    const elementary_detail::WidthEvaluation wide = evaluateAtWidth(Function::cos, x, 4);
    EXPECT_TRUE(wide.certain) << "cos(" << j << " 2^-32) at 4 limbs";
    EXPECT_EQ(wide.rounded, reference(Function::cos, x));
  }
}

template <typename Arguments>
std::vector<ExtendedBits> draw(Function function, const Arguments& arguments, std::int64_t count) {
  Rng rng(0xA5A50000U + static_cast<unsigned>(function));
  std::vector<ExtendedBits> xs;
  for (const auto& [share, next] : arguments) {
    const auto n = static_cast<std::int64_t>(share * static_cast<double>(count));
    for (std::int64_t i = 0; i < n; ++i) xs.push_back(next(rng));
  }
  return xs;
}

std::int64_t widthCount() {
  return std::max<std::int64_t>(differentialCount() / 100, 1000);
}

TEST(ElementaryWidths, Cos) {
  std::vector<ExtendedBits> xs = draw(Function::cos, sinCosArguments(), widthCount());
  const std::vector<ExtendedBits> edges = edgeArguments();
  xs.insert(xs.end(), edges.begin(), edges.end());
  checkWidths(Function::cos, xs);
}

TEST(ElementaryWidths, Sin) {
  std::vector<ExtendedBits> xs = draw(Function::sin, sinCosArguments(), widthCount());
  const std::vector<ExtendedBits> edges = edgeArguments();
  xs.insert(xs.end(), edges.begin(), edges.end());
  for (const HardReduction& h : closestToMultiplesOfHalfPi(2000, 1)) xs.push_back(h.x);
  checkWidths(Function::sin, xs);
}

// Near a multiple of pi/2 the reduction's error dominates and the error comes close to what
// the bound allows for it: a bound any tighter than its analysis shows up here.
TEST(ElementaryWidths, SinCosErrorStaysWellInsideTheBoundNearMultiplesOfHalfPi) {
  const std::vector<HardReduction> hard = closestToMultiplesOfHalfPi(2000, 2);
  for (const Function function : {Function::cos, Function::sin}) {
    for (const int limbs : {2, 4, 8}) {
      double worstShare = 0;
      ExtendedBits worstArgument{};
      for (const HardReduction& h : hard) {
        const elementary_detail::WidthEvaluation e = evaluateAtWidth(function, h.x, limbs);
        if (!e.approximated) continue;
        const double share =
            errorInUnits(function, h.x, e, limbs) / static_cast<double>(e.errorBound);
        if (share > worstShare) {
          worstShare = share;
          worstArgument = h.x;
        }
      }
      std::printf("%s at %d limbs near multiples of pi/2: error up to %.1f%% of the bound (%s)\n",
                  nameOf(function), limbs, 100 * worstShare, show(worstArgument).c_str());
      EXPECT_LT(worstShare, 0.5) << nameOf(function) << " at " << limbs << " limbs";
    }
  }
}

// The table's approximation against MPFR: its error well inside the bound Ziv's test takes,
// and what it decides the correct rounding.
TEST(ElementaryWidths, SinCosTableErrorStaysWellInsideItsBound) {
  Rng rng(0xA5A500C5U);
  std::vector<ExtendedBits> xs;
  const std::int64_t count = widthCount();
  for (const auto& [share, next] : sinCosTogetherArguments()) {
    const auto n = static_cast<std::int64_t>(share * static_cast<double>(count));
    for (std::int64_t i = 0; i < n; ++i) xs.push_back(next(rng));
  }
  for (const Function function : {Function::cos, Function::sin}) {
    std::int64_t tabled = 0;
    std::int64_t uncertain = 0;
    std::int64_t wrong = 0;
    double worstShare = 0;
    for (const ExtendedBits x : xs) {
      const elementary_detail::WidthEvaluation e = elementary_detail::evaluateByTable(function, x);
      if (!e.approximated) continue;
      ++tabled;
      worstShare =
          std::max(worstShare, errorInUnits(function, x, e, 2) / static_cast<double>(e.errorBound));
      if (!e.certain) {
        ++uncertain;
        continue;
      }
      if (!sameResult(e.rounded, reference(function, x)) && ++wrong <= 10) {
        ADD_FAILURE() << nameOf(function) << " by the table (" << show(x) << ")";
      }
    }
    std::printf(
        "%s by the table: %lld of %zu arguments, %lld uncertain, error up to %.1f%% of "
        "the bound\n",
        nameOf(function), static_cast<long long>(tabled), xs.size(),
        static_cast<long long>(uncertain), 100 * worstShare);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(tabled, static_cast<std::int64_t>(xs.size()) / 2);
    EXPECT_LT(worstShare, 0.5) << "the error bound leaves too little margin";
  }
}

TEST(ElementaryWidths, Atan) {
  std::vector<ExtendedBits> xs = draw(Function::atan, atanArguments(), widthCount());
  const std::vector<ExtendedBits> edges = edgeArguments();
  xs.insert(xs.end(), edges.begin(), edges.end());
  checkWidths(Function::atan, xs);
}

}  // namespace
}  // namespace lighttrap
