// What any machine gives the model: graphics, keyboard and console number input under the names
// the simulation calls them by, over a small back-end interface (an SDL window, a web page or an
// in-memory screen). Nothing here knows the simulation's state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "numeric/extended.hpp"
#include "platform/keyboard.hpp"
#include "platform/raster.hpp"

namespace lighttrap {

/// Thrown to end the program with an exit code: 1 without graphics, 106 on a bad number, 0 when
/// the user closes the window or a scripted run runs out of input. Caught where the run began.
struct ProgramEnd {
  int exitCode;
};

/// What a back end provides. The core never sees more of it than this.
class Platform {
 public:
  virtual ~Platform() = default;
  /// Opens the display; false when there is none. On success, sets the screen size.
  virtual bool openScreen(int& width, int& height) = 0;
  /// Whether the screen keeps its pixels; only a back end that never shows them may drop them.
  virtual PixelStorage pixelStorage() const noexcept { return PixelStorage::kept; }
  /// Called before each step of the main loop.
  virtual void stepStarting(Keyboard& keyboard) = 0;
  /// Called after each step: present, pace, collect keystrokes.
  virtual void stepFinished(const Raster& screen, Keyboard& keyboard) = 0;
  /// Blocks until `keyboard` holds a keystroke, keeping the screen shown; may throw ProgramEnd.
  virtual void waitForKey(const Raster& screen, Keyboard& keyboard) = 0;
  /// Reads one console line without its line end; may throw ProgramEnd. Returns false when the
  /// console is the keyboard itself, and the line is typed and echoed on the screen.
  virtual bool readConsoleLine(std::string& line) = 0;
};

/// The graphics, keyboard and console services, named as the simulation calls them.
class Services {
 public:
  explicit Services(Platform& platform);

  // Graphics. Every drawing call before a successful InitGraph ends the program with code 1.
  void InitGraph(std::int16_t& driver, std::int16_t& mode, std::string_view driverPath);
  std::int16_t GetMaxX() const noexcept;
  std::int16_t GetMaxY() const noexcept;
  void ClearDevice();
  void SetColor(std::uint8_t color);
  std::uint8_t GetColor() const noexcept { return color_; }
  void PutPixel(std::int16_t x, std::int16_t y, std::uint8_t color) {
    requireGraphics();
    screen_.putPixel(x, y, color);
  }
  /// PutPixel for a loop of many: graphics checked once, then plain writes.
  PixelWriter pixelWriter() {
    requireGraphics();
    return screen_.writer();
  }
  void Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2);
  void Circle(std::int16_t x, std::int16_t y, std::uint16_t radius);
  void OutTextXY(std::int16_t x, std::int16_t y, std::string_view text);

  // Keyboard.
  bool KeyPressed() const noexcept { return keyboard_.keyPressed(); }
  /// The next code, waiting for a key if none is there.
  std::uint8_t ReadKey();

  /// Console input of one real number; ends the program with code 106 on anything else.
  Extended ReadReal();
  /// The console line as typed so far, while ReadReal reads it from the keyboard.
  const std::string& typedLine() const noexcept { return line_; }

  // Hooks of the main loop.
  void stepStarting() { platform_.stepStarting(keyboard_); }
  void stepFinished() { platform_.stepFinished(screen_, keyboard_); }

  const Raster& screen() const noexcept { return screen_; }
  Keyboard& keyboard() noexcept { return keyboard_; }

 private:
  /// Ends the program with code 1 when InitGraph found no screen.
  void requireGraphics() const {
    if (!screen_.isOpen()) graphicsNotInitialized();
  }
  [[noreturn]] static void graphicsNotInitialized();
  void readTypedLine(std::string& line);

  Platform& platform_;
  Raster screen_;
  Keyboard keyboard_;
  std::uint8_t color_ = 15;  // a fresh graphics mode draws in white
  int textEndX_ = 0;         // where the last text ended: typed input is echoed from there
  int textY_ = 0;
  std::string line_;  // reused for every console line
};

}  // namespace lighttrap
