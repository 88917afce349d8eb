// The window back end: the framebuffer shown full screen through SDL2, whole and sharp at any
// window size, keys translated into PC keystrokes, and the steps paced in one batch per frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/paced_platform.hpp"
#include "platform/sdl/frame_convert.hpp"
#include "platform/sdl/screen_layout.hpp"

namespace lighttrap {

class SdlPlatform final : public PacedPlatform {
 public:
  SdlPlatform();
  ~SdlPlatform() override;
  SdlPlatform(const SdlPlatform&) = delete;
  SdlPlatform& operator=(const SdlPlatform&) = delete;

  bool openScreen(int& width, int& height) override;
  /// The number is typed in the window.
  bool readConsoleLine(std::string& /*line*/) override { return false; }

 private:
  struct Window;  // SDL's objects stay out of this header
  using Clock = std::chrono::steady_clock;

  TimePoint now() override { return Clock::now(); }
  void present(const Raster& screen) override;
  /// Takes every pending event: keys, window changes, the window closing.
  void collectKeys(Keyboard& keyboard) override;
  void awaitFrame(TimePoint wake) override;
  void awaitInput() override;

  void setFullScreen(bool on);
  void presentToSurface(const Raster& screen);
  void presentToTexture(const Raster& screen);
  bool createRenderer();

  std::unique_ptr<Window> window_;
  FrameConverter converter_;
  ScreenLayout layout_;
  int targetWidth_ = 0;  // the size layout_ was made for
  int targetHeight_ = 0;
  bool fullScreen_ = true;
  bool exposed_ = true;
  std::vector<std::uint32_t> texturePixels_;  // the texture path's copy of the picture

  // LIGHTTRAP_STATS=1: steps and frames per second, printed at the end.
  bool stats_ = false;
  Clock::time_point opened_;
};

}  // namespace lighttrap
