// The double fast paths of the photon loop against the extended routines they replace, kept
// here as they were: over millions of inputs weighted towards the cases a double could get
// wrong, every result must be the same bits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bead/motion.hpp"
#include "model/state.hpp"
#include "optics/surface.hpp"
#include "optics/transport.hpp"
#include "picture/scene.hpp"
#include "platform/headless.hpp"
#include "support/differential.hpp"

namespace lighttrap {
namespace {

using support::differentialCount;
using support::Draw;

// ---- The routines as they were ----

double referenceStoreReal(Extended x) {
  const ExtendedBits bits = toBits(x);
  std::uint64_t significand = bits.significand;
  const bool negative = (bits.signExponent & kExtendedSignBit) != 0;
  int biased = bits.signExponent & kExtendedExponentMask;
  if (biased == kExtendedExponentMask) {
    if ((significand << 1) != 0) return 0.0;
    return negative ? -kRealMax : kRealMax;
  }
  if (biased == 0 || (significand >> 63) == 0) return 0.0;
  constexpr int kDropped = 24;
  significand += std::uint64_t{1} << (kDropped - 1);
  if (significand < (std::uint64_t{1} << (kDropped - 1))) {
    significand = std::uint64_t{1} << 63;
    ++biased;
  }
  significand &= ~((std::uint64_t{1} << kDropped) - 1);
  const int exponent = biased - kExtendedBias;
  if (exponent < -128) return 0.0;
  if (exponent > 126) return negative ? -kRealMax : kRealMax;
  const std::uint64_t doubleBits = (std::uint64_t{negative} << 63) |
                                   (static_cast<std::uint64_t>(exponent + 1023) << 52) |
                                   ((significand << 1) >> 12);
  return std::bit_cast<double>(doubleBits);
}

std::int32_t referenceRoundToInt32(Extended x) {
  const Extended r = nearbyint(x);
  if (!(r >= Extended(-2147483648.0) && r <= Extended(2147483647.0))) return INT32_MIN;
  return static_cast<std::int32_t>(static_cast<double>(r));
}

std::int16_t referenceRoundToPixel(Extended x) {
  return static_cast<std::int16_t>(referenceRoundToInt32(x));
}

bool referenceInsideBead(const SimulationState& state, Extended x, Extended y) {
  const Extended dx = x - state.beadX;
  const Extended dy = y - state.beadY;
  return dx * dx + dy * dy < state.beadRadius * state.beadRadius;
}

/// A grid value as a stored real; storing it again must keep it (the storeReal test checks
/// grid values too).
Real stored(double gridValue) {
  return Real(Extended(gridValue));
}

void referenceStepPhotons(SimulationState& state, Services& io) {
  for (Photon& p : state.photons) {
    const TrailPoint newest = p.trail[p.head];
    p.head = p.head == kTrailLength - 1 ? 0 : static_cast<std::uint8_t>(p.head + 1);
    TrailPoint& point = p.trail[p.head];
    io.PutPixel(referenceRoundToPixel(point.x), referenceRoundToPixel(point.y), color::black);
    point.x = stored(referenceStoreReal(newest.x + p.dirX));
    point.y = stored(referenceStoreReal(newest.y + p.dirY));
    io.PutPixel(referenceRoundToPixel(point.x), referenceRoundToPixel(point.y), p.color);
    const bool inside = referenceInsideBead(state, point.x, point.y);
    if (inside != p.inside) crossSurfaceExactly(state, p, inside);
  }
}

void referenceDrawBead(SimulationState& state, Services& io) {
  io.SetColor(color::black);
  io.Circle(state.beadPixelX, state.beadPixelY, static_cast<std::uint16_t>(state.beadRadius));
  state.beadPixelX = referenceRoundToPixel(state.beadX);
  state.beadPixelY = referenceRoundToPixel(state.beadY);
  io.SetColor(color::cyan);
  io.Circle(state.beadPixelX, state.beadPixelY, static_cast<std::uint16_t>(state.beadRadius));
}

// ---- Inputs weighted towards the hard cases ----

std::uint64_t bitsOf(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

/// The low 24 significand bits, the ones rounding drops: mostly on or next to a 40-bit midpoint,
/// including the double ties (0x400 apart) that a first rounding to 53 bits resolves to even.
std::uint64_t droppedBits(Draw& draw) {
  constexpr std::int64_t kMidpoint = 0x800000;
  constexpr std::int64_t kNear[] = {0, 1, 0x3FF, 0x400, 0x401, 0x7FF, 0x800, 0x801, 0xC00};
  switch (draw.between(0, 5)) {
    case 0:
    case 1: {
      const std::int64_t offset = kNear[draw.between(0, 8)];
      return static_cast<std::uint64_t>(kMidpoint + (draw.chance(50) ? offset : -offset));
    }
    case 2: return static_cast<std::uint64_t>(kMidpoint + draw.between(-4096, 4096));
    case 3: return draw.chance(50) ? 0 : 0xFFFFFF;
    default: return draw.bits() & 0xFFFFFF;
  }
}

/// Any extended value, most near the midpoints and the ends of the stored range, some of every
/// odd encoding.
Extended hardExtended(Draw& draw) {
  int biased = 0;
  switch (draw.between(0, 9)) {
    case 5: biased = kExtendedBias - 128 + static_cast<int>(draw.between(-2, 1)); break;
    case 6: biased = kExtendedBias + 126 + static_cast<int>(draw.between(-1, 2)); break;
    case 7: biased = static_cast<int>(draw.between(1, 0x7FFE)); break;
    case 8: {
      constexpr int kEnds[] = {0, 1, 0x7FFE, 0x7FFF};
      biased = kEnds[draw.between(0, 3)];
      break;
    }
    case 9: biased = kExtendedBias + static_cast<int>(draw.between(-1100, 1100)); break;
    default: biased = kExtendedBias + static_cast<int>(draw.between(-45, 45)); break;
  }
  std::uint64_t significand = (draw.bits() & ~std::uint64_t{0xFFFFFF}) | droppedBits(draw);
  if (draw.chance(15)) significand |= ~std::uint64_t{0xFFFFFF};  // carries out of the top
  significand |= std::uint64_t{1} << 63;
  if (draw.chance(3)) significand &= ~(std::uint64_t{1} << 63);  // denormal or unnormal
  if (biased == 0x7FFF && draw.chance(50)) significand = std::uint64_t{1} << 63;  // infinity
  const auto sign = static_cast<std::uint16_t>(draw.chance(50) ? kExtendedSignBit : 0);
  return fromBits({significand, static_cast<std::uint16_t>(sign | biased)});
}

/// A stored real of 40 random significant bits at 2^exponent.
double randomStored(Draw& draw, int exponent) {
  const auto significand = static_cast<double>((draw.bits() >> 25) | (std::uint64_t{1} << 39));
  const double value = std::ldexp(significand, exponent - 39);
  return draw.chance(50) ? -value : value;
}

/// A second addend for `a` (a stored real at 2^exponent): often one that puts the double sum on
/// a midpoint, with an error of zero, of exactly half an extended unit, or either side of it.
double hardAddend(Draw& draw, double a, int exponent) {
  switch (draw.between(0, 5)) {
    case 0: return randomStored(draw, exponent - static_cast<int>(draw.between(-2, 70)));
    case 1: return draw.chance(50) ? -a : -a + randomStored(draw, exponent - 45);
    default: {
      constexpr double kPatterns[] = {0,       0x1p-24,           0x1p-23,
                                      0x1p-25, 0x1p-24 + 0x1p-39, 0x1p-24 - 0x1p-39,
                                      0x1p-13, 0x1p-12,           0x1p-39};
      double pattern = kPatterns[draw.between(0, 8)];
      if (draw.chance(25)) pattern = static_cast<double>(draw.bits() >> 38) * 0x1p-39;
      if (draw.chance(50)) pattern = -pattern;
      const double half = std::ldexp(1.0, exponent - 40 + static_cast<int>(draw.between(-1, 1)));
      const double b = half * (1 + pattern);
      return draw.chance(50) ? -b : b;
    }
  }
}

TEST(FastPaths, StoreRealMatchesTheBitRoute) {
  Draw draw;
  const std::uint64_t count = differentialCount(4'000'000);
  std::uint64_t differences = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const Extended x = hardExtended(draw);
    if (bitsOf(storeReal(x)) != bitsOf(referenceStoreReal(x)) && ++differences <= 5) {
      const ExtendedBits bits = toBits(x);
      ADD_FAILURE() << std::hex << "x = " << bits.signExponent << ":" << bits.significand;
    }
  }
  EXPECT_EQ(differences, 0U);
}

TEST(FastPaths, SumOfStoredRealsMatchesTheExtendedSum) {
  Draw draw;
  const std::uint64_t count = differentialCount(4'000'000);
  std::uint64_t differences = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    int exponent = static_cast<int>(draw.between(-20, 20));
    if (draw.chance(5))
      exponent = draw.chance(50) ? 126 : -128 + static_cast<int>(draw.between(0, 2));
    double a = randomStored(draw, exponent);
    if (draw.chance(10))
      a = std::copysign(std::ldexp(draw.chance(50) ? 1.0 : 2 - 0x1p-39, exponent), a);
    double b = referenceStoreReal(Extended(hardAddend(draw, a, exponent)));
    // A launch adds k times a direction, k up to 10: a 44-bit addend, still exact.
    if (draw.chance(20)) b *= static_cast<double>(draw.between(2, 10));
    const double expected = referenceStoreReal(Extended(a) + Extended(b));
    if (bitsOf(storeSum(a, b)) != bitsOf(expected) && ++differences <= 5) {
      ADD_FAILURE() << std::hexfloat << "a = " << a << ", b = " << b;
    }
    if (bitsOf(Real::sum(a, b).toDouble()) != bitsOf(expected)) ++differences;
  }
  EXPECT_EQ(differences, 0U);
}

TEST(FastPaths, PixelRoundingMatchesTheExtendedRoute) {
  Draw draw;
  const std::uint64_t count = differentialCount(4'000'000);
  std::uint64_t differences = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    double v = 0;
    switch (draw.between(0, 5)) {
      case 0: v = static_cast<double>(draw.between(-140000, 140000)) / 2; break;  // halves
      case 1:
        v = static_cast<double>(draw.between(-2000, 2000)) / 2 +
            std::ldexp(draw.chance(50) ? 1.0 : -1.0, -static_cast<int>(draw.between(1, 60)));
        break;
      case 2: {
        constexpr double kEdges[] = {0x1p31, 0x1p32, 32768, 65536, 0x1p52, 1e30, kRealMax};
        v = std::copysign(kEdges[draw.between(0, 6)], draw.chance(50) ? 1.0 : -1.0) +
            static_cast<double>(draw.between(-3, 3)) / 2;
        break;
      }
      case 3: v = draw.uniform(-3e9, 3e9); break;
      case 4: v = std::ldexp(draw.uniform(-1, 1), -static_cast<int>(draw.between(0, 130))); break;
      default: v = draw.uniform(-1000, 1000); break;
    }
    const Real r = stored(referenceStoreReal(Extended(v)));
    if (roundToPixel(r) != referenceRoundToPixel(r) && ++differences <= 5) {
      ADD_FAILURE() << std::hexfloat << "v = " << r.toDouble();
    }
  }
  EXPECT_EQ(differences, 0U);
}

TEST(FastPaths, InsideTestMatchesTheExtendedTest) {
  Draw draw;
  auto state = std::make_unique<SimulationState>();
  const std::uint64_t count = differentialCount(4'000'000);
  std::uint64_t differences = 0;
  // Points exactly on a radius-50 circle about an integral centre, and (radius 25) about a half.
  constexpr int kOnRadius[][2] = {{30, 40}, {40, 30}, {14, 48}, {48, 14}, {0, 50}, {50, 0}};
  for (std::uint64_t i = 0; i < count; ++i) {
    if (i % 64 == 0) {
      constexpr std::int16_t kRadii[] = {50, 50, 50, 0, 1, 25, 200, 32767, -50};
      state->beadRadius = kRadii[draw.between(0, 8)];
      state->beadX = stored(referenceStoreReal(Extended(draw.uniform(0, 640))));
      state->beadY = stored(referenceStoreReal(Extended(draw.uniform(0, 480))));
      if (draw.chance(50)) {
        state->beadX = Real(Extended(static_cast<double>(draw.between(0, 640))));
        state->beadY = Real(Extended(static_cast<double>(draw.between(0, 480)) + 0.5));
      }
    }
    const double bx = state->beadX.toDouble();
    const double by = state->beadY.toDouble();
    const double radius = state->beadRadius;
    double x = 0;
    double y = 0;
    switch (draw.between(0, 3)) {
      case 0: {
        const auto& p = kOnRadius[draw.between(0, 5)];
        const double scale = radius / 50;
        x = bx + (draw.chance(50) ? p[0] : -p[0]) * scale;
        y = by + (draw.chance(50) ? p[1] : -p[1]) * scale;
        // Then one unit of the 40-bit grid either way, or none.
        const double unit = x == 0 ? 0x1p-128 : std::ldexp(1.0, std::ilogb(x) - 39);
        x += static_cast<double>(draw.between(-1, 1)) * unit;
        break;
      }
      case 1: {
        const double angle = draw.uniform(0, 6.283185307179586);
        const double distance =
            radius * (1 + std::ldexp(draw.uniform(-1, 1), -static_cast<int>(draw.between(20, 70))));
        x = bx + distance * std::cos(angle);
        y = by + distance * std::sin(angle);
        break;
      }
      case 2:
        x = draw.uniform(-1e6, 1e6);
        y = draw.chance(50) ? by : draw.uniform(-1e30, 1e30);
        break;
      default:
        x = bx + draw.uniform(-2 * radius, 2 * radius);
        y = by + draw.uniform(-2 * radius, 2 * radius);
        break;
    }
    const Real px = stored(referenceStoreReal(Extended(x)));
    const Real py = stored(referenceStoreReal(Extended(y)));
    if (insideBead(beadDisc(*state), px, py) != referenceInsideBead(*state, px, py) &&
        ++differences <= 5) {
      ADD_FAILURE() << std::hexfloat << "(" << px.toDouble() << ", " << py.toDouble()
                    << ") against (" << bx << ", " << by << ") r " << radius;
    }
    if (insideBead(*state, px, py) != referenceInsideBead(*state, px, py)) ++differences;
  }
  EXPECT_EQ(differences, 0U);
}

// ---- Whole photon steps and the bead outline ----

struct Screen {
  HeadlessPlatform platform{640, 480};
  Services io{platform};
  Screen() {
    std::int16_t driver = 0;
    std::int16_t mode = 0;
    io.InitGraph(driver, mode, "");
  }
};

bool sameState(const SimulationState& a, const SimulationState& b) {
  if (a.crossingCount != b.crossingCount || a.beadPixelX != b.beadPixelX ||
      a.beadPixelY != b.beadPixelY ||
      bitsOf(a.targetX.toDouble()) != bitsOf(b.targetX.toDouble()) ||
      bitsOf(a.targetY.toDouble()) != bitsOf(b.targetY.toDouble())) {
    return false;
  }
  for (std::size_t i = 0; i < a.photons.size(); ++i) {
    const Photon& p = a.photons[i];
    const Photon& q = b.photons[i];
    if (p.color != q.color || p.head != q.head || p.inside != q.inside ||
        bitsOf(p.dirX.toDouble()) != bitsOf(q.dirX.toDouble()) ||
        bitsOf(p.dirY.toDouble()) != bitsOf(q.dirY.toDouble())) {
      return false;
    }
    for (std::size_t k = 0; k < p.trail.size(); ++k) {
      if (bitsOf(p.trail[k].x.toDouble()) != bitsOf(q.trail[k].x.toDouble()) ||
          bitsOf(p.trail[k].y.toDouble()) != bitsOf(q.trail[k].y.toDouble())) {
        return false;
      }
    }
  }
  return true;
}

bool sameScreen(const Services& a, const Services& b) {
  const Raster& s = a.screen();
  return std::memcmp(s.pixels(), b.screen().pixels(),
                     static_cast<std::size_t>(s.width()) * static_cast<std::size_t>(s.height())) ==
         0;
}

TEST(FastPaths, StoringNearAValueKeepsToItsBand) {
  // A value known as d to within e is stored only when every value within e stores as d does:
  // d on, next to and far from a 48-bit midpoint (13 dropped bits of 0x1000), the bound just
  // below and just above d's distance to it, and the values at that distance either side.
  Draw draw;
  const std::uint64_t count = differentialCount(4'000'000);
  std::uint64_t differences = 0;
  std::uint64_t decided = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const int exponent = static_cast<int>(draw.between(-40, 40));
    const double grid = std::fabs(randomStored(draw, exponent));
    const double unit = std::ldexp(1.0, std::ilogb(grid) - 52);
    std::int64_t offset = draw.between(-8, 8);
    if (draw.chance(20)) offset = draw.between(-4096, 4095);
    if (draw.chance(5)) offset = draw.chance(50) ? -2049 : 2047;  // about the binade below
    double d = grid + static_cast<double>(0x1000 + offset) * unit;
    if (draw.chance(3)) d = std::ldexp(1.0, exponent) + static_cast<double>(offset) * unit;
    if (draw.chance(50)) d = -d;
    const double ulp = std::ldexp(1.0, std::ilogb(d) - 52);
    const auto dropped = static_cast<std::int64_t>(bitsOf(d) & 0x1FFF);
    const double distance =
        static_cast<double>(std::min<std::int64_t>(std::llabs(dropped - 0x1000), 2048)) * ulp;
    // Whole extended units of d (2^-11 of its double unit), so that d +- e is exact in
    // extended: the values tried are the bound's own ends.
    const double extendedUnit = ulp * 0x1p-11;
    const double below =
        std::fmax(distance - static_cast<double>(draw.between(1, 2047)) * extendedUnit, 0.0);
    const double errors[] = {0,
                             std::fmax(distance - extendedUnit, 0.0),
                             below,
                             distance,
                             distance + extendedUnit,
                             distance * 2};
    const double error = errors[draw.between(0, 5)];
    double stored = 1;
    if (!storeNear(d, error, stored)) continue;
    ++decided;
    // The extended values at the bound's ends and d itself all store as it said.
    const Extended centre = Extended(d);
    const Extended e = Extended(error);
    for (const Extended v : {centre - e, centre, centre + e}) {
      if (bitsOf(referenceStoreReal(v)) != bitsOf(stored) && ++differences <= 5) {
        ADD_FAILURE() << std::hexfloat << "d = " << d << ", error = " << error;
      }
    }
  }
  EXPECT_EQ(differences, 0U);
  EXPECT_GT(decided, count / 4);
  // A boundary inside the bound is never passed over; exact zero with no error is stored.
  double stored = 1;
  EXPECT_FALSE(storeNear(1 + 0x1p-40, 0, stored));
  EXPECT_FALSE(storeNear(1 + 0x1p-40 + 0x1p-52, 0x1p-52, stored));
  EXPECT_TRUE(storeNear(1 + 0x1p-40 + 0x1p-52, 0x1p-53, stored));
  EXPECT_EQ(stored, 1 + 0x1p-39);
  EXPECT_TRUE(storeNear(0, 0, stored));
  EXPECT_EQ(stored, 0);
  EXPECT_FALSE(storeNear(0, 0x1p-60, stored));
}

/// A photon whose newest point has just changed side of the surface: directions of both
/// speeds, many grazing the surface (a dot product that cancels), many at the critical angle
/// (a refraction on the edge of existing), some exactly along a diameter or at rest.
void crossingPhoton(Draw& draw, SimulationState& state, Photon& p) {
  state.beadX = Real(Extended(static_cast<double>(draw.between(100, 540))));
  state.beadY = Real(Extended(static_cast<double>(draw.between(100, 380))));
  if (draw.chance(50)) state.beadX = Real(Extended(draw.uniform(100, 540)));
  if (draw.chance(50)) state.beadY = Real(Extended(draw.uniform(100, 380)));
  state.beadRadius = 50;
  state.reflectEvery = static_cast<std::int16_t>(draw.chance(10) ? 1 : draw.between(2, 200));
  state.crossingCount = static_cast<std::int16_t>(draw.between(-32768, 32767));
  state.targetX = Real(Extended(draw.uniform(0, 640)));
  state.targetY = Real(Extended(draw.uniform(0, 480)));
  if (draw.chance(5)) state.targetX = Real(Extended(draw.uniform(-0x1p30, 0x1p30)));
  const double bx = state.beadX.toDouble();
  const double by = state.beadY.toDouble();
  const double surfaceAngle = draw.uniform(0, 6.283185307179586);
  const double distance = 50 + draw.uniform(-1.2, 1.2);
  TrailPoint& newest = p.trail[p.head];
  newest.x = Real(Extended(bx + distance * std::cos(surfaceAngle)));
  newest.y = Real(Extended(by + distance * std::sin(surfaceAngle)));
  if (draw.chance(5)) {
    newest.x = Real(Extended(bx + 30));
    newest.y = Real(Extended(by - 40));
  }
  const bool inside = draw.chance(50);
  const double speed = draw.chance(inside ? 80 : 10) ? 1.184407796101949 : 1.0;
  // The angle to the outward normal: anywhere, grazing, or about the critical angle (where the
  // tangential part of an inside photon is the outside speed, 1).
  double incidence = draw.uniform(0, 6.283185307179586);
  switch (draw.between(0, 4)) {
    case 0:
      incidence = 1.5707963267948966 * (draw.chance(50) ? 1 : -1) +
                  std::ldexp(draw.uniform(-1, 1), -static_cast<int>(draw.between(0, 45)));
      break;
    case 1:
      incidence = std::asin(1 / speed) * (draw.chance(50) ? 1 : -1) +
                  std::ldexp(draw.uniform(-1, 1), -static_cast<int>(draw.between(5, 50)));
      break;
    default: break;
  }
  const double direction = surfaceAngle + incidence;
  p.dirX = Real(Extended(speed * std::cos(direction)));
  p.dirY = Real(Extended(speed * std::sin(direction)));
  switch (draw.between(0, 40)) {
    case 0: p.dirX = Real(Extended(0.0)); break;
    case 1:
      p.dirX = Real(Extended(0.0));
      p.dirY = Real(Extended(0.0));
      break;
    case 2: p.dirX = Real(Extended(draw.uniform(-0x1p21, 0x1p21))); break;
    case 3:
      newest.x = state.beadX;
      newest.y = state.beadY;
      break;
    case 4:
    case 5:
    case 6:
      // Nearly along y: the kick old - new then takes 50 to 53 bits, exact in a double but
      // not once multiplied by the gain.
      p.dirX = stored(randomStored(draw, -static_cast<int>(draw.between(8, 16))));
      break;
    default: break;
  }
  p.inside = !inside;
  p.color = static_cast<std::uint8_t>(draw.between(0, 15));
}

TEST(FastPaths, CrossingMatchesTheExtendedCrossing) {
  Draw draw;
  auto reference = std::make_unique<SimulationState>();
  auto fast = std::make_unique<SimulationState>();
  const std::uint64_t count = differentialCount(4'000'000);
  std::uint64_t differences = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    Photon& p = reference->photons[0];
    crossingPhoton(draw, *reference, p);
    const bool newInside = !p.inside;
    fast->beadX = reference->beadX;
    fast->beadY = reference->beadY;
    fast->beadRadius = reference->beadRadius;
    fast->reflectEvery = reference->reflectEvery;
    fast->crossingCount = reference->crossingCount;
    fast->targetX = reference->targetX;
    fast->targetY = reference->targetY;
    fast->photons[0] = p;
    crossSurfaceExactly(*reference, p, newInside);
    crossSurface(*fast, fast->photons[0], newInside);
    const Photon& q = fast->photons[0];
    if ((reference->crossingCount != fast->crossingCount || p.color != q.color ||
         p.inside != q.inside || bitsOf(p.dirX.toDouble()) != bitsOf(q.dirX.toDouble()) ||
         bitsOf(p.dirY.toDouble()) != bitsOf(q.dirY.toDouble()) ||
         bitsOf(reference->targetX.toDouble()) != bitsOf(fast->targetX.toDouble()) ||
         bitsOf(reference->targetY.toDouble()) != bitsOf(fast->targetY.toDouble())) &&
        ++differences <= 5) {
      ADD_FAILURE() << std::hexfloat << "crossing " << i << ": direction now (" << p.dirX.toDouble()
                    << ", " << p.dirY.toDouble() << ") against (" << q.dirX.toDouble() << ", "
                    << q.dirY.toDouble() << ")";
    }
  }
  EXPECT_EQ(differences, 0U);
}

TEST(FastPaths, BeadMoveMatchesTheExtendedMove) {
  Draw draw;
  auto reference = std::make_unique<SimulationState>();
  auto fast = std::make_unique<SimulationState>();
  Screen referenceScreen;
  Screen fastScreen;
  const std::uint64_t count = differentialCount(4'000'000) / 4;
  std::uint64_t differences = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const int exponent = static_cast<int>(draw.between(-3, 9));
    const double bead = std::fabs(randomStored(draw, exponent));
    reference->beadX = stored(bead);
    reference->beadY = stored(std::fabs(randomStored(draw, exponent)));
    // Targets half a pixel off, or a hard addend away: sums on midpoints and ties.
    reference->targetX = stored(referenceStoreReal(
        Extended(bead) + Extended(draw.chance(30) ? (draw.chance(50) ? 0.5 : -0.5)
                                                  : hardAddend(draw, bead, exponent))));
    reference->targetY = stored(referenceStoreReal(Extended(draw.uniform(-700, 700))));
    reference->forceX = stored(
        referenceStoreReal(Extended(hardAddend(draw, reference->targetX.toDouble(), exponent))));
    reference->forceY = stored(referenceStoreReal(Extended(
        draw.chance(50) ? 0.0 : randomStored(draw, static_cast<int>(draw.between(-45, 2))))));
    reference->beadRadius = 50;
    *fast = *reference;
    // The move as the extended route makes it.
    SimulationState& r = *reference;
    r.targetX = r.targetX - r.forceX;
    r.targetY = r.targetY - r.forceY;
    Real step = r.targetX - r.beadX;
    clamp(step, Extended(0.5), Extended(-0.5));
    r.beadX = r.beadX + step;
    step = r.targetY - r.beadY;
    clamp(step, Extended(0.5), Extended(-0.5));
    r.beadY = r.beadY + step;
    drawBead(r, referenceScreen.io);
    moveBead(*fast, fastScreen.io);
    if ((!sameState(*reference, *fast) ||
         bitsOf(reference->beadX.toDouble()) != bitsOf(fast->beadX.toDouble()) ||
         bitsOf(reference->beadY.toDouble()) != bitsOf(fast->beadY.toDouble())) &&
        ++differences <= 5) {
      ADD_FAILURE() << "move " << i;
    }
  }
  EXPECT_EQ(differences, 0U);
}

/// Photons about the bead, many of them about to land on its surface or exactly on its radius,
/// with trail points on and off the screen.
void scatterPhotons(Draw& draw, SimulationState& state) {
  state.beadX = Real(Extended(static_cast<double>(draw.between(100, 540))));
  state.beadY = Real(Extended(static_cast<double>(draw.between(100, 380))));
  if (draw.chance(50)) state.beadX = Real(Extended(draw.uniform(100, 540)));
  state.beadRadius = 50;
  state.reflectEvery = static_cast<std::int16_t>(draw.between(1, 200));
  state.crossingCount = static_cast<std::int16_t>(draw.between(-32768, 32767));
  state.targetX = Real(Extended(draw.uniform(0, 640)));
  state.targetY = Real(Extended(draw.uniform(0, 480)));
  const double bx = state.beadX.toDouble();
  const double by = state.beadY.toDouble();
  for (Photon& p : state.photons) {
    p.color = static_cast<std::uint8_t>(draw.between(0, 255));
    const double angle = draw.uniform(0, 6.283185307179586);
    const double speed = draw.chance(30) ? 1.184407796101949 : 1.0;
    p.dirX = Real(Extended(speed * std::cos(angle)));
    p.dirY = Real(Extended(speed * std::sin(angle)));
    if (draw.chance(10)) p.dirY = Real(Extended(0.0));
    p.head = static_cast<std::uint8_t>(draw.between(0, kTrailLength - 1));
    for (TrailPoint& point : p.trail) {
      point.x = Real(Extended(draw.chance(90) ? draw.uniform(-20, 660) : draw.uniform(-5e9, 5e9)));
      point.y =
          Real(Extended(draw.chance(90) ? draw.uniform(-20, 500) : draw.uniform(-70000, 70000)));
    }
    TrailPoint& newest = p.trail[p.head];
    const double surfaceAngle = draw.uniform(0, 6.283185307179586);
    const double distance = 50 + draw.uniform(-1.5, 1.5);
    newest.x = Real(Extended(bx + distance * std::cos(surfaceAngle)));
    newest.y = Real(Extended(by + distance * std::sin(surfaceAngle)));
    if (draw.chance(20)) {
      // The move lands exactly on the radius.
      newest.x = Real(Extended(bx + 30) - p.dirX);
      newest.y = Real(Extended(by - 40) - p.dirY);
    }
    p.inside = draw.chance(50);
  }
}

TEST(FastPaths, PhotonStepMatchesTheExtendedStep) {
  Draw draw;
  auto reference = std::make_unique<SimulationState>();
  auto fast = std::make_unique<SimulationState>();
  Screen referenceScreen;
  Screen fastScreen;
  const std::uint64_t states = differentialCount(4'000'000) / kSlotCount + 1;
  std::uint64_t differences = 0;
  for (std::uint64_t i = 0; i < states; ++i) {
    scatterPhotons(draw, *reference);
    *fast = *reference;
    for (int step = 0; step < 3; ++step) {
      referenceStepPhotons(*reference, referenceScreen.io);
      stepPhotons(*fast, fastScreen.io);
    }
    if ((!sameState(*reference, *fast) || !sameScreen(referenceScreen.io, fastScreen.io)) &&
        ++differences <= 5) {
      ADD_FAILURE() << "state " << i;
    }
  }
  EXPECT_EQ(differences, 0U);
}

TEST(FastPaths, BeadOutlineMatchesEraseAndDraw) {
  Draw draw;
  auto reference = std::make_unique<SimulationState>();
  auto fast = std::make_unique<SimulationState>();
  Screen referenceScreen;
  Screen fastScreen;
  const std::uint64_t count = differentialCount(4'000'000) / 400 + 1;
  std::uint64_t differences = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Stray pixels under and around the outline, then an outline that moved or did not.
    for (int k = 0; k < 200; ++k) {
      const auto x = static_cast<std::int16_t>(draw.between(-10, 650));
      const auto y = static_cast<std::int16_t>(draw.between(-10, 490));
      const auto c = static_cast<std::uint8_t>(draw.between(0, 15));
      referenceScreen.io.PutPixel(x, y, c);
      fastScreen.io.PutPixel(x, y, c);
    }
    reference->beadRadius = draw.chance(80) ? 50 : static_cast<std::int16_t>(draw.between(0, 400));
    reference->beadPixelX = static_cast<std::int16_t>(draw.between(-100, 740));
    reference->beadPixelY = static_cast<std::int16_t>(draw.between(-100, 580));
    const double dx = draw.chance(50) ? draw.uniform(-0.5, 0.5) : draw.uniform(-2, 2);
    const double dy =
        draw.chance(50) ? draw.uniform(-0.5, 0.5) : static_cast<double>(draw.between(-1, 1)) / 2;
    reference->beadX = Real(Extended(reference->beadPixelX + dx));
    reference->beadY = Real(Extended(reference->beadPixelY + dy));
    *fast = *reference;
    referenceDrawBead(*reference, referenceScreen.io);
    drawBead(*fast, fastScreen.io);
    if ((!sameState(*reference, *fast) || !sameScreen(referenceScreen.io, fastScreen.io) ||
         referenceScreen.io.GetColor() != fastScreen.io.GetColor()) &&
        ++differences <= 5) {
      ADD_FAILURE() << "outline " << i;
    }
  }
  EXPECT_EQ(differences, 0U);
}

}  // namespace
}  // namespace lighttrap
