#include "optics/emission.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "support/extended.hpp"
#include "support/run.hpp"

namespace lighttrap {
namespace {

using support::ext;
using support::HeadlessRun;
using support::libmCos;
using support::libmSin;

TEST(NextRandom, IsTheUnseededSequence) {
  SimulationState s;
  const Extended expected[][2] = {{ext(0.5000000002328306L), 1},
                                  {ext(0.5313799395225942L), 134775814},
                                  {ext(0.3610484672244638L), 3698175007.0}};
  for (const auto& [value, state] : expected) {
    EXPECT_NEAR(static_cast<double>(nextRandom(s)), static_cast<double>(value), 1e-16);
    EXPECT_EQ(s.randomState, static_cast<std::uint32_t>(static_cast<double>(state)));
  }
}

TEST(NextRandom, MapsTheStateOntoZeroToJustBelowOne) {
  // The state that precedes a wanted one: the generator step run backwards.
  std::uint32_t inverse = 134775813U;  // Newton's iteration for the inverse modulo 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2U - 134775813U * inverse;
  const auto before = [&](std::uint32_t wanted) { return (wanted - 1U) * inverse; };
  struct Case {
    std::uint32_t state;
    Extended value;
  };
  const Case cases[] = {{0x80000000U, 0},
                        {0x7FFFFFFFU, 1 - ext(0x1p-32L)},
                        {0U, ext(0.5L)},
                        {0xFFFFFFFFU, ext(0.5L) - ext(0x1p-32L)},
                        {0x80000001U, ext(0x1p-32L)}};
  for (const Case& c : cases) {
    SimulationState s;
    s.randomState = before(c.state);
    EXPECT_EQ(nextRandom(s), c.value) << c.state;
    EXPECT_EQ(s.randomState, c.state);
  }
}

TEST(Emission, FirstPhotonOfARunDrawsTheMiddleOfItsArc) {
  HeadlessRun launchOnly;
  emitFromLeft(launchOnly.state, launchOnly.io, 0);
  for (int x = 0; x <= 10; ++x) EXPECT_EQ(launchOnly.pixel(x, 239), color::yellow) << x;
  EXPECT_EQ(launchOnly.pixel(11, 239), color::black);

  HeadlessRun run;
  run.steps(1);
  // Launched and moved once: the launch drew (0..10, 239); the move erased (0, 239).
  const Photon& p = photonAt(run.state, 0);
  EXPECT_EQ(p.color, color::yellow);
  EXPECT_NEAR(p.dirX.toDouble(), 1.0, 1e-15);
  EXPECT_NEAR(p.dirY.toDouble(), 0.0, 1e-9);
  for (int x = 1; x <= 11; ++x) EXPECT_EQ(run.pixel(x, 239), color::yellow) << x;
  EXPECT_EQ(run.pixel(0, 239), color::black);
  EXPECT_EQ(p.head, 0);
}

TEST(Emission, LaunchStoresEveryValueAndDrawsElevenPoints) {
  HeadlessRun run;
  run.state.beamWidth = ext(0.8L);
  for (int i = 0; i < 3; ++i) nextRandom(run.state);  // away from the middle of the fan
  SimulationState expected = run.state;
  const Extended r = nextRandom(expected);
  emitFromLeft(run.state, run.io, 17);
  const Photon& p = photonAt(run.state, 17);
  const Real theta = ext(0.8L) * (r - ext(0.5L));
  const Real x0 = 319 * (1 - libmCos(theta));
  const Real y0 = 239 - 319 * libmSin(theta);
  EXPECT_EQ(p.dirX, Real(libmCos(theta)));
  EXPECT_EQ(p.dirY, Real(libmSin(theta)));
  for (int k = 0; k <= 10; ++k) {
    EXPECT_EQ(p.trail[k].x, Real(x0 + k * p.dirX)) << k;
    EXPECT_EQ(p.trail[k].y, Real(y0 + k * p.dirY)) << k;
    EXPECT_EQ(run.pixel(roundToPixel(p.trail[k].x), roundToPixel(p.trail[k].y)), color::yellow);
  }
  EXPECT_EQ(p.head, 10);
  EXPECT_FALSE(p.inside);
}

TEST(Emission, CollimatedBeamsAreParallelAndDrawTheSameRandomNumbers) {
  HeadlessRun focused;
  HeadlessRun parallel;
  parallel.state.collimated = true;
  for (int i = 0; i < 6; ++i) {
    const auto slot = static_cast<std::int16_t>(i + 1);
    for (HeadlessRun* run : {&focused, &parallel}) {
      if (i % 2 == 0) {
        emitFromLeft(run->state, run->io, slot);
      } else {
        emitFromRight(run->state, run->io, slot);
      }
    }
    const Photon& f = photonAt(focused.state, slot);
    const Photon& c = photonAt(parallel.state, slot);
    EXPECT_EQ(c.dirX, i % 2 == 0 ? ext(1.0L) : -ext(1.0L));
    EXPECT_EQ(c.dirY, ext(0.0L));
    // The start point stays on the arc, so it is the focused photon's start point.
    EXPECT_EQ(c.trail[0].x, f.trail[0].x);
    EXPECT_EQ(c.trail[0].y, f.trail[0].y);
    EXPECT_EQ(c.color, i % 2 == 0 ? color::yellow : color::green);
  }
  EXPECT_EQ(focused.state.randomState, parallel.state.randomState);
}

TEST(Emission, BeamsAimAtTheirFociAndOnlyBeamOneFollowsTheHeight) {
  HeadlessRun run;
  run.state.beamHeight = -30;
  for (int i = 0; i < 50; ++i) {
    emitFromLeft(run.state, run.io, 5);
    emitFromRight(run.state, run.io, -5);
    for (const auto& [slot, focusY] : {std::pair{5, 209}, std::pair{-5, 239}}) {
      const Photon& p = photonAt(run.state, static_cast<std::int16_t>(slot));
      // The start point plus centerX unit steps lands on the focus.
      EXPECT_NEAR(static_cast<double>(p.trail[0].x + 319 * p.dirX), 319.0, 1e-8);
      EXPECT_NEAR(static_cast<double>(p.trail[0].y + 319 * p.dirY), focusY, 1e-8);
    }
  }
}

TEST(Emission, BeamOneStartsOnItsArcAtTheLeftEdge) {
  HeadlessRun run;
  for (int i = 0; i < 2000; ++i) {
    emitFromLeft(run.state, run.io, 1);
    const Photon& p = photonAt(run.state, 1);
    EXPECT_GE(p.trail[0].x, ext(0.0L));
    EXPECT_LE(p.trail[0].x, ext(39.06L));
    EXPECT_GE(p.trail[0].y, ext(86.05L));
    EXPECT_LE(p.trail[0].y, ext(391.95L));
  }
}

}  // namespace
}  // namespace lighttrap
