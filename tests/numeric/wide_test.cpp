// Checks the 128-bit integer on two halves: known answers written out by hand, and every
// operation against the compiler's own 128-bit type over many operands shaped to carry, borrow
// and make the long division's digit estimates wrong.
#include "numeric/wide.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>

namespace lighttrap {

void PrintTo(const PortableWide& x, std::ostream* out) {
  char text[40];
  std::snprintf(text, sizeof text, "%016llX:%016llX", static_cast<unsigned long long>(x.high),
                static_cast<unsigned long long>(x.low));
  *out << text;
}

namespace {

constexpr std::uint64_t kAll = ~std::uint64_t{0};

TEST(PortableWide, KnownAnswers) {
  const PortableWide max{kAll, kAll};
  struct Case {
    const char* name;
    PortableWide got;
    PortableWide expected;
  };
  const Case cases[] = {
      {"carry into the high half", PortableWide{kAll} + 1, {1, 0}},
      {"wraps at 2^128", max + 1, {0, 0}},
      {"borrow from the high half", PortableWide{1, 0} - 1, {0, kAll}},
      {"wraps below zero", PortableWide{0} - 1, max},
      {"square of 2^64 - 1", PortableWide{kAll} * kAll, {kAll - 1, 1}},
      {"product keeps its low 128 bits", PortableWide{1, 1} * PortableWide{1, 1}, {2, 1}},
      {"shift into the high half", PortableWide{1} << 64, {1, 0}},
      {"shift by 127", PortableWide{1} << 127, {std::uint64_t{1} << 63, 0}},
      {"shift across the halves", PortableWide{0x8000000000000001U} << 1, {1, 2}},
      {"shift down across the halves", PortableWide{1, 0} >> 1, {0, std::uint64_t{1} << 63}},
      {"shift down by 127", max >> 127, {0, 1}},
      {"quotient over 64 bits", max / 3, {0x5555555555555555U, 0x5555555555555555U}},
      {"quotient of 2^127 by 2^63 + 1",
       PortableWide{std::uint64_t{1} << 63, 0} / 0x8000000000000001U,
       {0, 0xFFFFFFFFFFFFFFFEU}},
      {"remainder of 2^128 - 1 by 10", max % 10, 5},
      {"remainder of 2^64 by 2^32 + 1", PortableWide{1, 0} % 0x100000001U, 1},
      {"complement", ~PortableWide{0, 5}, {kAll, kAll - 5}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  EXPECT_LT(PortableWide(0, kAll), PortableWide(1, 0));
  EXPECT_EQ(static_cast<std::uint64_t>(PortableWide(7, 9)), 9U);
}

#ifdef __SIZEOF_INT128__

__extension__ using Builtin = unsigned __int128;

Builtin toBuiltin(PortableWide x) {
  return (Builtin{x.high} << 64) | x.low;
}
PortableWide fromBuiltin(Builtin x) {
  return {static_cast<std::uint64_t>(x >> 64), static_cast<std::uint64_t>(x)};
}

/// splitmix64.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = state += 0x9E3779B97F4A7C15;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
};

/// A half in a shape that stresses carries and digit estimates: runs of ones or zeros, a
/// single bit, 32-bit halves at their ends, or plain random bits.
std::uint64_t half(Random& random) {
  const std::uint64_t r = random.next();
  const int shift = static_cast<int>(random.next() % 64);
  switch (random.next() % 8) {
    case 0: return kAll << shift;
    case 1: return kAll >> shift;
    case 2: return std::uint64_t{1} << shift;
    case 3: return r | 0xFFFFFFFF00000000U;
    case 4: return r & 0x00000000FFFFFFFFU;
    case 5: return (r | 0x8000000000000000U) & ~std::uint64_t{0xFFFFFFFFU};
    case 6: return r >> shift;
    default: return r;
  }
}

PortableWide operand(Random& random) {
  return {random.next() % 4 == 0 ? 0 : half(random), half(random)};
}

/// Halves at the edges of the 32-bit digits: where partial products carry into the next
/// column, where a digit estimate of the long division runs high, and where shifts cross.
constexpr std::uint64_t kEdges[] = {
    0,
    1,
    2,
    0x00000000FFFFFFFFU,
    0x0000000100000000U,
    0x0000000100000001U,
    0x00000001FFFFFFFFU,
    0x7FFFFFFFFFFFFFFFU,
    0x8000000000000000U,
    0x8000000000000001U,
    0x8000000080000000U,
    0x80000000FFFFFFFFU,
    0xFFFFFFFF00000000U,
    0xFFFFFFFF00000001U,
    0xFFFFFFFEFFFFFFFFU,
    0xFFFFFFFFFFFFFFFEU,
    kAll,
};
constexpr int kEdgeShifts[] = {0, 1, 31, 32, 33, 63, 64, 65, 95, 96, 126, 127};

// Every pair of edge halves: the 64 x 64 -> 128-bit product the software extended type and the
// correctly rounded functions form, the narrow division they use (a quotient of 64 bits) and the
// full one, and each shift across the halves.
TEST(PortableWide, EdgeOperandsMatchTheBuiltinType) {
  for (const std::uint64_t high : kEdges) {
    for (const std::uint64_t a : kEdges) {
      for (const std::uint64_t b : kEdges) {
        const PortableWide x{high, a};
        const PortableWide y{b, a};
        ASSERT_EQ(PortableWide{a} * b, fromBuiltin(Builtin{a} * b)) << a << " * " << b;
        ASSERT_EQ(x * y, fromBuiltin(toBuiltin(x) * toBuiltin(y)));
        ASSERT_EQ(x + y, fromBuiltin(toBuiltin(x) + toBuiltin(y)));
        ASSERT_EQ(x - y, fromBuiltin(toBuiltin(x) - toBuiltin(y)));
        if (b == 0) continue;
        ASSERT_EQ(x / b, fromBuiltin(toBuiltin(x) / b)) << high << ':' << a << " / " << b;
        ASSERT_EQ(x % b, fromBuiltin(toBuiltin(x) % b)) << high << ':' << a << " % " << b;
        std::uint64_t remainder = 0;
        const Builtin narrow = (Builtin{high % b} << 64) | a;
        ASSERT_EQ(wide_detail::divideNarrow(high % b, a, b, remainder),
                  static_cast<std::uint64_t>(narrow / b))
            << high << ':' << a << " / " << b;
        ASSERT_EQ(remainder, static_cast<std::uint64_t>(narrow % b));
      }
      for (const int shift : kEdgeShifts) {
        const PortableWide x{high, a};
        ASSERT_EQ(x << shift, fromBuiltin(toBuiltin(x) << shift)) << shift;
        ASSERT_EQ(x >> shift, fromBuiltin(toBuiltin(x) >> shift)) << shift;
      }
    }
  }
}

TEST(PortableWide, MatchesTheBuiltinType) {
  Random random{0x5EED};
  for (int i = 0; i < 2000000; ++i) {
    const PortableWide a = operand(random);
    const PortableWide b = operand(random);
    const Builtin x = toBuiltin(a);
    const Builtin y = toBuiltin(b);
    const int shift = static_cast<int>(random.next() % 128);
    std::uint64_t divisor = half(random);
    if (divisor == 0) divisor = 1;
    ASSERT_EQ(a + b, fromBuiltin(x + y)) << i;
    ASSERT_EQ(a - b, fromBuiltin(x - y)) << i;
    ASSERT_EQ(a * b, fromBuiltin(x * y)) << i;
    ASSERT_EQ(PortableWide{a.low} * b.low, fromBuiltin(Builtin{a.low} * b.low)) << i;
    ASSERT_EQ(a << shift, fromBuiltin(x << shift)) << i;
    ASSERT_EQ(a >> shift, fromBuiltin(x >> shift)) << i;
    ASSERT_EQ(a / divisor, fromBuiltin(x / divisor)) << i;
    ASSERT_EQ(a % divisor, fromBuiltin(x % divisor)) << i;
    ASSERT_EQ(a < b, x < y) << i;
    ASSERT_EQ(a == b, x == y) << i;
    ASSERT_EQ(a & b, fromBuiltin(x & y)) << i;
    ASSERT_EQ(a | b, fromBuiltin(x | y)) << i;
  }
}

#endif

}  // namespace
}  // namespace lighttrap
