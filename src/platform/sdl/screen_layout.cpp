#include "platform/sdl/screen_layout.hpp"

#include <algorithm>

namespace lighttrap {

ScreenLayout layOut(int windowWidth, int windowHeight, int pictureWidth, int pictureHeight) {
  ScreenLayout layout;
  const int w = std::max(windowWidth, 1);
  const int h = std::max(windowHeight, 1);
  layout.scale = std::max(std::min(w / pictureWidth, h / pictureHeight), 1);
  if (pictureWidth > w || pictureHeight > h) {
    layout.shrink = std::max((pictureWidth + w - 1) / w, (pictureHeight + h - 1) / h);
  }
  // Shrunk, the picture keeps pixels 0, shrink, 2 shrink ... of each row and column.
  layout.width = (pictureWidth + layout.shrink - 1) / layout.shrink * layout.scale;
  layout.height = (pictureHeight + layout.shrink - 1) / layout.shrink * layout.scale;
  layout.x = (w - layout.width) / 2;
  layout.y = (h - layout.height) / 2;
  return layout;
}

}  // namespace lighttrap
