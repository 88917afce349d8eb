#include "bead/motion.hpp"

#include <gtest/gtest.h>

#include "optics/surface.hpp"
#include "optics/transport.hpp"
#include "support/extended.hpp"
#include "support/run.hpp"

namespace lighttrap {
namespace {

using support::ext;
using support::HeadlessRun;

TEST(Clamp, LimitsStrictlyAndTheLowerBoundWins) {
  struct Case {
    Extended value, upper, lower, result;
  };
  const Case cases[] = {
      {ext(0.7L), ext(0.5L), -ext(0.5L), ext(0.5L)},
      {-ext(0.7L), ext(0.5L), -ext(0.5L), -ext(0.5L)},
      {ext(0.5L), ext(0.5L), -ext(0.5L), ext(0.5L)},
      {-ext(0.5L), ext(0.5L), -ext(0.5L), -ext(0.5L)},
      {ext(0.2L), ext(0.5L), -ext(0.5L), ext(0.2L)},
      {3, 1, 2, 2},
      {0, 1, 2, 2},
  };
  for (const Case& c : cases) {
    Real v = c.value;
    clamp(v, c.upper, c.lower);
    EXPECT_EQ(v, Real(c.result)) << static_cast<double>(c.value);
  }
}

TEST(MoveBead, FollowsTheTargetByHalfAPixelPerAxis) {
  HeadlessRun run;
  SimulationState& s = run.state;
  s.targetX = s.beadX + 10;
  int steps = 0;
  while (s.beadX != s.targetX && steps < 100) {
    moveBead(s, run.io);
    ++steps;
  }
  EXPECT_EQ(steps, 20);

  s.targetX = s.beadX + ext(3.2L);
  s.targetY = s.beadY - ext(0.3L);
  const Real x0 = s.beadX;
  moveBead(s, run.io);
  EXPECT_EQ(s.beadX, Real(x0 + ext(0.5L)));
  EXPECT_EQ(s.beadY, s.targetY);
  moveBead(s, run.io);
  EXPECT_EQ(s.beadX, Real(x0 + ext(1.0L)));
  EXPECT_EQ(s.beadY, s.targetY);
}

TEST(MoveBead, AnAppliedForceCarriesTargetAndBeadTogether) {
  HeadlessRun run;
  SimulationState& s = run.state;
  s.forceX = -ext(0.05L);
  for (int i = 1; i <= 10; ++i) {
    moveBead(s, run.io);
    EXPECT_EQ(s.beadX, s.targetX);
    EXPECT_NEAR(s.beadX.toDouble(), 319 + 0.05 * i, 1e-8);  // 48-bit steps
    EXPECT_EQ(s.beadY, ext(239.0L));
  }
}

TEST(MoveBead, RedrawsTheOutlineEveryStepEvenWhenStill) {
  HeadlessRun run;
  run.io.ClearDevice();
  moveBead(run.state, run.io);
  EXPECT_EQ(run.pixel(369, 239), color::cyan);
  EXPECT_EQ(run.io.GetColor(), color::cyan);
}

TEST(ZeroBead, ResetsBeadAndTargetAndRecountsInsideFlags) {
  HeadlessRun run;
  SimulationState& s = run.state;
  s.beadX = 100;
  s.beadY = 50;
  s.targetX = 140;
  s.targetY = 20;
  s.forceX = -ext(0.1L);
  s.menuShown = true;
  s.crossingCount = 77;
  s.stepCount = 333;
  Photon& onCircle = photonAt(s, 10);
  onCircle.head = 4;
  onCircle.trail[4] = {319 + 30, 239 + 40};  // exactly 50 px from the centre
  onCircle.inside = true;
  Photon& justInside = photonAt(s, 11);
  justInside.head = 9;
  justInside.trail[9] = {319 - ext(49.999L), 239};
  justInside.inside = false;
  const Real dirBefore = onCircle.dirX;
  zeroBead(s, run.io);
  EXPECT_EQ(s.beadX, ext(319.0L));
  EXPECT_EQ(s.beadY, ext(239.0L));
  EXPECT_EQ(s.targetX, ext(319.0L));
  EXPECT_EQ(s.targetY, ext(239.0L));
  EXPECT_FALSE(onCircle.inside);
  EXPECT_TRUE(justInside.inside);
  // Nothing else changes.
  EXPECT_EQ(s.forceX, Real(-ext(0.1L)));
  EXPECT_TRUE(s.menuShown);
  EXPECT_EQ(s.crossingCount, 77);
  EXPECT_EQ(s.stepCount, 333);
  EXPECT_EQ(onCircle.dirX, dirBefore);
  // The short menu is on the screen with the bead at its new place.
  EXPECT_EQ(run.pixel(369, 239), color::cyan);
  EXPECT_GT(run.count(color::lightBlue), 0);
}

TEST(ZeroBead, TheJumpItselfCausesNoCrossing) {
  HeadlessRun run;
  run.state.forceX = -2;  // carry the bead well away from the centre, photons streaming through it
  run.steps(60);
  run.state.forceX = 0;
  run.steps(3000);
  ASSERT_GT(run.state.beadX, ext(350.0L));
  zeroBead(run.state, run.io);
  // With every photon held still, only the bead's jump could change a side: it must not count.
  for (Photon& p : run.state.photons) p.dirX = p.dirY = 0;
  const std::int16_t crossings = run.state.crossingCount;
  stepPhotons(run.state, run.io);
  EXPECT_EQ(run.state.crossingCount, crossings);
}

}  // namespace
}  // namespace lighttrap
