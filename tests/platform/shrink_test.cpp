#include "platform/shrink.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lighttrap {
namespace {

// A block shrunk to one pixel shows its most telling colour, wherever in the block it lies.
TEST(Shrink, ABlockShowsItsColourOfHighestRank) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;  // 2 x 2, row-major
    std::uint8_t colour;
  };
  const Case cases[] = {
      {"black", {0, 0, 0, 0}, 0},
      {"a line on the odd row and column", {0, 0, 0, 1}, 1},
      {"a line on the odd column", {0, 3, 0, 3}, 3},
      {"the bead over a beam-1 photon", {14, 0, 3, 0}, 3},
      {"the arrow over the axes", {1, 4, 0, 0}, 4},
      {"the axes over the bead", {3, 0, 0, 1}, 1},
      {"a legend over photons", {14, 9, 2, 15}, 9},
      {"a reflected photon over beam 1 and beam 2", {2, 14, 15, 0}, 15},
      {"beam 1 over beam 2", {0, 2, 14, 2}, 14},
      {"any colour over black", {0, 0, 7, 0}, 7},
      {"only the palette's four bits", {0x10, 0, 0, 0x13}, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blockColour(c.block.data(), 2, 2, 0, 0, 2), c.colour) << c.name;
  }
}

// One-pixel lines on odd rows and columns, as the axes of a 640 x 480 picture lie (x 319, y 239),
// survive at half size, whole; a block at the edge takes the pixels it has.
TEST(Shrink, OnePixelLinesSurviveAtHalfAndThirdSize) {
  for (const int shrink : {2, 3}) {
    constexpr int kW = 64;
    constexpr int kH = 48;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(kW) * kH, 0);
    for (int x = 0; x < kW; ++x) picture[static_cast<std::size_t>(23) * kW + x] = 1;
    for (int y = 0; y < kH; ++y) picture[static_cast<std::size_t>(y) * kW + 31] = 1;
    picture[static_cast<std::size_t>(kH - 1) * kW + kW - 1] = 4;  // the last pixel
    const int w = (kW + shrink - 1) / shrink;
    const int h = (kH + shrink - 1) / shrink;
    for (int bx = 0; bx < w; ++bx) {
      EXPECT_EQ(blockColour(picture.data(), kW, kH, bx, 23 / shrink, shrink), 1) << shrink;
    }
    for (int by = 0; by < h - 1; ++by) {
      EXPECT_EQ(blockColour(picture.data(), kW, kH, 31 / shrink, by, shrink), 1) << shrink;
    }
    EXPECT_EQ(blockColour(picture.data(), kW, kH, w - 1, h - 1, shrink), 4) << shrink;
    EXPECT_EQ(blockColour(picture.data(), kW, kH, 0, 0, shrink), 0) << shrink;
  }
}

}  // namespace
}  // namespace lighttrap
