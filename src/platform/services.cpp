#include "platform/services.hpp"

#include <cstdio>

#include "platform/font.hpp"
#include "platform/number_input.hpp"

namespace lighttrap {

namespace {
// Longest line the on-screen editor takes; a number needs far fewer characters.
constexpr std::size_t kTypedLineLimit = 40;
}  // namespace

Services::Services(Platform& platform) : platform_(platform) {
  line_.reserve(256);
}

void Services::graphicsNotInitialized() {
  std::fputs("BGI Error: Graphics not initialized (use InitGraph)\n", stderr);
  throw ProgramEnd{1};
}

void Services::InitGraph(std::int16_t& driver, std::int16_t& mode, std::string_view /*path*/) {
  // Autodetection: the back end offers the one mode it has, 16 colours at its size.
  int width = 0;
  int height = 0;
  if (!platform_.openScreen(width, height)) {
    driver = -2;  // no graphics hardware detected
    return;
  }
  screen_.open(width, height, platform_.pixelStorage());
  driver = 9;  // VGA
  mode = 2;    // its high-resolution 16-colour mode
  color_ = 15;
}

std::int16_t Services::GetMaxX() const noexcept {
  return static_cast<std::int16_t>(screen_.width() - 1);
}
std::int16_t Services::GetMaxY() const noexcept {
  return static_cast<std::int16_t>(screen_.height() - 1);
}

void Services::ClearDevice() {
  requireGraphics();
  screen_.clear();
}

void Services::SetColor(std::uint8_t color) {
  requireGraphics();
  color_ = color & 0x0FU;
}

void Services::Line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2) {
  requireGraphics();
  screen_.line(x1, y1, x2, y2, color_);
}

void Services::Circle(std::int16_t x, std::int16_t y, std::uint16_t radius) {
  requireGraphics();
  screen_.circle(x, y, radius, color_);
}

void Services::OutTextXY(std::int16_t x, std::int16_t y, std::string_view text) {
  requireGraphics();
  textEndX_ = screen_.text(x, y, text, color_);
  textY_ = y;
}

std::uint8_t Services::ReadKey() {
  while (!keyboard_.keyPressed()) platform_.waitForKey(screen_, keyboard_);
  return keyboard_.take();
}

// The line is typed where the last text ended, in the drawing colour, as a terminal would echo.
void Services::readTypedLine(std::string& line) {
  line.clear();
  int x = textEndX_;
  for (;;) {
    const std::uint8_t code = ReadKey();
    if (code == keycode::enter) return;
    if (code == 0) {
      ReadKey();  // keys without a character edit nothing
    } else if (code == keycode::backspace) {
      if (!line.empty()) {
        x -= kGlyphSize;
        screen_.text(x, textY_, std::string_view(line).substr(line.size() - 1), 0);
        line.pop_back();
      }
    } else if (glyphFor(static_cast<char>(code)) != nullptr && line.size() < kTypedLineLimit) {
      line.push_back(static_cast<char>(code));
      x = screen_.text(x, textY_, std::string_view(line).substr(line.size() - 1), color_);
    }
  }
}

Extended Services::ReadReal() {
  for (;;) {
    if (!platform_.readConsoleLine(line_)) readTypedLine(line_);
    Extended value = 0;
    switch (scanNumber(line_, value)) {
      case LineScan::blank: continue;
      case LineScan::number: return value;
      case LineScan::invalid:
        std::fputs("Runtime error 106: the typed value is not a number\n", stderr);
        throw ProgramEnd{106};
    }
  }
}

}  // namespace lighttrap
