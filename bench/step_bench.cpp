// The step loop is the hot path: steps per second with photons in flight and the bead trapped.
#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/headless.hpp"
#include "sim/loop.hpp"

namespace {

using namespace lighttrap;

// A run warmed up until every slot holds a photon and the bead sits in the beams.
struct WarmRun {
  HeadlessPlatform platform;
  Services io{platform};
  std::unique_ptr<SimulationState> state = std::make_unique<SimulationState>();
  explicit WarmRun(bool dual, PixelStorage pixels = PixelStorage::kept)
      : platform(640, 480, {}, {}, pixels) {
    startUp(*state, io);
    state->dualBeams = dual;
    for (int i = 0; i < 4000; ++i) runStep(*state, io);
  }
};

void stepLoop(benchmark::State& bench, bool dual, PixelStorage pixels = PixelStorage::kept) {
  WarmRun run(dual, pixels);
  for (auto _ : bench) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop protocol
    runStep(*run.state, run.io);
  }
  bench.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}

void BM_StepSingleBeam(benchmark::State& bench) {
  stepLoop(bench, false);
}
void BM_StepDualBeams(benchmark::State& bench) {
  stepLoop(bench, true);
}
// As a calibration runs it: the same steps on a screen that keeps no pixels.
void BM_StepDualBeamsWithoutPixels(benchmark::State& bench) {
  stepLoop(bench, true, PixelStorage::dropped);
}

// The raster alone, doing the pixel writes of one step: an erase and a draw per slot, at the
// photons' own pixels, and the bead outline erased and drawn again. The step's time over this
// one is the cost of the simulation itself.
void BM_RasterOfAStep(benchmark::State& bench) {
  WarmRun run(false);
  std::vector<std::pair<std::int16_t, std::int16_t>> points;
  for (const Photon& p : run.state->photons) {
    const TrailPoint& newest = p.trail[p.head];
    const TrailPoint& oldest = p.trail[(p.head + 1) % kTrailLength];
    points.emplace_back(roundToPixel(oldest.x), roundToPixel(oldest.y));
    points.emplace_back(roundToPixel(newest.x), roundToPixel(newest.y));
  }
  const std::int16_t beadX = run.state->beadPixelX;
  const std::int16_t beadY = run.state->beadPixelY;
  for (auto _ : bench) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop protocol
    for (std::size_t i = 0; i < points.size(); i += 2) {
      run.io.PutPixel(points[i].first, points[i].second, color::black);
      run.io.PutPixel(points[i + 1].first, points[i + 1].second, color::yellow);
    }
    run.io.SetColor(color::black);
    run.io.Circle(beadX, beadY, 50);
    run.io.SetColor(color::cyan);
    run.io.Circle(beadX, beadY, 50);
    benchmark::ClobberMemory();
  }
  bench.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_StepSingleBeam);
BENCHMARK(BM_StepDualBeams);
BENCHMARK(BM_StepDualBeamsWithoutPixels);
BENCHMARK(BM_RasterOfAStep);

}  // namespace

BENCHMARK_MAIN();
