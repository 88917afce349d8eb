// The step loop is the hot path: steps per second with photons in flight and the bead trapped.
#include <benchmark/benchmark.h>

#include <memory>

#include "display/headless.hpp"
#include "sim/loop.hpp"

namespace {

using namespace lighttrap;

// A run warmed up until every slot holds a photon and the bead sits in the beams.
struct WarmRun {
  HeadlessPlatform platform{640, 480};
  Services io{platform};
  std::unique_ptr<SimulationState> state = std::make_unique<SimulationState>();
  explicit WarmRun(bool dual) {
    startUp(*state, io);
    state->dualBeams = dual;
    for (int i = 0; i < 4000; ++i) runStep(*state, io);
  }
};

void stepLoop(benchmark::State& bench, bool dual) {
  WarmRun run(dual);
  for (auto _ : bench) {
    runStep(*run.state, run.io);
  }
  bench.counters["steps/s"] = benchmark::Counter(static_cast<double>(bench.iterations()),
                                                 benchmark::Counter::kIsRate);
}

void BM_StepSingleBeam(benchmark::State& bench) { stepLoop(bench, false); }
void BM_StepDualBeams(benchmark::State& bench) { stepLoop(bench, true); }

BENCHMARK(BM_StepSingleBeam);
BENCHMARK(BM_StepDualBeams);

}  // namespace

BENCHMARK_MAIN();
