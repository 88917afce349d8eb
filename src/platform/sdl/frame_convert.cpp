#include "platform/sdl/frame_convert.hpp"

#include <algorithm>
#include <cstring>

#include "platform/shrink.hpp"

namespace lighttrap {

namespace {

std::uint32_t* targetRow(const PixelTarget& target, int y) {
  return reinterpret_cast<std::uint32_t*>(target.pixels +
                                          static_cast<std::ptrdiff_t>(y) * target.pitch);
}

}  // namespace

void FrameConverter::setPalette(const std::array<std::uint32_t, 16>& palette) {
  std::copy(palette.begin(), palette.end(), table_.begin());
  whole_ = true;
}

const std::vector<TargetRect>& FrameConverter::convert(const std::uint8_t* frame, int width,
                                                       int height, const ScreenLayout& layout,
                                                       const PixelTarget& target) {
  rects_.clear();
  const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (whole_ || shown_.size() != size || shownWidth_ != width) {
    whole_ = false;
    shown_.assign(frame, frame + size);
    shownWidth_ = width;
    for (int y = 0; y < target.height; ++y) {
      std::memset(targetRow(target, y), 0, static_cast<std::size_t>(target.width) * 4);
    }
    for (int y = 0; y < height; y += layout.shrink) {
      writeSpan(frame, width, height, y, 0, width - 1, layout, target);
    }
    rects_.assign(1, TargetRect{0, 0, target.width, target.height});
    return rects_;
  }
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = frame + static_cast<std::ptrdiff_t>(y) * width;
    std::uint8_t* last = shown_.data() + static_cast<std::ptrdiff_t>(y) * width;
    if (std::memcmp(row, last, static_cast<std::size_t>(width)) == 0) continue;
    int x0 = 0;
    while (row[x0] == last[x0]) ++x0;
    int x1 = width - 1;
    while (row[x1] == last[x1]) --x1;
    std::memcpy(last + x0, row + x0, static_cast<std::size_t>(x1 - x0) + 1);
    writeSpan(frame, width, height, y, x0, x1, layout, target);
  }
  return rects_;
}

// Shrunk, a changed pixel redraws the blocks of its span in its row of blocks.
void FrameConverter::writeSpan(const std::uint8_t* frame, int width, int height, int y, int x0,
                               int x1, const ScreenLayout& layout, const PixelTarget& target) {
  const int s = layout.scale;
  const int d = layout.shrink;
  const int blockY = y / d;
  const int first = x0 / d;
  const int last = std::min(x1 / d, layout.width / s - 1);
  if (first > last) return;
  const int ty = layout.y + blockY * s;
  const int tx = layout.x + first * s;
  if (ty < 0 || ty + s > target.height || tx < 0 || layout.x + (last + 1) * s > target.width) {
    return;  // a layout for another size: the next resize brings the right one
  }
  if (d > 1) {  // a window smaller than the picture has scale 1
    std::uint32_t* out = targetRow(target, ty) + tx;
    for (int i = first; i <= last; ++i) {
      *out++ = table_[blockColour(frame, width, height, i, blockY, d)];
    }
    const TargetRect rect{tx, ty, last - first + 1, 1};
    if (rects_.empty() || !(rects_.back() == rect)) rects_.push_back(rect);
    return;
  }
  const std::uint8_t* row = frame + static_cast<std::ptrdiff_t>(y) * width;
  std::uint32_t* out = targetRow(target, ty) + tx;
  switch (s) {
    case 1:
      for (int i = first; i <= last; ++i) *out++ = table_[row[i]];
      break;
    case 2:
      for (int i = first; i <= last; ++i) {
        const std::uint32_t p = table_[row[i]];
        out[0] = p;
        out[1] = p;
        out += 2;
      }
      break;
    default:
      for (int i = first; i <= last; ++i) {
        std::fill_n(out, s, table_[row[i]]);
        out += s;
      }
      break;
  }
  const int spanWidth = (last - first + 1) * s;
  const std::uint32_t* top = targetRow(target, ty) + tx;
  for (int r = 1; r < s; ++r) {
    std::memcpy(targetRow(target, ty + r) + tx, top, static_cast<std::size_t>(spanWidth) * 4);
  }
  rects_.push_back(TargetRect{tx, ty, spanWidth, s});
}

}  // namespace lighttrap
