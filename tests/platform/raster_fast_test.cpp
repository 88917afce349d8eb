// The raster's lines, circles and pixels against per-pixel, fully clipped routines: the ones
// they replace, the line's clip found from its span on the screen rather than the raster's step
// ranges. Every call must leave the same screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/raster.hpp"
#include "support/differential.hpp"

namespace lighttrap {
namespace {

using support::differentialCount;
using support::Draw;

// ---- The routines as they were ----

struct ReferenceScreen {
  int width;
  int height;
  std::vector<std::uint8_t> pixels;

  void putPixel(int x, int y, std::uint8_t color) {
    if (x >= 0 && y >= 0 && x < width && y < height) {
      pixels[static_cast<std::size_t>(y) * width + x] = color & 0x0FU;
    }
  }

  static std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return q;
  }

  void line(int x1, int y1, int x2, int y2, std::uint8_t color) {
    const std::int64_t dx = std::abs(x2 - x1);
    const std::int64_t dy = std::abs(y2 - y1);
    const int sx = x2 >= x1 ? 1 : -1;
    const int sy = y2 >= y1 ? 1 : -1;
    const bool xMajor = dx >= dy;
    const std::int64_t major = xMajor ? dx : dy;
    const std::int64_t minor = xMajor ? dy : dx;
    const int majorStart = xMajor ? x1 : y1;
    const int minorStart = xMajor ? y1 : x1;
    const int majorSign = xMajor ? sx : sy;
    const int minorSign = xMajor ? sy : sx;
    const int majorLimit = xMajor ? width : height;
    const int minorLimit = xMajor ? height : width;
    // Clipped on its own terms: the major coordinates the line spans that lie on the screen,
    // each taken back to its step.
    const std::int64_t end = majorStart + std::int64_t{majorSign} * major;
    const std::int64_t from = std::max<std::int64_t>(std::min<std::int64_t>(majorStart, end), 0);
    const std::int64_t to =
        std::min<std::int64_t>(std::max<std::int64_t>(majorStart, end), majorLimit - 1);
    for (std::int64_t a = from; a <= to; ++a) {
      const std::int64_t i = (a - majorStart) * majorSign;
      const std::int64_t offset = major == 0 ? 0 : floorDiv(2 * i * minor + major, 2 * major);
      const std::int64_t m = minorStart + minorSign * offset;
      if (m < 0 || m >= minorLimit) continue;
      if (xMajor) {
        putPixel(static_cast<int>(a), static_cast<int>(m), color);
      } else {
        putPixel(static_cast<int>(m), static_cast<int>(a), color);
      }
    }
  }

  void circle(int cx, int cy, int radius, std::uint8_t color) {
    if (radius < 0) return;
    if (cx + radius < 0 || cy + radius < 0 || cx - radius >= width || cy - radius >= height) {
      return;
    }
    int x = radius;
    int y = 0;
    int error = 1 - radius;
    while (x >= y) {
      putPixel(cx + x, cy + y, color);
      putPixel(cx + y, cy + x, color);
      putPixel(cx - y, cy + x, color);
      putPixel(cx - x, cy + y, color);
      putPixel(cx - x, cy - y, color);
      putPixel(cx - y, cy - x, color);
      putPixel(cx + y, cy - x, color);
      putPixel(cx + x, cy - y, color);
      ++y;
      if (error < 0) {
        error += 2 * y + 1;
      } else {
        --x;
        error += 2 * (y - x) + 1;
      }
    }
  }
};

/// A coordinate for a screen `limit` wide: mostly on it, often on or just past an edge, now
/// and then far off (the 16-bit range of the callers, and beyond).
int coordinate(Draw& draw, int limit) {
  switch (draw.between(0, 5)) {
    case 0: return static_cast<int>(draw.between(-3, 2)) + (draw.chance(50) ? 0 : limit);
    case 1: return static_cast<int>(draw.between(-32768, 32767));
    case 2: return static_cast<int>(draw.between(-100000, 100000));
    default: return static_cast<int>(draw.between(-20, limit + 20));
  }
}

bool sameScreen(const Raster& raster, const ReferenceScreen& reference) {
  return std::memcmp(raster.pixels(), reference.pixels.data(), reference.pixels.size()) == 0;
}

struct Pair {
  Raster raster;
  ReferenceScreen reference;
  Pair(int width, int height)
      : reference{width, height,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height)} {
    raster.open(width, height);
  }
};

TEST(RasterFastPaths, PixelsLinesAndCirclesMatchTheClippedRoutines) {
  Draw draw;
  const std::uint64_t count = differentialCount(4'000'000);
  std::uint64_t differences = 0;
  // The three screen sizes of the whole runs, and a screen of one row and one column.
  constexpr int kSizes[][2] = {{640, 480}, {320, 200}, {800, 600}, {1, 1}, {7, 1}, {1, 7}};
  for (const auto& size : kSizes) {
    Pair pair(size[0], size[1]);
    const int w = size[0];
    const int h = size[1];
    // Each call draws up to thousands of pixels: fewer calls than the arithmetic has inputs.
    for (std::uint64_t i = 0; i < count / 24; ++i) {
      const auto color = static_cast<std::uint8_t>(draw.between(0, 255));
      switch (draw.between(0, 9)) {
        case 0:
        case 1:
        case 2: {
          const int x = coordinate(draw, w);
          const int y = coordinate(draw, h);
          pair.raster.putPixel(x, y, color);
          pair.reference.putPixel(x, y, color);
          break;
        }
        case 3:
        case 4:
        case 5: {
          const int x1 = coordinate(draw, w);
          const int y1 = coordinate(draw, h);
          int x2 = coordinate(draw, w);
          int y2 = coordinate(draw, h);
          // Level, upright and single-pixel lines, and short ones of every slope.
          if (draw.chance(25)) y2 = y1;
          if (draw.chance(25)) x2 = x1;
          if (draw.chance(20)) {
            x2 = x1 + static_cast<int>(draw.between(-40, 40));
            y2 = y1 + static_cast<int>(draw.between(-40, 40));
          }
          pair.raster.line(x1, y1, x2, y2, color);
          pair.reference.line(x1, y1, x2, y2, color);
          break;
        }
        default: {
          const int cx = coordinate(draw, w);
          const int cy = coordinate(draw, h);
          int radius =
              static_cast<int>(draw.chance(95) ? draw.between(-1, 60) : draw.between(0, 70000));
          if (draw.chance(20)) radius = std::min({cx, cy, w - 1 - cx, h - 1 - cy});  // touching
          pair.raster.circle(cx, cy, radius, color);
          pair.reference.circle(cx, cy, radius, color);
          break;
        }
      }
      if (i % 64 == 0 && !sameScreen(pair.raster, pair.reference) && ++differences <= 5) {
        ADD_FAILURE() << w << "x" << h << " after call " << i;
        std::memcpy(pair.reference.pixels.data(), pair.raster.pixels(),
                    pair.reference.pixels.size());
      }
    }
    if (!sameScreen(pair.raster, pair.reference)) ++differences;
  }
  EXPECT_EQ(differences, 0U);
}

TEST(RasterFastPaths, NothingIsDrawnBeforeOpening) {
  Raster raster;
  EXPECT_FALSE(raster.isOpen());
  raster.putPixel(0, 0, 1);
  raster.line(0, 0, 10, 0, 1);
  raster.circle(5, 5, 3, 1);
  raster.open(0, 5);
  EXPECT_FALSE(raster.isOpen());
}

}  // namespace
}  // namespace lighttrap
