#include "optics/transport.hpp"

#include <gtest/gtest.h>

#include "optics/emission.hpp"
#include "support/extended.hpp"
#include "support/run.hpp"

namespace lighttrap {
namespace {

using support::ext;
using support::HeadlessRun;

TEST(StepPhotons, FirstStepAfterALaunchOverwritesTheLaunchPoint) {
  HeadlessRun run;
  emitFromLeft(run.state, run.io, 3);
  const Photon before = photonAt(run.state, 3);
  stepPhotons(run.state, run.io);
  const Photon& p = photonAt(run.state, 3);
  EXPECT_EQ(p.head, 0);
  EXPECT_EQ(p.trail[0].x, Real(before.trail[10].x + before.dirX));
  EXPECT_EQ(p.trail[0].y, Real(before.trail[10].y + before.dirY));
  EXPECT_EQ(run.pixel(roundToPixel(before.trail[0].x), roundToPixel(before.trail[0].y)),
            color::black);
  EXPECT_EQ(run.pixel(roundToPixel(p.trail[0].x), roundToPixel(p.trail[0].y)), color::yellow);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(p.trail[k].x, before.trail[k].x);
}

TEST(StepPhotons, ShowsTheElevenNewestPointsAndErasesExactly) {
  HeadlessRun run;
  run.io.ClearDevice();
  emitFromLeft(run.state, run.io, 3);
  for (int i = 0; i < 40; ++i) {
    stepPhotons(run.state, run.io);
    EXPECT_EQ(run.count(color::yellow), 11) << i;
  }
  // A photon at rest is erased and drawn again at once, so it stays visible.
  Photon& p = photonAt(run.state, 3);
  p.dirX = 0;
  p.dirY = 0;
  for (int i = 0; i < 20; ++i) stepPhotons(run.state, run.io);
  EXPECT_EQ(run.count(color::yellow), 1);
  EXPECT_EQ(run.pixel(roundToPixel(p.trail[p.head].x), roundToPixel(p.trail[p.head].y)),
            color::yellow);
}

TEST(StepPhotons, LaterSlotsWinASharedPixelAndTheUnlaunchedSlotsBlackenTheOrigin) {
  HeadlessRun run;
  run.io.ClearDevice();
  run.io.PutPixel(0, 0, color::white);
  for (const auto& [slot, c] : {std::pair{-7, color::yellow}, std::pair{9, color::green}}) {
    Photon& p = photonAt(run.state, static_cast<std::int16_t>(slot));
    p.color = c;
    for (TrailPoint& t : p.trail) t = {100, 100};
  }
  stepPhotons(run.state, run.io);
  EXPECT_EQ(run.pixel(100, 100), color::green);
  EXPECT_EQ(run.pixel(0, 0), color::black);
  EXPECT_EQ(photonAt(run.state, -200).trail[1].x, ext(0.0L));
}

TEST(StepPhotons, PhotonsFarOffTheScreenKeepMovingHarmlessly) {
  HeadlessRun run;
  Photon& p = photonAt(run.state, 4);
  p.color = color::yellow;
  p.trail[p.head] = {ext(1e9L), -ext(1e12L)};
  p.dirX = 1;
  p.dirY = -1;
  stepPhotons(run.state, run.io);
  EXPECT_EQ(p.trail[p.head].x, ext(1e9L) + 1);
  EXPECT_EQ(p.trail[p.head].y, -ext(1e12L) - 1);
}

}  // namespace
}  // namespace lighttrap
