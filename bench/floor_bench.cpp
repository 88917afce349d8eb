// The yardstick beside the real step: the bare work of a dual-beam step in plain doubles, with
// no storage rounding and no extended arithmetic, on the same raster. No real step can be
// cheaper than this; the real step's time over it is the cost of exactness.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/raster.hpp"

namespace {

using lighttrap::Raster;

constexpr int kSlots = 401;
constexpr int kTrail = 11;

struct BarePhoton {
  std::uint8_t color = 0;
  double dirX = 0;
  double dirY = 0;
  std::array<double, kTrail> x{};
  std::array<double, kTrail> y{};
  int head = 0;
  bool inside = false;
};

struct BareRun {
  Raster screen;
  std::array<BarePhoton, kSlots> photons{};
  double beadX = 320, beadY = 240, targetX = 320, targetY = 240;
  int drawnX = 320, drawnY = 240, step = 0, crossings = 0;
  std::uint32_t random = 0;
  BareRun() { screen.open(640, 480); }
};

int pixel(double v) {
#if defined(__SSE2__)
  return _mm_cvtsd_si32(_mm_set_sd(v));
#else
  return static_cast<int>(std::lrint(v));
#endif
}

void emit(BareRun& run, int slot, bool left) {
  const int index = slot + 200;
  BarePhoton& p = run.photons[static_cast<std::size_t>(index)];
  run.random = run.random * 134775813U + 1U;
  const double theta =
      (static_cast<double>(run.random) * 0x1p-32 - 0.5) + (left ? 0 : 3.141592653589793);
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  p.color = left ? 14 : 2;
  p.dirX = c;
  p.dirY = s;
  const double x0 = 320 * (1 - c);
  const double y0 = 240 - 320 * s;
  for (int k = 0; k < kTrail; ++k) {
    p.x[static_cast<std::size_t>(k)] = x0 + k * c;
    p.y[static_cast<std::size_t>(k)] = y0 + k * s;
    run.screen.putPixel(pixel(p.x[static_cast<std::size_t>(k)]),
                        pixel(p.y[static_cast<std::size_t>(k)]), p.color);
  }
  p.head = kTrail - 1;
  p.inside = false;
}

void cross(BareRun& run, BarePhoton& p, bool inside) {
  const double nx0 = p.x[static_cast<std::size_t>(p.head)] - run.beadX;
  const double ny0 = p.y[static_cast<std::size_t>(p.head)] - run.beadY;
  const double dist = std::sqrt(nx0 * nx0 + ny0 * ny0);
  const double nx = nx0 / dist;
  const double ny = ny0 / dist;
  const double dot = nx * p.dirX + ny * p.dirY;
  const double tx = p.dirX - dot * nx;
  const double ty = p.dirY - dot * ny;
  const double oldX = p.dirX;
  const double oldY = p.dirY;
  if (++run.crossings % 140 == 0) {
    p.dirX = tx - dot * nx;
    p.dirY = ty - dot * ny;
    p.color = 15;
  } else {
    p.inside = inside;
    const double speed = inside ? 1.184407796101949 : 1.0;
    const double radicand = speed * speed - tx * tx - ty * ty;
    if (radicand >= 0) {
      const double root = std::sqrt(radicand) * (inside ? -1 : 1);
      p.dirX = tx + root * nx;
      p.dirY = ty + root * ny;
    }
  }
  run.targetX += 5 * (oldX - p.dirX);
  run.targetY += 5 * (oldY - p.dirY);
}

void bareStep(BareRun& run) {
  const int slot = run.step / 4;
  if (run.step % 4 == 0) emit(run, slot, true);
  if (run.step % 4 == 2) emit(run, -slot, false);
  for (BarePhoton& p : run.photons) {
    const int newest = p.head;
    p.head = p.head == kTrail - 1 ? 0 : p.head + 1;
    const auto h = static_cast<std::size_t>(p.head);
    run.screen.putPixel(pixel(p.x[h]), pixel(p.y[h]), 0);
    p.x[h] = p.x[static_cast<std::size_t>(newest)] + p.dirX;
    p.y[h] = p.y[static_cast<std::size_t>(newest)] + p.dirY;
    run.screen.putPixel(pixel(p.x[h]), pixel(p.y[h]), p.color);
    const double dx = p.x[h] - run.beadX;
    const double dy = p.y[h] - run.beadY;
    const bool inside = dx * dx + dy * dy < 2500;
    if (inside != p.inside) cross(run, p, inside);
  }
  run.beadX += std::fmax(-0.5, std::fmin(0.5, run.targetX - run.beadX));
  run.beadY += std::fmax(-0.5, std::fmin(0.5, run.targetY - run.beadY));
  run.screen.circle(run.drawnX, run.drawnY, 50, 0);
  run.drawnX = pixel(run.beadX);
  run.drawnY = pixel(run.beadY);
  run.screen.circle(run.drawnX, run.drawnY, 50, 3);
  if (run.step % 10 == 1) {
    run.screen.line(0, 240, 639, 240, 1);
    run.screen.line(320, 0, 320, 479, 1);
  }
  run.step = run.step == 800 ? 0 : run.step + 1;
}

void BM_FloorDualBeams(benchmark::State& bench) {
  auto run = std::make_unique<BareRun>();
  for (int i = 0; i < 4000; ++i) bareStep(*run);
  for (auto _ : bench) {  // NOLINT(clang-analyzer-deadcode.DeadStores): the loop protocol
    bareStep(*run);
    benchmark::ClobberMemory();
  }
  bench.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FloorDualBeams);

}  // namespace
