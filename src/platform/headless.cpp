#include "platform/headless.hpp"

#include <utility>

namespace lighttrap {

HeadlessPlatform::HeadlessPlatform(int width, int height, std::vector<ScriptedKey> keys,
                                   std::string console, PixelStorage pixels)
    : width_(width),
      height_(height),
      keys_(std::move(keys)),
      console_(std::move(console)),
      pixels_(pixels) {}

bool HeadlessPlatform::openScreen(int& width, int& height) {
  width = width_;
  height = height_;
  return true;
}

void HeadlessPlatform::stepStarting(Keyboard& keyboard) {
  while (nextKey_ < keys_.size() && keys_[nextKey_].step <= stepsStarted_) {
    keyboard.push(keys_[nextKey_].key);  // a full buffer drops it, as a PC's would
    ++nextKey_;
  }
  ++stepsStarted_;
}

// A waiting program would wait for ever on a script; it takes the next key at once instead,
// and a script with nothing left ends the run.
void HeadlessPlatform::waitForKey(const Raster& /*screen*/, Keyboard& keyboard) {
  if (nextKey_ == keys_.size()) throw ProgramEnd{0};
  keyboard.push(keys_[nextKey_].key);
  ++nextKey_;
}

bool HeadlessPlatform::readConsoleLine(std::string& line) {
  if (consoleAt_ >= console_.size()) throw ProgramEnd{0};
  std::size_t end = console_.find('\n', consoleAt_);
  if (end == std::string::npos) end = console_.size();
  line.assign(console_, consoleAt_, end - consoleAt_);
  consoleAt_ = end + 1;
  return true;
}

}  // namespace lighttrap
