// Whole runs: the trap holding the bead, determinism, and the invariants after a busy session.
#include "support/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "support/extended.hpp"
#include "support/invariants.hpp"

namespace lighttrap {
namespace {

using support::ext;
using support::HeadlessRun;
using support::invariantsHold;

// Position statistics over the observed steps: minX starts far right of the screen so that the
// first sample replaces it, and worstDy is the largest distance from centerY in either direction.
struct Spread {
  Extended meanX = 0, meanY = 0, worstDy = 0, minX = ext(1e9L);
};

// Runs settle steps unsampled, so the start-up transient stays out of the figures, then samples
// the bead after each of observe further steps. The run is left advanced by settle + observe
// steps. With observe at 0 the means stay 0 and minX stays 1e9.
Spread watch(HeadlessRun& run, int settle, int observe) {
  run.steps(settle);
  Spread s;
  for (int i = 0; i < observe; ++i) {
    run.steps(1);
    // Each sample is divided before it is added, so the sum is already the mean when the loop
    // ends.
    s.meanX += run.state.beadX / observe;
    s.meanY += run.state.beadY / observe;
    s.worstDy = std::max(s.worstDy, fabs(run.state.beadY - run.state.centerY));
    s.minX = std::min(s.minX, Extended(run.state.beadX));
  }
  return s;
}

TEST(Trap, OneBeamHoldsTheBeadOnItsAxisDownstreamOfTheFocus) {
  HeadlessRun run;
  const Spread s = watch(run, 4000, 8000);
  // On the beam axis on average; a reflection's 10-pixel kick makes it wander a little.
  EXPECT_NEAR(static_cast<double>(s.meanY), 239, 4);
  // This bounds every sampled step, while the check on meanY bounds only the average.
  EXPECT_LT(s.worstDy, 15);
  // The beam's forward push holds it past the focus (x 319), not on it.
  EXPECT_GT(s.minX, 330);
  EXPECT_GT(s.meanX, 345);
  EXPECT_LT(s.meanX, 410);
}

TEST(Trap, TwoBeamsBalanceNearTheFocus) {
  HeadlessRun run;
  run.state.dualBeams = true;
  const Spread s = watch(run, 4000, 8000);
  EXPECT_NEAR(static_cast<double>(s.meanY), 239, 4);
  EXPECT_LT(s.worstDy, 15);
  // The accepted band, 304 to 334, lies wholly below the 345 that the one-beam mean must exceed,
  // so the two tests cannot both pass with the same mean.
  EXPECT_NEAR(static_cast<double>(s.meanX), 319, 15);
}

TEST(Determinism, TheSameKeysGiveTheSameRunBitForBit) {
  const std::vector<ScriptedKey> keys = {{100, character('d')},        {300, character('w')},
                                         {500, extended(scan::right)}, {700, character('c')},
                                         {900, character('z')},        {1100, character('m')},
                                         {1300, extended(scan::up)},   {1500, character('s')}};
  HeadlessRun a, b;
  for (const ScriptedKey& k : keys) {
    a.platform.addKey(k);
    b.platform.addKey(k);
  }
  // The last key is due at step 1500, so about as many steps again follow it, in which a
  // difference could grow.
  a.steps(3000);
  b.steps(3000);
  // Compares raw bytes, padding included, so this relies on the state holding nothing that differs
  // per run, such as an address. The member is a reference, and sizeof gives the size of the state
  // it refers to.
  EXPECT_EQ(std::memcmp(&a.state, &b.state, sizeof a.state), 0);
  const Raster& sa = a.io.screen();
  EXPECT_EQ(std::memcmp(sa.pixels(), b.io.screen().pixels(),
                        static_cast<std::size_t>(sa.width()) * sa.height()),
            0);
}

TEST(Determinism, AFixedRunEndsInItsKnownState) {
  // Guards against an unnoticed change of the arithmetic: any reordering or lost rounding
  // point changes these values.
  HeadlessRun run;
  run.steps(5000);
  EXPECT_EQ(run.state.crossingCount, 4637);
  EXPECT_EQ(run.state.randomState, 1782473099U);
  EXPECT_EQ(run.state.beadX.toDouble(), 377.65658490592614);
  EXPECT_EQ(run.state.beadY.toDouble(), 233.64711767272092);
}

TEST(Session, ARealisticKeyScriptKeepsEveryInvariant) {
  HeadlessRun run;
  const std::vector<std::pair<std::uint64_t, Keystroke>> keys = {
      {200, character('d')},         {1000, character('w')},       {1020, character('w')},
      {1040, character('w')},        {3000, character('c')},       {5000, extended(scan::right)},
      {5020, extended(scan::right)}, {5040, extended(scan::up)},   {9000, extended(scan::left)},
      {9020, extended(scan::left)},  {9040, extended(scan::down)}, {12000, extended(scan::home)},
      {12020, extended(scan::end)},  {14000, character('z')},      {16000, character('m')},
      {17000, character('m')},       {18000, character('r')},      {20000, character('c')},
      {22000, character('h')},       {22001, character('x')},      {24000, character('b')},
      {26000, character('n')},       {26020, character('s')},      {28000, character('r')},
  };
  for (const auto& [step, key] : keys) run.platform.addKey({step, key});
  run.platform.addConsoleText("0.05\n\n-0.3 trailing\n");
  for (int chunk = 0; chunk < 40; ++chunk) {
    ASSERT_TRUE(run.steps(1000));
    // Must start empty: invariantsHold only appends to it and returns whether it is empty.
    std::string why;
    ASSERT_TRUE(invariantsHold(run.state, why)) << "after " << (chunk + 1) * 1000 << ": " << why;
  }
  // Fits the second console fraction: 1 / -0.3 is about -3.33, whereas 0.05 would give 20.
  EXPECT_EQ(run.state.reflectEvery, -3);
  EXPECT_FALSE(run.state.dualBeams);
  EXPECT_GT(run.state.crossingCount, 0);
}

}  // namespace
}  // namespace lighttrap
