// A million steps of seeded random key presses, the extremes included: a bead pushed far off
// the screen and beams widened until their width saturates. Run under the sanitizers in CI.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "support/extended.hpp"
#include "support/invariants.hpp"
#include "support/run.hpp"

namespace lighttrap {
namespace {

using support::HeadlessRun;
using support::libmHypot;

// Every key of the system but q (and Alt+F10), and keys that mean nothing.
const std::vector<Keystroke>& soakKeys() {
  static const std::vector<Keystroke> keys = [] {
    std::vector<Keystroke> k;
    for (const char c : std::string("sdwncrzhbmSDWQxZ1 ")) {
      k.push_back(character(static_cast<std::uint8_t>(c)));
    }
    for (const std::uint8_t s :
         {scan::up, scan::down, scan::left, scan::right, scan::home, scan::end, scan::pageUp,
          scan::del, std::uint8_t{59}, std::uint8_t{133}, std::uint8_t{0}, std::uint8_t{255}}) {
      k.push_back(extended(s));
    }
    k.push_back(character(200));
    k.push_back(character(keycode::enter));
    return k;
  }();
  return keys;
}

struct Soak {
  unsigned seed;
  int steps;
  int meanGap;                      // steps between key presses
  std::vector<Keystroke> favoured;  // pressed as often as all other keys together
};

// The extremes a soak reached, seen at its checkpoints.
struct Reached {
  Extended beadDistance = 0;
  Extended beamWidth = 0;
};

Reached soak(const Soak& plan) {
  std::mt19937 random(plan.seed);
  HeadlessRun run;
  const auto& keys = soakKeys();
  std::uniform_int_distribution<int> gap(0, 2 * plan.meanGap);
  std::uniform_int_distribution<std::size_t> anyKey(0, keys.size() - 1);
  std::bernoulli_distribution favour(plan.favoured.empty() ? 0.0 : 0.5);
  std::uint64_t step = 0;
  while (step < static_cast<std::uint64_t>(plan.steps)) {
    step += static_cast<std::uint64_t>(gap(random));
    Keystroke key = keys[anyKey(random)];
    if (favour(random)) {
      key = plan.favoured[std::uniform_int_distribution<std::size_t>(
          0, plan.favoured.size() - 1)(random)];
    }
    run.platform.addKey({step, key});
  }
  // Fractions for every r: ordinary, tiny, negative, huge, and blank lines between.
  std::uniform_real_distribution<double> fraction(-1.5, 2.5);
  std::string console;
  for (int i = 0; i < 20000; ++i) {
    char line[64];
    const double f = i % 7 == 0 ? std::ldexp(fraction(random), -60 + i % 90) : fraction(random);
    std::snprintf(line, sizeof line, i % 5 == 0 ? "\n %.17g x\n" : "%.9g\n", f);
    console += line;
  }
  run.platform.addConsoleText(console);

  Reached reached;
  for (int done = 0; done < plan.steps; done += 10000) {
    EXPECT_TRUE(run.steps(10000)) << "nothing in the script ends the run";
    std::string why;
    EXPECT_TRUE(support::invariantsHold(run.state, why))
        << "seed " << plan.seed << " after " << done + 10000 << " steps: " << why;
    if (!why.empty()) break;
    reached.beadDistance =
        std::max(reached.beadDistance, libmHypot(run.state.beadX - run.state.centerX,
                                                 Extended(run.state.beadY) - run.state.centerY));
    reached.beamWidth = std::max(reached.beamWidth, Extended(run.state.beamWidth));
  }
  return reached;
}

TEST(Soak, RandomKeysKeepEveryInvariant) {
  soak({20261222, 600000, 30, {}});
}

TEST(Soak, ABeadPushedFarOffTheScreen) {
  const Reached r = soak({7, 200000, 25, {extended(scan::right), extended(scan::up)}});
  EXPECT_GT(r.beadDistance, 2000);
}

TEST(Soak, BeamsWidenedUntilTheirWidthSaturates) {
  const Reached r = soak({11, 200000, 5, {character('w')}});
  EXPECT_EQ(r.beamWidth, kRealMax);
}

}  // namespace
}  // namespace lighttrap
