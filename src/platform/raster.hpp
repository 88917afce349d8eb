// The screen as the core sees it: an 8-bit indexed framebuffer with the pixel, line, circle and
// text operations of a 16-colour graphics mode. Everything is clipped to the screen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lighttrap {

/// One RGB entry of the palette.
struct Rgb {
  std::uint8_t r, g, b;
};
/// The standard 16-colour VGA palette.
extern const std::array<Rgb, 16> kPalette;

/// A plain view of an open framebuffer for loops that write many pixels: held in locals, its
/// fields stay in registers, where a Raster's own would be read again after every byte stored.
struct PixelWriter {
  std::uint8_t* pixels;
  unsigned width;
  unsigned height;
  /// The same as Raster::putPixel.
  void put(int x, int y, std::uint8_t color) const noexcept {
    if (static_cast<unsigned>(x) < width && static_cast<unsigned>(y) < height) {
      pixels[static_cast<std::size_t>(y) * width + static_cast<unsigned>(x)] = color & 0x0FU;
    }
  }
};

/// Whether an open screen keeps what is drawn on it. A run that only wants the model's state
/// (a calibration) draws on a screen that drops every pixel: the drawing calls and their results
/// stay the same, the stores and the memory they touch are saved.
enum class PixelStorage { kept, dropped };

/// Owns the framebuffer. Before `open` it has no pixels and every drawing call does nothing; the
/// service layer turns that into the "graphics not initialised" failure.
class Raster {
 public:
  /// Makes the screen width x height, all black. With PixelStorage::kept it allocates once;
  /// with PixelStorage::dropped it has the size but no pixels, and drawing stores nothing.
  void open(int width, int height, PixelStorage storage = PixelStorage::kept);
  bool isOpen() const noexcept { return width_ > 0 && height_ > 0; }
  /// True when the screen holds its pixels: only then may `at` and `pixels` be read.
  bool keepsPixels() const noexcept { return storedWidth_ > 0 && storedHeight_ > 0; }
  int width() const noexcept { return width_; }
  int height() const noexcept { return height_; }
  /// Palette index at (x, y); the caller keeps it on the screen of one that keeps its pixels.
  std::uint8_t at(int x, int y) const noexcept {
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
  }
  /// Row-major palette indices, width() * height() of them; null when no pixels are kept.
  const std::uint8_t* pixels() const noexcept { return keepsPixels() ? pixels_.data() : nullptr; }

  void clear() noexcept;
  void putPixel(int x, int y, std::uint8_t color) noexcept {
    // One unsigned comparison per axis: a negative coordinate wraps far above the size. The
    // stored sizes are 0 on a screen without pixels, so the same test drops every write there.
    if (static_cast<unsigned>(x) < static_cast<unsigned>(storedWidth_) &&
        static_cast<unsigned>(y) < static_cast<unsigned>(storedHeight_)) {
      pixels_[offsetOf(x, y)] = color & 0x0FU;
    }
  }
  /// The view of the pixels for PixelWriter::put; valid until the next `open`. Without pixels
  /// its size is 0 x 0, and every put falls outside it.
  PixelWriter writer() noexcept {
    return PixelWriter{pixels_.data(), static_cast<unsigned>(storedWidth_),
                       static_cast<unsigned>(storedHeight_)};
  }
  /// A one-pixel line including both end points. The same arguments always give the same
  /// pixels, whatever lies on the screen, so drawing it again in black erases it.
  void line(int x1, int y1, int x2, int y2, std::uint8_t color) noexcept;
  /// A midpoint circle outline.
  void circle(int cx, int cy, int radius, std::uint8_t color) noexcept;
  /// Text with (x, y) the top-left of its first cell; only the glyphs' own pixels are painted.
  /// Returns the x just past the last cell.
  int text(int x, int y, std::string_view text, std::uint8_t color) noexcept;

 private:
  std::size_t offsetOf(int x, int y) const noexcept {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }
  void circleOnScreen(int cx, int cy, int radius, std::uint8_t color) noexcept;
  /// `count` pixels from `start`, `stride` apart, all on the screen.
  void fillRun(std::size_t start, int count, int stride, std::uint8_t color) noexcept;

  int width_ = 0;
  int height_ = 0;
  // The extent pixels are stored in: the size, or 0 x 0 when none are kept.
  int storedWidth_ = 0;
  int storedHeight_ = 0;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace lighttrap
