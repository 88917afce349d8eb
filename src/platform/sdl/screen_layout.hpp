// Where the picture sits in a window of any size: whole, centred, black around, and sharp.
#pragma once

namespace lighttrap {

/// The smallest window the picture is laid out in: half its size.
inline constexpr int kMinWindowWidth = 320;
inline constexpr int kMinWindowHeight = 240;

/// The picture's place in the window. Each picture pixel covers scale x scale window pixels; in
/// a window smaller than the picture, scale is 1 and each block of shrink x shrink picture
/// pixels is shown as one (platform/shrink.hpp).
struct ScreenLayout {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int scale = 1;
  int shrink = 1;
  bool operator==(const ScreenLayout&) const = default;
};

/// The largest whole scale at which the picture fits the window, centred; below the picture's
/// size the smallest whole shrink that fits.
ScreenLayout layOut(int windowWidth, int windowHeight, int pictureWidth, int pictureHeight);

/// A window's place on a display, in the display's coordinates.
struct WindowPlace {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowPlace&) const = default;
};

/// Where the window goes when it leaves full screen on a display whose usable area is `display`:
/// the picture's size where that fits, else the usable area's, never beyond it; centred.
WindowPlace windowedPlace(const WindowPlace& display, int pictureWidth, int pictureHeight);

}  // namespace lighttrap
