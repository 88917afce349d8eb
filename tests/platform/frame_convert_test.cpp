#include "platform/sdl/frame_convert.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/shrink.hpp"

namespace lighttrap {
namespace {

constexpr int kW = 64;
constexpr int kH = 48;

std::array<std::uint32_t, 16> palette() {
  std::array<std::uint32_t, 16> p{};
  for (std::uint32_t i = 0; i < 16; ++i) p[i] = 0xFF000000U | (i * 0x111111U);
  p[0] = 0xFF000000U;
  return p;
}

struct Target {
  int width, height;
  std::vector<std::uint32_t> pixels;
  Target(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0xDEADBEEF) {}
  PixelTarget view() {
    return PixelTarget{reinterpret_cast<std::uint8_t*>(pixels.data()), width * 4, width, height};
  }
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// What every target pixel must show: the picture pixel it covers (shrunk, the colour of the block
// it covers), or black.
void expectShows(const Target& t, const std::vector<std::uint8_t>& frame, const ScreenLayout& l) {
  const auto p = palette();
  int wrong = 0;
  for (int y = 0; y < t.height; ++y) {
    for (int x = 0; x < t.width; ++x) {
      std::uint32_t want = 0;
      const bool inside = x >= l.x && y >= l.y && x < l.x + l.width && y < l.y + l.height;
      if (inside) {
        const int px = (x - l.x) / l.scale;
        const int py = (y - l.y) / l.scale;
        want = l.shrink == 1 ? p[frame[static_cast<std::size_t>(py) * kW + px]]
                             : p[blockColour(frame.data(), kW, kH, px, py, l.shrink)];
      }
      if (t.at(x, y) == want) continue;
      if (++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << t.at(x, y) << " not "
                      << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(FrameConverter, ShowsEveryFrameWholeAtEveryScaleConvertingOnlyWhatChanged) {
  struct Case {
    int width, height;
  };
  for (const Case c :
       {Case{kW, kH}, Case{100, 70}, Case{150, 120}, Case{200, 100}, Case{40, 30}, Case{33, 40}}) {
    Target target(c.width, c.height);
    const ScreenLayout layout = layOut(c.width, c.height, kW, kH);
    FrameConverter converter(palette());
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(kW) * kH, 0);
    std::mt19937 random(7);
    for (int n = 0; n < 30; ++n) {
      // A few pixels change, as a step's photons do; now and then none.
      const int changes = n % 5 == 4 ? 0 : static_cast<int>(random() % 40);
      for (int i = 0; i < changes; ++i) {
        frame[random() % frame.size()] = static_cast<std::uint8_t>(random() % 16);
      }
      const auto& rects = converter.convert(frame.data(), kW, kH, layout, target.view());
      expectShows(target, frame, layout);
      if (n > 0 && changes == 0) {
        EXPECT_TRUE(rects.empty()) << "nothing changed, nothing sent";
      }
      if (n > 0) {
        // Only the rows that changed are sent: never more target pixels than the changes cover.
        std::size_t sent = 0;
        for (const TargetRect& r : rects) sent += static_cast<std::size_t>(r.width) * r.height;
        EXPECT_LE(sent, static_cast<std::size_t>(changes) * kW * layout.scale * layout.scale);
      }
    }
  }
}

TEST(FrameConverter, ReportsTheWrittenSpansAndRedrawsAllWhenInvalidated) {
  Target target(2 * kW + 10, 2 * kH + 4);
  const ScreenLayout layout = layOut(target.width, target.height, kW, kH);
  ASSERT_EQ(layout.scale, 2);
  FrameConverter converter(palette());
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(kW) * kH, 1);
  const auto& first = converter.convert(frame.data(), kW, kH, layout, target.view());
  const std::vector<TargetRect> whole = {{0, 0, target.width, target.height}};
  EXPECT_EQ(first, whole);

  frame[3 * kW + 10] = 5;
  frame[3 * kW + 20] = 6;
  frame[7 * kW + 0] = 9;
  const auto changed = converter.convert(frame.data(), kW, kH, layout, target.view());
  const std::vector<TargetRect> want = {{5 + 20, 2 + 6, 22, 2}, {5, 2 + 14, 2, 2}};
  EXPECT_EQ(changed, want);
  expectShows(target, frame, layout);

  // A target that lost its pixels gets everything again, the border too.
  std::fill(target.pixels.begin(), target.pixels.end(), 0x12345678U);
  converter.invalidate();
  EXPECT_EQ(converter.convert(frame.data(), kW, kH, layout, target.view()).size(), 1U);
  expectShows(target, frame, layout);
}

}  // namespace
}  // namespace lighttrap
