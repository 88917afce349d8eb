#include "platform/raster.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "platform/font.hpp"

namespace lighttrap {

const std::array<Rgb, 16> kPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

void Raster::open(int width, int height, PixelStorage storage) {
  const bool kept = storage == PixelStorage::kept;
  if (kept) {
    pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  } else {
    pixels_.clear();
    pixels_.shrink_to_fit();
  }
  width_ = width;
  height_ = height;
  storedWidth_ = kept ? width : 0;
  storedHeight_ = kept ? height : 0;
}

void Raster::clear() noexcept {
  std::fill(pixels_.begin(), pixels_.end(), std::uint8_t{0});
}

namespace {

// Smallest i >= 0 with start + sign * i inside [0, limit), and the largest; false if none.
bool stepRange(int start, int sign, std::int64_t steps, int limit, std::int64_t& first,
               std::int64_t& last) {
  if (sign > 0) {
    first = std::max<std::int64_t>(0, -std::int64_t{start});
    last = std::min<std::int64_t>(steps, std::int64_t{limit} - 1 - start);
  } else {
    first = std::max<std::int64_t>(0, std::int64_t{start} - (limit - 1));
    last = std::min<std::int64_t>(steps, start);
  }
  return first <= last;
}

}  // namespace

// The line is defined in closed form: along the major axis every step i = 0..n is one pixel, and
// the minor coordinate is start + round(i * minor / n), halves rounded up. That makes the pixels
// a function of the arguments alone and lets clipping jump straight to the visible steps.
void Raster::line(int x1, int y1, int x2, int y2, std::uint8_t color) noexcept {
  if (!keepsPixels()) return;
  color &= 0x0FU;
  // Level and upright lines have a constant minor coordinate: a run of pixels.
  if (y1 == y2) {
    if (y1 < 0 || y1 >= height_) return;
    const int from = std::max(std::min(x1, x2), 0);
    const int to = std::min(std::max(x1, x2), width_ - 1);
    if (from <= to) fillRun(offsetOf(from, y1), to - from + 1, 1, color);
    return;
  }
  if (x1 == x2) {
    if (x1 < 0 || x1 >= width_) return;
    const int from = std::max(std::min(y1, y2), 0);
    const int to = std::min(std::max(y1, y2), height_ - 1);
    if (from <= to) fillRun(offsetOf(x1, from), to - from + 1, width_, color);
    return;
  }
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
  const int majorLimit = xMajor ? width_ : height_;
  const int minorLimit = xMajor ? height_ : width_;

  std::int64_t first = 0;
  std::int64_t last = 0;
  if (!stepRange(majorStart, majorSign, major, majorLimit, first, last)) return;
  // offset(i) = floor((2 i minor + major) / (2 major)), kept as quotient and remainder: each
  // step adds 2 minor <= 2 major to the numerator, so the quotient grows by at most one.
  const std::int64_t denominator = 2 * major;
  std::int64_t numerator = 2 * first * minor + major;
  std::int64_t offset = numerator / denominator;
  std::int64_t remainder = numerator % denominator;
  for (std::int64_t i = first; i <= last; ++i) {
    const std::int64_t m = minorStart + minorSign * offset;
    if (m >= 0 && m < minorLimit) {
      const int a = majorStart + majorSign * static_cast<int>(i);
      if (xMajor) {
        pixels_[offsetOf(a, static_cast<int>(m))] = color;
      } else {
        pixels_[offsetOf(static_cast<int>(m), a)] = color;
      }
    }
    remainder += 2 * minor;
    if (remainder >= denominator) {
      remainder -= denominator;
      ++offset;
    }
  }
}

namespace {
// One step of the midpoint circle along its first octant, from (radius, 0) up to x = y.
void advanceMidpoint(int& x, int& y, int& error) noexcept {
  ++y;
  if (error < 0) {
    error += 2 * y + 1;
  } else {
    --x;
    error += 2 * (y - x) + 1;
  }
}
}  // namespace

void Raster::circle(int cx, int cy, int radius, std::uint8_t color) noexcept {
  if (!keepsPixels() || radius < 0) return;
  // A circle wholly off the screen costs nothing.
  if (cx + radius < 0 || cy + radius < 0 || cx - radius >= width_ || cy - radius >= height_) {
    return;
  }
  // All eight points of a step share one colour, so their order is free; wholly on the screen,
  // none needs clipping.
  if (cx - radius >= 0 && cy - radius >= 0 && cx + radius < width_ && cy + radius < height_) {
    circleOnScreen(cx, cy, radius, color & 0x0FU);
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
    advanceMidpoint(x, y, error);
  }
}

void Raster::circleOnScreen(int cx, int cy, int radius, std::uint8_t color) noexcept {
  // Locals, so that the byte stores cannot make the compiler reload them.
  std::uint8_t* const centre = pixels_.data() + offsetOf(cx, cy);
  const std::ptrdiff_t w = width_;
  int x = radius;
  int y = 0;
  int error = 1 - radius;
  while (x >= y) {
    const std::ptrdiff_t yw = y * w;
    const std::ptrdiff_t xw = x * w;
    centre[yw + x] = color;
    centre[xw + y] = color;
    centre[xw - y] = color;
    centre[yw - x] = color;
    centre[-yw - x] = color;
    centre[-xw - y] = color;
    centre[-xw + y] = color;
    centre[-yw + x] = color;
    advanceMidpoint(x, y, error);
  }
}

void Raster::fillRun(std::size_t start, int count, int stride, std::uint8_t color) noexcept {
  std::uint8_t* pixel = pixels_.data() + start;
  const std::ptrdiff_t step = stride;
  for (int i = 0; i < count; ++i, pixel += step) *pixel = color;
}

int Raster::text(int x, int y, std::string_view text, std::uint8_t color) noexcept {
  // Where the text ends depends on its length alone, pixels or none.
  if (!keepsPixels()) return x + kGlyphSize * static_cast<int>(text.size());
  for (const char c : text) {
    if (const GlyphRows* glyph = glyphFor(c); glyph != nullptr) {
      for (int row = 0; row < kGlyphSize; ++row) {
        const std::uint8_t bits = (*glyph)[static_cast<std::size_t>(row)];
        for (int col = 0; col < kGlyphSize; ++col) {
          if ((bits & (0x80U >> col)) != 0) putPixel(x + col, y + row, color);
        }
      }
    }
    x += kGlyphSize;
  }
  return x;
}

}  // namespace lighttrap
