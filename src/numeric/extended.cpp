#include "numeric/extended.hpp"

#include "numeric/decimal.hpp"
#include "numeric/elementary.hpp"

namespace lighttrap {

// The model's own, not the C library's: those are not correctly rounded and differ between
// libraries, so they cannot define one model for every platform.
Extended cos(Extended x) noexcept {
  return fromBits(extendedCos(toBits(x)));
}
Extended sin(Extended x) noexcept {
  return fromBits(extendedSin(toBits(x)));
}
Extended atan(Extended x) noexcept {
  return fromBits(extendedAtan(toBits(x)));
}
SineCosine sinCos(Extended x) noexcept {
  const SinCosBits bits = extendedSinCos(toBits(x));
  return {fromBits(bits.sine), fromBits(bits.cosine)};
}

Extended decimalToNearest(std::string_view token) noexcept {
  return fromBits(decimalToExtended(token));
}

}  // namespace lighttrap
