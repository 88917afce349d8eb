/*
 * Builds PC keystrokes and queues them for a reader that takes one byte at a time. The ring holds
 * whole keystrokes; an extended one is split over two reads, its scan code waiting outside the
 * ring in between.
 */
#include "platform/keyboard.hpp"

#include <cctype>

namespace lighttrap {

Keystroke functionKey(int number, Modifier modifier) {
  // F1..F10 come in four blocks of ten; F11 and F12 were added later, in pairs after 133.
  if (number >= 1 && number <= 10) {
    // Indexed in the order of Modifier: Ctrl+F3 is 94 + 3 - 1 = 96.
    static constexpr std::uint8_t kBlock[] = {59, 84, 94, 104};
    return extended(static_cast<std::uint8_t>(kBlock[static_cast<int>(modifier)] + number - 1));
  }
  // The number must be 11 or 12 here, since anything but 12 is coded as F11.
  static constexpr std::uint8_t kLate[] = {133, 135, 137, 139};
  const int late = number == 12 ? 1 : 0;
  return extended(static_cast<std::uint8_t>(kLate[static_cast<int>(modifier)] + late));
}

std::optional<Keystroke> altKey(char c) {
  // Scan codes follow the rows of the PC keyboard.
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  // Alt+D: index 2 in the second row, so 30 + 2 = 32.
  static constexpr std::uint8_t kRowStart[] = {16, 30, 44};
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int row = 0; row < 3; ++row) {
    if (const auto at = kRows[row].find(lower); at != std::string_view::npos) {
      return extended(static_cast<std::uint8_t>(kRowStart[row] + at));
    }
  }
  if (c >= '1' && c <= '9') return extended(static_cast<std::uint8_t>(120 + (c - '1')));
  if (c == '0') return extended(129);
  return std::nullopt;
}

std::optional<Keystroke> ctrlKey(char c) {
  const int lower = std::tolower(static_cast<unsigned char>(c));
  if (lower < 'a' || lower > 'z') return std::nullopt;
  return character(static_cast<std::uint8_t>(lower - 'a' + 1));
}

bool Keyboard::push(Keystroke key) noexcept {
  if (count_ == kCapacity) return false;
  ring_[static_cast<std::size_t>((first_ + count_) % kCapacity)] = key;
  ++count_;
  return true;
}

std::uint8_t Keyboard::take() noexcept {
  // A waiting scan code goes first, so keys pushed meanwhile cannot come between it and its 0.
  if (pendingScan_) {
    const std::uint8_t scanCode = *pendingScan_;
    pendingScan_.reset();
    return scanCode;
  }
  // An empty buffer also reads as 0, just like the first half of an extended key, hence the need
  // for keyPressed.
  if (count_ == 0) return 0;
  const Keystroke key = ring_[static_cast<std::size_t>(first_)];
  first_ = (first_ + 1) % kCapacity;
  --count_;
  if (key.code == 0) pendingScan_ = key.scan;
  return key.code;
}

}  // namespace lighttrap
