#include "optics/surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "optics/transport.hpp"
#include "support/extended.hpp"
#include "support/run.hpp"

namespace lighttrap {
namespace {

using support::ext;
using support::isFinite;
using support::libmCos;
using support::libmHypot;
using support::libmSin;

SimulationState beadAtCentre() {
  SimulationState s;
  s.beadX = 319;
  s.beadY = 239;
  s.targetX = 319;
  s.targetY = 239;
  s.beadRadius = 50;
  s.reflectEvery = 140;
  return s;
}

Photon photonAt(Extended x, Extended y, Extended dirX, Extended dirY, bool inside) {
  Photon p;
  p.color = color::yellow;
  p.head = 3;
  p.trail[3] = {x, y};
  p.dirX = dirX;
  p.dirY = dirY;
  p.inside = inside;
  return p;
}

bool finite(const SimulationState& s, const Photon& p) {
  for (const Extended v :
       {Extended(s.targetX), Extended(s.targetY), Extended(p.dirX), Extended(p.dirY)}) {
    if (!isFinite(v)) return false;
  }
  return true;
}

TEST(InsideBead, IsStrictlyInsideTheRadius) {
  const SimulationState s = beadAtCentre();
  EXPECT_FALSE(insideBead(s, 319 + 30, 239 + 40)) << "squared distance exactly 2500";
  EXPECT_TRUE(insideBead(s, 319 + 30, 239 + ext(39.9999L)));
  EXPECT_TRUE(insideBead(s, 319, 239));
  EXPECT_FALSE(insideBead(s, 319 - 50, 239));
  EXPECT_TRUE(insideBead(s, 319 - ext(49.999999999L), 239));
}

TEST(CrossSurface, RefractsReflectsAndPushesTheTarget) {
  const Extended n = relativeIndex;
  const Extended grazing = sqrt(n * n - 1);  // 0.63468
  struct Case {
    const char* name;
    Photon photon;
    bool newInside;
    std::int16_t reflectEvery;
    Extended dirX, dirY;    // after
    Extended pushX, pushY;  // target displacement
    bool inside;
    std::uint8_t color;
  };
  const Case cases[] = {
      {"head-on entry keeps its line at index length", photonAt(270, 239, 1, 0, false), true, 140,
       n, 0, -5 * (n - 1), 0, true, color::yellow},
      {"head-on exit returns to unit length", photonAt(ext(369.5L), 239, n, 0, true), false, 140, 1,
       0, 5 * (n - 1), 0, false, color::yellow},
      {"head-on reflection reverses and pushes ten pixels in", photonAt(270, 239, 1, 0, false),
       true, 1, -1, 0, 10, 0, false, color::white},
      {"grazing entry bends toward the centre", photonAt(319, 190, 1, 0, false), true, 140, 1,
       grazing, 0, -5 * grazing, true, color::yellow},
      {"leaving beyond the critical angle goes straight on", photonAt(319, ext(188.5L), n, 0, true),
       false, 140, n, 0, 0, 0, false, color::yellow},
      {"a photon at rest is pulled toward the centre", photonAt(279, 239, 0, 0, false), true, 140,
       n, 0, -5 * n, 0, true, color::yellow},
      {"a photon at rest reflected stays at rest and white", photonAt(279, 239, 0, 0, false), true,
       1, 0, 0, 0, 0, false, color::white},
      {"negative cadence reflects on multiples of its magnitude", photonAt(270, 239, 1, 0, false),
       true, -1, -1, 0, 10, 0, false, color::white},
      {"a direction longer than the index grazing in enters along the surface",
       photonAt(319, 190, ext(1.25L), 0, false), true, 140, ext(1.25L), 0, 0, 0, true,
       color::yellow},
      {"reaching the very centre counts as head-on", photonAt(319, 239, 0, 1, false), true, 140, 0,
       n, 0, -5 * (n - 1), true, color::yellow},
      {"at rest on the very centre nothing moves", photonAt(319, 239, 0, 0, false), true, 140, 0, 0,
       0, 0, true, color::yellow},
  };
  for (const Case& c : cases) {
    SimulationState s = beadAtCentre();
    s.reflectEvery = c.reflectEvery;
    Photon p = c.photon;
    crossSurface(s, p, c.newInside);
    EXPECT_NEAR(p.dirX.toDouble(), static_cast<double>(c.dirX), 1e-11) << c.name;
    EXPECT_NEAR(p.dirY.toDouble(), static_cast<double>(c.dirY), 1e-11) << c.name;
    EXPECT_NEAR(static_cast<double>(s.targetX - 319), static_cast<double>(c.pushX), 1e-9) << c.name;
    EXPECT_NEAR(static_cast<double>(s.targetY - 239), static_cast<double>(c.pushY), 1e-9) << c.name;
    EXPECT_EQ(p.inside, c.inside) << c.name;
    EXPECT_EQ(p.color, c.color) << c.name;
    EXPECT_EQ(s.crossingCount, 1) << c.name;
    EXPECT_TRUE(finite(s, p)) << c.name;
  }
}

TEST(CrossSurface, QuotedPushesAndSnellsLaw) {
  EXPECT_NEAR(static_cast<double>(5 * (relativeIndex - 1)), 0.92204, 5e-6);
  EXPECT_NEAR(static_cast<double>(sqrt(relativeIndex * relativeIndex - 1)), 0.63468, 5e-6);
  EXPECT_NEAR(static_cast<double>(5 * sqrt(relativeIndex * relativeIndex - 1)), 3.17341, 5e-6);
  // An oblique unit photon keeps its tangential part: sin of refraction = sin incidence / n.
  SimulationState s = beadAtCentre();
  const Extended angle = ext(0.6L);  // incidence, against the outward normal (-1, 0)
  Photon p = photonAt(270, 239, libmCos(angle), libmSin(angle), false);
  crossSurface(s, p, true);
  const Extended length = libmHypot(Extended(p.dirX), p.dirY);
  EXPECT_NEAR(static_cast<double>(length), static_cast<double>(relativeIndex), 1e-11);
  EXPECT_NEAR(static_cast<double>(p.dirY / length),
              static_cast<double>(libmSin(angle) / relativeIndex), 1e-11);
}

/// The rounding points of a crossing, each of which a case below must be able to tell.
enum class Stored { distance, normal, normalPart, tangentPart, scaledNormal, newDirection, none };

struct Crossed {
  double dirX, dirY, targetX, targetY;
};

/// A crossing worked out in extended arithmetic with every listed intermediate stored as a real,
/// except `skipped`.
Crossed crossedByHand(const SimulationState& s, const Photon& p, bool enter, bool reflect,
                      Stored skipped) {
  const auto store = [&](Stored point, Extended v) {
    return point == skipped ? v : Extended(storeReal(v));
  };
  const Extended x = p.trail[p.head].x, y = p.trail[p.head].y;
  const Extended dirX = p.dirX, dirY = p.dirY;
  const Extended dx = x - s.beadX, dy = y - s.beadY;
  const Extended dist = store(Stored::distance, sqrt(dx * dx + dy * dy));
  const Extended nx = store(Stored::normal, dx / dist), ny = store(Stored::normal, dy / dist);
  const Extended npx = store(Stored::normalPart, (nx * dirX + ny * dirY) * nx);
  const Extended npy = store(Stored::normalPart, (nx * dirX + ny * dirY) * ny);
  const Extended tpx = store(Stored::tangentPart, dirX - npx);
  const Extended tpy = store(Stored::tangentPart, dirY - npy);
  Extended newX = 0, newY = 0;
  if (reflect) {
    newX = store(Stored::newDirection, tpx - npx);
    newY = store(Stored::newDirection, tpy - npy);
  } else {
    const Extended length = enter ? relativeIndex * relativeIndex : Extended(1);
    const Extended sx = store(Stored::scaledNormal, sqrt(length - tpx * tpx - tpy * tpy) * nx);
    const Extended sy = store(Stored::scaledNormal, sqrt(length - tpx * tpx - tpy * tpy) * ny);
    newX = store(Stored::newDirection, enter ? tpx - sx : tpx + sx);
    newY = store(Stored::newDirection, enter ? tpy - sy : tpy + sy);
  }
  return {storeReal(newX), storeReal(newY), storeReal(s.targetX + kickGain * (dirX - newX)),
          storeReal(s.targetY + kickGain * (dirY - newY))};
}

TEST(CrossSurface, RoundsAtEveryStoredIntermediateAndNowhereElse) {
  // Crossings at random points just past the surface with random directions, their digits
  // running past the 40-bit form: each must match the worked crossing bit for bit, and the
  // rounding of every listed intermediate must show in some of them.
  enum Kind { entering, leaving, reflected };
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  bool told[static_cast<int>(Stored::none)] = {};
  int cases = 0;
  for (const Kind kind : {entering, leaving, reflected}) {
    for (int i = 0; i < 100; ++i) {
      const bool enter = kind != leaving;
      const double at = 2 * M_PI * unit(random);
      const double r = enter ? 49 + unit(random) : 50.001 + unit(random);
      // Toward the centre within 80° when entering, away within 40° when leaving.
      const double heading = at + (enter ? M_PI : 0) + (unit(random) - 0.5) * (enter ? 2.8 : 1.4);
      const Extended speed = enter ? Extended(1) : relativeIndex;
      Photon p = photonAt(Extended(319 + r * std::cos(at)), Extended(239 + r * std::sin(at)),
                          speed * Extended(std::cos(heading)), speed * Extended(std::sin(heading)),
                          !enter);
      SimulationState s = beadAtCentre();
      // Near zero, where the push's own rounding is fine enough to see its terms'.
      s.targetX = Extended(0.0123456789 * unit(random));
      s.targetY = Extended(-0.0234567891 * unit(random));
      if (kind == reflected) s.crossingCount = 139;
      SCOPED_TRACE(testing::Message() << "kind " << kind << " case " << i);
      ASSERT_EQ(insideBead(s, p.trail[p.head].x, p.trail[p.head].y), enter);
      const SimulationState before = s;
      const Photon photon = p;
      const Crossed want = crossedByHand(before, photon, enter, kind == reflected, Stored::none);
      crossSurface(s, p, enter);
      ASSERT_EQ(p.dirX.toDouble(), want.dirX);
      ASSERT_EQ(p.dirY.toDouble(), want.dirY);
      ASSERT_EQ(s.targetX.toDouble(), want.targetX);
      ASSERT_EQ(s.targetY.toDouble(), want.targetY);
      ++cases;
      for (int k = 0; k < static_cast<int>(Stored::none); ++k) {
        const Crossed other =
            crossedByHand(before, photon, enter, kind == reflected, static_cast<Stored>(k));
        told[k] = told[k] || other.dirX != want.dirX || other.dirY != want.dirY ||
                  other.targetX != want.targetX || other.targetY != want.targetY;
      }
    }
  }
  EXPECT_EQ(cases, 300);
  for (int k = 0; k < static_cast<int>(Stored::none); ++k) {
    EXPECT_TRUE(told[k]) << "no case tells rounding point " << k;
  }
}

TEST(CrossSurface, ReflectionCadenceRunsOverTheCountsWrap) {
  for (const std::int16_t every : {std::int16_t{140}, std::int16_t{-140}}) {
    SimulationState s = beadAtCentre();
    s.reflectEvery = every;
    s.crossingCount = 32700;
    std::vector<int> reflections;
    for (int i = 1; i <= 300; ++i) {
      Photon p = photonAt(270, 239, 1, 0, false);
      crossSurface(s, p, true);
      if (p.color == color::white) reflections.push_back(s.crossingCount);
    }
    // 32760 and -32760 are 16 crossings apart across the wrap.
    EXPECT_EQ(reflections, (std::vector<int>{32760, -32760, -32620})) << every;
  }
}

TEST(CrossSurface, CadenceOfOneTrapsAPhotonThatIsInside) {
  support::HeadlessRun run;
  run.state.reflectEvery = 1;
  Photon& p = lighttrap::photonAt(run.state, 1);
  p.trail[p.head] = {319, 239};
  p.dirX = ext(1.0L);
  p.dirY = ext(0.3L);
  p.inside = true;
  for (int i = 0; i < 2000; ++i) {
    stepPhotons(run.state, run.io);
    const TrailPoint& at = p.trail[p.head];
    ASSERT_LT(libmHypot(Extended(at.x) - 319, at.y - 239), ext(52.0L));
  }
  EXPECT_TRUE(p.inside);
  EXPECT_EQ(p.color, color::white);
  EXPECT_GT(run.state.crossingCount, 10);
}

}  // namespace
}  // namespace lighttrap
