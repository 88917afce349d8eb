#include "optics/surface.hpp"

#include <gtest/gtest.h>

#include <cmath>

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

TEST(CrossSurface, StoresEveryIntermediateAsAReal) {
  // An entry whose result in unrounded extended arithmetic differs in the last bits: the stored
  // direction components and target must be 48-bit values.
  SimulationState s = beadAtCentre();
  Photon p =
      photonAt(ext(280.123456789L), ext(221.98765L), ext(0.9L), ext(0.43588989435406736L), false);
  crossSurface(s, p, true);
  for (const Extended v :
       {Extended(p.dirX), Extended(p.dirY), Extended(s.targetX), Extended(s.targetY)}) {
    EXPECT_EQ(Extended(Real(v)), v);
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
