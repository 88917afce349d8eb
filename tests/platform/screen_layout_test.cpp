#include "platform/sdl/screen_layout.hpp"

#include <gtest/gtest.h>

namespace lighttrap {
namespace {

TEST(ScreenLayout, WholeCentredAndScaledByTheLargestWholeNumberThatFits) {
  struct Case {
    int windowWidth, windowHeight;
    ScreenLayout want;
  };
  const Case cases[] = {
      {640, 480, {0, 0, 640, 480, 1, 1}},
      {800, 600, {80, 60, 640, 480, 1, 1}},
      {1279, 959, {319, 239, 640, 480, 1, 1}},  // one pixel short of 2x either way
      {1280, 960, {0, 0, 1280, 960, 2, 1}},
      {1920, 1080, {320, 60, 1280, 960, 2, 1}},
      {1920, 1200, {320, 120, 1280, 960, 2, 1}},
      {2560, 1440, {320, 0, 1920, 1440, 3, 1}},
      {3840, 2160, {640, 120, 2560, 1920, 4, 1}},
      {1000, 2000, {180, 760, 640, 480, 1, 1}},  // a tall window: the width decides
      {4000, 500, {1680, 10, 640, 480, 1, 1}},   // a wide one: the height
      // Smaller than the picture: shrunk by a whole number, never cropped.
      {639, 480, {159, 120, 320, 240, 1, 2}},
      {640, 479, {160, 119, 320, 240, 1, 2}},
      {320, 240, {0, 0, 320, 240, 1, 2}},
      {500, 400, {90, 80, 320, 240, 1, 2}},
      {319, 240, {52, 40, 214, 160, 1, 3}},
      {100, 100, {4, 15, 92, 69, 1, 7}},  // every 7th pixel: 0, 7 ... 637
  };
  for (const Case& c : cases) {
    const ScreenLayout got = layOut(c.windowWidth, c.windowHeight, 640, 480);
    EXPECT_EQ(got, c.want) << c.windowWidth << "x" << c.windowHeight << ": got " << got.width << "x"
                           << got.height << " at " << got.x << "," << got.y << " scale "
                           << got.scale << " shrink " << got.shrink;
  }
}

TEST(ScreenLayout, AlwaysInsideTheWindow) {
  for (int w = 1; w <= 2000; w += 37) {
    for (int h = 1; h <= 1500; h += 29) {
      const ScreenLayout l = layOut(w, h, 640, 480);
      EXPECT_GE(l.x, 0);
      EXPECT_GE(l.y, 0);
      EXPECT_LE(l.x + l.width, w) << w << "x" << h;
      EXPECT_LE(l.y + l.height, h) << w << "x" << h;
      // Centred to the pixel.
      EXPECT_LE(std::abs((w - l.width) - 2 * l.x), 1);
      EXPECT_LE(std::abs((h - l.height) - 2 * l.y), 1);
    }
  }
}

// Out of full screen the window is the picture's size where the display's usable area holds it,
// else no larger than that area, and always inside it.
TEST(ScreenLayout, AWindowOutOfFullScreenStaysOnTheDisplay) {
  struct Case {
    WindowPlace display;
    WindowPlace want;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {640, 300, 640, 480}}, {{0, 0, 640, 480}, {0, 0, 640, 480}},
      {{0, 0, 480, 320}, {0, 0, 480, 320}},        // a small display: no larger than it
      {{0, 24, 600, 456}, {0, 24, 600, 456}},      // a panel on top takes 24 rows
      {{1920, 0, 800, 400}, {2000, 0, 640, 400}},  // a second display, low
      {{0, 0, 320, 600}, {0, 60, 320, 480}},       // narrow
  };
  for (const Case& c : cases) {
    const WindowPlace got = windowedPlace(c.display, 640, 480);
    EXPECT_EQ(got, c.want) << c.display.width << "x" << c.display.height;
    EXPECT_TRUE(got.x >= c.display.x && got.y >= c.display.y &&
                got.x + got.width <= c.display.x + c.display.width &&
                got.y + got.height <= c.display.y + c.display.height);
  }
}

}  // namespace
}  // namespace lighttrap
