// What Emscripten 3.1.6's libc++ 13 lacks of C++20 and the model uses: std::bit_cast, which the
// compiler's builtin gives exactly. Force-included into the browser build only.
#pragma once

#include <version>

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 14000
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
