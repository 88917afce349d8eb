/*
 * Decides whether a typed line holds a number. The first token between blanks is cut out and
 * measured against the grammar, and only one that fits to its last character is converted. On a
 * blank or invalid line the caller's value stays untouched.
 */
#include "platform/number_input.hpp"

namespace lighttrap {
namespace {

constexpr bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the number at the start of token, or 0 when the token does not start with one.
std::size_t numberLength(std::string_view token) {
  std::size_t i = 0;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < token.size() && isDigit(token[i])) ++i, ++digits;
  if (i < token.size() && token[i] == '.') {
    ++i;
    while (i < token.size() && isDigit(token[i])) ++i, ++digits;
  }
  // Rejects a lone sign or point, while "5." and ".5" pass.
  if (digits == 0) return 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < token.size() && (token[j] == '+' || token[j] == '-')) ++j;
    std::size_t exponentDigits = 0;
    while (j < token.size() && isDigit(token[j])) ++j, ++exponentDigits;
    // An exponent mark without digits spoils the whole token: "2e+" gives 0, not 1.
    if (exponentDigits == 0) return 0;
    i = j;
  }
  return i;
}

}  // namespace

LineScan scanNumber(std::string_view line, Extended& value) {
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  if (start == line.size()) return LineScan::blank;
  std::size_t end = start;
  while (end < line.size() && !isBlank(line[end])) ++end;
  const std::string_view token = line.substr(start, end - start);
  // "12ab" measures 2 of 4 characters and is invalid; "12 ab" is the number 12.
  if (numberLength(token) != token.size()) return LineScan::invalid;
  value = decimalToNearest(token);
  return LineScan::number;
}

}  // namespace lighttrap
