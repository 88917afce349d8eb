// The named constants of the model: the optics' numbers, the key steps, the photon table's
// shape, the step cycle and the palette numbers it draws with.
#pragma once

#include <cstdint>

#include "numeric/extended.hpp"

namespace lighttrap {

// The long constants are given by their bits, so that every compiler and library holds the same
// extended values; the comment gives what each is the nearest extended value to.

/// Refractive index of the bead relative to its surroundings (glass in water): 1.58 / 1.334,
/// the extended value nearest 790/667. The 16-digit decimal lies 235 extended units away.
inline constexpr Extended relativeIndex = fromBits({0x979AACB6B151C04AULL, 0x3FFF});
/// Amplitude reflected at normal incidence, (relativeIndex - 1) / (relativeIndex + 1) in extended
/// arithmetic; its square sets the starting reflection cadence.
inline constexpr Extended reflectionAmplitude = fromBits({0xACE46A1FFA60A310ULL, 0x3FFB});
/// Factor of one widen (w) or narrow (n) of the beams' fans: 1.1.
inline constexpr Extended widenFactor = fromBits({0x8CCCCCCCCCCCCCCDULL, 0x3FFF});
/// Change of the applied force per arrow key: 0.05.
inline constexpr Extended forceStep = fromBits({0xCCCCCCCCCCCCCCCDULL, 0x3FFA});
/// Added to a typed reflection fraction so that 0 is usable: 0.0001.
inline constexpr Extended fractionOffset = fromBits({0xD1B71758E219652CULL, 0x3FF1});
/// Pixels of target displacement per unit change of a photon's direction vector.
inline constexpr Extended kickGain = 5;
/// pi; beam 2 is beam 1 turned by it.
inline constexpr Extended pi = fromBits({0xC90FDAA22168C235ULL, 0x4000});

inline constexpr std::int16_t kFirstSlot = -200;
inline constexpr std::int16_t kLastSlot = 200;
inline constexpr int kSlotCount = kLastSlot - kFirstSlot + 1;
inline constexpr int kTrailLength = 11;
/// The step counter runs 0..kLastStep, so one cycle is 801 steps.
inline constexpr std::int16_t kLastStep = 800;

/// Palette numbers the system draws with.
namespace color {
inline constexpr std::uint8_t black = 0, blue = 1, green = 2, cyan = 3, red = 4, darkGrey = 8,
                              lightBlue = 9, yellow = 14, white = 15;
}

}  // namespace lighttrap
