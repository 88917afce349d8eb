// Turns the 8-bit framebuffer into 32-bit window pixels, converting only what changed since the
// last frame shown, scaled and placed by a screen layout.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/sdl/screen_layout.hpp"

namespace lighttrap {

/// 32-bit pixels the converter writes into: a window surface or a texture's memory.
struct PixelTarget {
  std::uint8_t* pixels = nullptr;
  int pitch = 0;  // bytes per row
  int width = 0;
  int height = 0;
};

/// A rectangle of the target that was written.
struct TargetRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const TargetRect&) const = default;
};

/// Keeps a copy of the frame last shown, so each frame converts only the changed span of each
/// changed row.
class FrameConverter {
 public:
  /// `palette`: the 32-bit pixel of each palette index.
  explicit FrameConverter(const std::array<std::uint32_t, 16>& palette) { setPalette(palette); }

  /// A new pixel format: everything is converted again.
  void setPalette(const std::array<std::uint32_t, 16>& palette);

  /// The next conversion writes the whole target: black around, the whole picture. After a
  /// resize, a new target, or anything else that lost its pixels.
  void invalidate() noexcept { whole_ = true; }

  /// Converts `frame` (width x height palette indices, row-major) into `target` at `layout`;
  /// returns the target rectangles written, in rows from the top, empty when nothing changed.
  const std::vector<TargetRect>& convert(const std::uint8_t* frame, int width, int height,
                                         const ScreenLayout& layout, const PixelTarget& target);

 private:
  void writeSpan(const std::uint8_t* frame, int width, int height, int y, int x0, int x1,
                 const ScreenLayout& layout, const PixelTarget& target);

  std::array<std::uint32_t, 256> table_{};  // indices above 15 are black
  std::vector<std::uint8_t> shown_;
  int shownWidth_ = 0;
  bool whole_ = true;
  std::vector<TargetRect> rects_;
};

}  // namespace lighttrap
