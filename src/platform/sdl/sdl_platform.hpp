// The window back end: the framebuffer shown full screen through SDL2, scaled by whole pixels,
// keys translated into PC keystrokes, and the steps held to a steady rate.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/services.hpp"

namespace lighttrap {

/// Steps per second the window runs at: a photon crosses the screen in about 1.3 seconds.
inline constexpr int kStepsPerSecond = 500;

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
  void pumpEvents(Keyboard& keyboard);
  void presentIfDue(const Raster& screen, bool force);

  std::unique_ptr<Window> window_;
  std::chrono::steady_clock::time_point nextStep_;
  std::chrono::steady_clock::time_point nextFrame_;
  std::chrono::nanoseconds frameInterval_;
  bool exposed_ = true;
  std::array<std::uint32_t, 256> argb_{};  // palette index to texture pixel; indices above 15 black
};

}  // namespace lighttrap
