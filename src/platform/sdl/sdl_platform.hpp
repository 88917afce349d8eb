// The window back end: the framebuffer shown full screen through SDL2, whole and sharp at any
// window size, keys translated into PC keystrokes, and the steps paced in one batch per frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pacing.hpp"
#include "platform/sdl/frame_convert.hpp"
#include "platform/sdl/screen_layout.hpp"
#include "platform/services.hpp"

namespace lighttrap {

class SdlPlatform final : public Platform {
 public:
  SdlPlatform();
  ~SdlPlatform() override;
  SdlPlatform(const SdlPlatform&) = delete;
  SdlPlatform& operator=(const SdlPlatform&) = delete;

  bool openScreen(int& width, int& height) override;
  void stepStarting(Keyboard& /*keyboard*/) override {}
  void stepFinished(const Raster& screen, Keyboard& keyboard) override;
  void waitForKey(const Raster& screen, Keyboard& keyboard) override;
  /// The number is typed in the window.
  bool readConsoleLine(std::string& /*line*/) override { return false; }

 private:
  struct Window;  // SDL's objects stay out of this header
  using Clock = std::chrono::steady_clock;

  void pumpEvents(Keyboard& keyboard);
  void setFullScreen(bool on);
  void present(const Raster& screen);
  void presentToSurface(const Raster& screen);
  void presentToTexture(const Raster& screen);
  bool createRenderer();

  std::unique_ptr<Window> window_;
  StepPacer pacer_;
  FrameConverter converter_;
  ScreenLayout layout_;
  int targetWidth_ = 0;  // the size layout_ was made for
  int targetHeight_ = 0;
  bool fullScreen_ = true;
  bool exposed_ = true;
  std::vector<std::uint32_t> texturePixels_;  // the texture path's copy of the picture

  // LIGHTTRAP_STATS=1: steps and frames per second, printed at the end.
  bool stats_ = false;
  std::uint64_t steps_ = 0;
  std::uint64_t frames_ = 0;
  Clock::time_point opened_;
  Clock::duration waited_{};
};

}  // namespace lighttrap
