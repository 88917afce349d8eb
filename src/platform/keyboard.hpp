// The PC-style keyboard buffer the main loop polls: keystrokes wait here until read, and a key
// without a character reads as code 0 followed by its scan code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lighttrap {

/// One keystroke as a PC keyboard delivers it: a character code, or code 0 and a scan code.
struct Keystroke {
  std::uint8_t code = 0;
  std::uint8_t scan = 0;
  bool operator==(const Keystroke&) const = default;
};

/// PC scan codes of the keys without a character that the system and its tools name.
namespace scan {
inline constexpr std::uint8_t home = 71, up = 72, pageUp = 73, left = 75, right = 77, end = 79,
                              down = 80, pageDown = 81, insert = 82, del = 83;
}

/// Character codes of the control keys.
namespace keycode {
inline constexpr std::uint8_t backspace = 8, tab = 9, enter = 13, escape = 27;
}

inline constexpr Keystroke character(std::uint8_t code) {
  return Keystroke{code, 0};
}
inline constexpr Keystroke extended(std::uint8_t scanCode) {
  return Keystroke{0, scanCode};
}

enum class Modifier { none, shift, ctrl, alt };

/// F1..F12 with a modifier, as the PC numbers them.
Keystroke functionKey(int number, Modifier modifier);
/// Alt with a letter or digit; nullopt for any other character.
std::optional<Keystroke> altKey(char c);
/// Ctrl with a letter: the control character 1..26; nullopt for any other character.
std::optional<Keystroke> ctrlKey(char c);

/// A buffer of up to 16 keystrokes, as on a PC; keystrokes beyond that are dropped.
class Keyboard {
 public:
  static constexpr int kCapacity = 16;

  /// Adds a keystroke; false when the buffer was full and it was dropped.
  bool push(Keystroke key) noexcept;
  /// True when a character or a pending scan code can be read.
  bool keyPressed() const noexcept { return pendingScan_.has_value() || count_ > 0; }
  /// The next code; the caller makes sure `keyPressed` is true.
  std::uint8_t take() noexcept;

 private:
  std::array<Keystroke, kCapacity> ring_{};
  int first_ = 0;
  int count_ = 0;
  std::optional<std::uint8_t> pendingScan_;
};

}  // namespace lighttrap
