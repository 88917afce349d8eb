// Console input of one real number: the grammar a typed line must follow, and its conversion.
#pragma once

#include <string_view>

#include "numeric/extended.hpp"

namespace lighttrap {

/// What one console line holds for a reader waiting for a number.
enum class LineScan {
  blank,    ///< only blanks: the reader waits for the next line
  number,   ///< a number, converted; the rest of the line is discarded
  invalid,  ///< anything else: the program ends with runtime error 106
};

/// Scans a line (without its line end) for a number: blanks skipped, then an optional sign,
/// digits with an optional decimal point (at least one digit), an optional exponent (E or e and
/// a whole number with an optional sign), ended by a blank or the end of the line. On `number`,
/// `value` is the extended value nearest the text.
LineScan scanNumber(std::string_view line, Extended& value);

/// Blanks between and before numbers.
constexpr bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace lighttrap
