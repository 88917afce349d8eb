// User text echoed in the tools' messages, shown so that it cannot drive the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lighttrap {

/// `text` safe to print: every byte outside printable ASCII as \xHH, the backslash and the single
/// quote as \\ and \', and past `limit` bytes cut, with "... (N bytes)" after it. In quotes
/// unless `bare`.
inline std::string printable(std::string_view text, std::size_t limit = 200, bool bare = true) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  if (!bare) out += '\'';
  for (const char c : text.substr(0, limit)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  if (!bare) out += '\'';
  if (text.size() > limit) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

/// A token of the user's, as messages quote it: 'TEXT', escaped and cut as by printable.
inline std::string quoted(std::string_view text, std::size_t limit = 80) {
  return printable(text, limit, false);
}

}  // namespace lighttrap
