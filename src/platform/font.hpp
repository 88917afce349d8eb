// The text face of the screen: an 8 x 8 cell per printable ASCII character, drawn here for
// lighttrap. Each glyph sits in columns 1..5 of its cell so that neighbours keep a gap.
#pragma once

#include <array>
#include <cstdint>

namespace lighttrap {

inline constexpr int kGlyphSize = 8;
inline constexpr char kFirstGlyph = ' ';
inline constexpr char kLastGlyph = '~';

/// Rows of one glyph, top row first; bit 7 is the leftmost pixel.
using GlyphRows = std::array<std::uint8_t, kGlyphSize>;

/// The glyph of a printable character, or nullptr for any other code (nothing is drawn).
const GlyphRows* glyphFor(char c) noexcept;

}  // namespace lighttrap
