/*
 * Scans one block of palette pixels and keeps the colour ranked highest, so no colours are
 * blended.
 */
#include "platform/shrink.hpp"

#include <algorithm>
#include <cstddef>

namespace lighttrap {

std::uint8_t blockColour(const std::uint8_t* picture, int width, int height, int blockX, int blockY,
                         int shrink) noexcept {
  const int x0 = blockX * shrink;
  const int y0 = blockY * shrink;
  // At width 640 and shrink 3, block 213 starts at 639 and holds one column.
  const int x1 = std::min(x0 + shrink, width);
  const int y1 = std::min(y0 + shrink, height);
  std::uint8_t best = 0;
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t* row = picture + static_cast<std::ptrdiff_t>(y) * width;
    for (int x = x0; x < x1; ++x) {
      const std::uint8_t colour = row[x] & 0x0FU;
      // The ranks are all distinct, so scan order cannot change the result.
      if (kShrinkRank[colour] > kShrinkRank[best]) best = colour;
    }
  }
  return best;
}

}  // namespace lighttrap
