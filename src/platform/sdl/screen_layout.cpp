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
  // Shrunk, each block of shrink x shrink pixels is one.
  layout.width = (pictureWidth + layout.shrink - 1) / layout.shrink * layout.scale;
  layout.height = (pictureHeight + layout.shrink - 1) / layout.shrink * layout.scale;
  layout.x = (w - layout.width) / 2;
  layout.y = (h - layout.height) / 2;
  return layout;
}

WindowPlace windowedPlace(const WindowPlace& display, int pictureWidth, int pictureHeight) {
  WindowPlace place;
  place.width = std::min(pictureWidth, std::max(display.width, 1));
  place.height = std::min(pictureHeight, std::max(display.height, 1));
  place.x = display.x + (display.width - place.width) / 2;
  place.y = display.y + (display.height - place.height) / 2;
  return place;
}

}  // namespace lighttrap
