#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calibration/options.hpp"

namespace lighttrap::calibration {

namespace {

__extension__ using u128 = unsigned __int128;

// 10^q for q from kLowestPower to kHighestPower, each as T·2^s with 2^127 ≤ T < 2^128: T is the
// power's leading 128 bits, cut, so short of it by less than one unit.
constexpr int kLowestPower = -300;  // 10^q·v for v up to the largest double, q = 16 − 308 less
constexpr int kHighestPower = 345;  // and for the smallest subnormal, 16 + 324 more

constexpr int kExactPowers = 55;  // 10^q = 5^q·2^q, and 5^55 < 2^128: T is the power itself

struct Power {
  u128 mantissa = 0;
  int exponent = 0;
};

/// A big number as 32-bit limbs, least first.
using Big = std::vector<std::uint32_t>;

int bitLength(const Big& b) {
  for (std::size_t i = b.size(); i-- > 0;)
    if (b[i] != 0) return static_cast<int>(32 * i) + std::bit_width(b[i]);
  return 0;
}

/// The bits [from, from + 128) of b, as one number.
u128 bitsFrom(const Big& b, int from) {
  u128 t = 0;
  for (int k = 127; k >= 0; --k) {
    const int bit = from + k;
    const auto limb = static_cast<std::size_t>(bit / 32);
    const std::uint32_t v = bit >= 0 && limb < b.size() ? (b[limb] >> (bit % 32)) & 1 : 0;
    t = (t << 1) | v;
  }
  return t;
}

/// The table, made once: the positive powers exactly by multiplying, the negative ones by
/// dividing 2^2400 by ten again and again (each quotient cut, so never above the power, and
/// short of it by less than a unit of 2^-2400 per step, far below the 128 bits kept).
std::array<Power, kHighestPower - kLowestPower + 1> makePowers() {
  std::array<Power, kHighestPower - kLowestPower + 1> table{};
  Big b{1};
  for (int q = 0; q <= kHighestPower; ++q) {
    const int length = bitLength(b);
    table[static_cast<std::size_t>(q - kLowestPower)] = {bitsFrom(b, length - 128), length - 128};
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : b) {
      const std::uint64_t v = std::uint64_t{limb} * 10 + carry;
      limb = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
    if (carry != 0) b.push_back(static_cast<std::uint32_t>(carry));
  }
  constexpr int kScale = 2400;
  Big f(kScale / 32 + 1, 0);
  f.back() = 1;  // 2^2400
  for (int q = -1; q >= kLowestPower; --q) {
    std::uint64_t rest = 0;
    for (std::size_t i = f.size(); i-- > 0;) {
      const std::uint64_t v = (rest << 32) | f[i];
      f[i] = static_cast<std::uint32_t>(v / 10);
      rest = v % 10;
    }
    const int length = bitLength(f);
    table[static_cast<std::size_t>(q - kLowestPower)] = {bitsFrom(f, length - 128),
                                                         length - 128 - kScale};
  }
  return table;
}

const std::array<Power, kHighestPower - kLowestPower + 1>& powers() {
  static const auto table = makePowers();
  return table;
}

/// v·10^q for a 53-bit m·2^e (m's top bit at 52) rounded to an integer (half to even); false
/// when the cut power leaves the rounding undecided.
bool scaled(std::uint64_t m, int e, int q, std::uint64_t& digits) {
  const Power& p = powers()[static_cast<std::size_t>(q - kLowestPower)];
  // m·T in three 64-bit limbs: below 2^181, at least 2^179.
  const u128 low = u128{m} * static_cast<std::uint64_t>(p.mantissa);
  const u128 high = u128{m} * static_cast<std::uint64_t>(p.mantissa >> 64);
  const auto p0 = static_cast<std::uint64_t>(low);
  const u128 top = high + (low >> 64);  // bits 64 and up
  // The value is m·T·2^(e + s): its integer part lies above bit `shift`.
  const int shift = -(e + p.exponent);
  if (shift <= 64 || shift >= 128 + 64) return false;
  const int upper = shift - 64;  // within `top`
  const u128 whole = upper >= 128 ? 0 : top >> upper;
  if (whole >> 64 != 0) return false;
  const u128 fraction = upper >= 128 ? top : top & ((u128{1} << upper) - 1);
  // The fraction's bits [64, shift) are `fraction`, its bits below 64 are p0. The power is cut
  // short of its true value by less than one unit, m·T by less than m < 2^53 units of p0: a
  // fraction within 2^55 units below one half is undecided.
  const u128 half = u128{1} << (upper - 1);
  bool up = false;
  if (q >= 0 && q <= kExactPowers) {
    // The power is exact: so are the fraction and a tie, which goes to the even digit.
    up = fraction > half || (fraction == half && (p0 != 0 || (whole & 1) != 0));
  } else if (fraction > half) {
    up = true;
  } else if (fraction == half ||  // at or just above one half
             (fraction == half - 1 && p0 >= ~std::uint64_t{0} - (std::uint64_t{1} << 55))) {
    return false;
  }
  digits = static_cast<std::uint64_t>(whole) + (up ? 1 : 0);
  return true;
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::uint64_t kLeast17 = 10000000000000000ULL;  // 10^16
constexpr std::uint64_t kPast17 = 100000000000000000ULL;  // 10^17

}  // namespace

std::size_t seventeenDigitText(double v, char* out) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  if (biased == 0x7ff || (biased == 0 && m == 0)) return 0;  // inf, nan and zero: elsewhere
  int e = biased - 1075;
  if (biased == 0) {
    ++e;
    const int lift = 53 - std::bit_width(m);
    m <<= lift;
    e -= lift;
  } else {
    m |= std::uint64_t{1} << 52;
  }
  // The decimal exponent X of v (10^X ≤ v < 10^(X+1)) from its binary one, maybe one low;
  // 17 digits are v·10^(16−X), moved on where they reach 10^17 (the rounding too).
  const int binary = e + 52;  // 2^binary ≤ v < 2^(binary+1)
  int x = static_cast<int>((static_cast<std::int64_t>(binary) * 78913) >> 18);  // ⌊binary·log10 2⌋
  std::uint64_t digits = 0;
  for (int attempt = 0;; ++attempt) {
    const int q = 16 - x;
    if (q < kLowestPower || q > kHighestPower || attempt > 2) return 0;
    if (!scaled(m, e, q, digits)) return 0;
    if (digits >= kPast17) {
      ++x;
      continue;
    }
    if (digits < kLeast17) {
      --x;
      continue;
    }
    break;
  }
  // The 17 digits as a leading one and eight pairs, the halves' divisions apart.
  char d[17];
  std::uint64_t upper = digits / 100000000, lower = digits % 100000000;
  for (std::ptrdiff_t i = 0; i < 4; ++i) {
    std::memcpy(d + 15 - 2 * i, kPairs + 2 * (lower % 100), 2);
    std::memcpy(d + 7 - 2 * i, kPairs + 2 * (upper % 100), 2);
    lower /= 100;
    upper /= 100;
  }
  d[0] = static_cast<char>('0' + upper);
  int significant = 17;
  while (significant > 1 && d[significant - 1] == '0') --significant;
  char* p = out;
  if (negative) *p++ = '-';
  if (x < -4 || x >= 17) {
    *p++ = d[0];
    if (significant > 1) {
      *p++ = '.';
      std::memcpy(p, d + 1, static_cast<std::size_t>(significant - 1));
      p += significant - 1;
    }
    *p++ = 'e';
    *p++ = x < 0 ? '-' : '+';
    const int a = x < 0 ? -x : x;
    if (a >= 100) *p++ = static_cast<char>('0' + a / 100);
    *p++ = static_cast<char>('0' + a / 10 % 10);
    *p++ = static_cast<char>('0' + a % 10);
  } else if (x >= 0) {
    std::memcpy(p, d, static_cast<std::size_t>(x) + 1);
    p += x + 1;
    if (significant > x + 1) {
      *p++ = '.';
      std::memcpy(p, d + x + 1, static_cast<std::size_t>(significant - x - 1));
      p += significant - x - 1;
    }
  } else {
    *p++ = '0';
    *p++ = '.';
    for (int i = 0; i < -x - 1; ++i) *p++ = '0';
    std::memcpy(p, d, static_cast<std::size_t>(significant));
    p += significant;
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace lighttrap::calibration
