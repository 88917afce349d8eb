// The picture shown smaller than its pixels, on a screen too small for it: each block of shrink x
// shrink pixels becomes one, of the block's most telling colour, so that one-pixel lines (the
// axes, the bead's outline, the force arrow, a photon's trail) survive where every other row
// and column would vanish. The window program and the page shrink alike through this.
#pragma once

#include <array>
#include <cstdint>

namespace lighttrap {

/// The rank of each palette entry when a block is shrunk to one pixel, higher first: the arrow,
/// the axes and the bead, which the scene draws over the photons, then the legends' text, the
/// reflected, beam-1 and beam-2 photons, and any other colour; black last.
inline constexpr std::array<std::uint8_t, 16> kShrinkRank = {
    // 0 black, 1 blue (axes), 2 green (beam 2), 3 cyan (bead), 4 red (arrow), 5..8, 9 light
    // blue (legends), 10..13, 14 yellow (beam 1), 15 white (reflected)
    0, 14, 9, 13, 15, 2, 3, 4, 5, 12, 6, 7, 8, 1, 10, 11};

/// The colour of the block at (blockX, blockY) of a width x height picture of palette indices
/// (row-major): its colour of the highest rank; blocks at the right and bottom edges take the
/// pixels they have.
std::uint8_t blockColour(const std::uint8_t* picture, int width, int height, int blockX, int blockY,
                         int shrink) noexcept;

}  // namespace lighttrap
