/*
 * Turns option text into numbers and lists, checks a filled Options for bad values and conflicts,
 * and writes one back as a list of arguments. The parsers return false and set an error text; the
 * validators return the first problem found, or nullopt. validateOptions handles merging first and
 * returns, then checks planning, then takes either the recorded-trace or the model branch, and
 * ends with the lag and frequency checks, which rely on the steps and sample rate checked before
 * them. canonicalArguments expects options that have passed those checks. Messages and arguments
 * share readableNumber, so a value looks the same in both.
 */
#include "calibration/options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <type_traits>

#include "common/printable.hpp"

namespace lighttrap::calibration {

namespace {

// Strips spaces and tabs at both ends, but no newline or carriage return. Text of nothing but
// blanks gives an empty string, which the list parsers take as an item to skip.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t") - first + 1));
}

/// An echoed token, shortened and with its control bytes shown as escapes, so that a bad value
/// cannot flood or drive the terminal.
std::string shown(std::string_view text) {
  return lighttrap::quoted(text, 40);
}

std::string range(double low, double high) {
  return readableNumber(low) + " to " + readableNumber(high);
}

/// "NAME: VALUE is not in the range LOW to HIGH" when value is outside (or not a number).
std::optional<std::string> outside(const char* name, double value, double low, double high) {
  // Both bounds are accepted. NaN fails both comparisons and so falls through to the message.
  if (value >= low && value <= high) return std::nullopt;
  return std::string(name) + ": " + readableNumber(value) + " is not in the range " +
         range(low, high);
}

// Whole numbers get their own overload because a double cannot hold every integer above 2^53.
// Callers widen smaller counts with std::uint64_t{...}, which makes this overload the exact match
// instead of leaving the call ambiguous.
std::optional<std::string> outside(const char* name, std::uint64_t value, std::uint64_t low,
                                   std::uint64_t high) {
  if (value >= low && value <= high) return std::nullopt;
  return std::string(name) + ": " + std::to_string(value) + " is not in the range " +
         std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

// Gives the shortest text that reads back to the same double: 0.1 stays "0.1", while
// 0.30000000000000004 keeps its 17 digits. NaN and the infinities are spelled out first, so that a
// NaN's sign cannot show up in the text.
std::string readableNumber(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buffer[32];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  // The longest shortest form, such as -1.7976931348623157e+308, has 24 characters and fits the
  // buffer; the 17-digit text is the fallback should the conversion report an error.
  return ec == std::errc() ? std::string(buffer, ptr) : exactText(v);
}

// Appends rather than returns, so a caller writing many numbers can keep using one string's
// storage.
void appendExactText(std::string& out, double v) {
  // The text of "%.17g", without the format string's parsing: a spectrum writes millions.
  char buffer[40];
  // A length of 0 means that this route gave no text for the value, and the standard conversion
  // below takes over.
  if (const std::size_t length = seventeenDigitText(v, buffer); length > 0) {
    out.append(buffer, length);
    return;
  }
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 17);
  // On an error the end becomes the start of the buffer, so nothing is appended instead of unset
  // bytes.
  out.append(buffer, ec == std::errc() ? end : buffer);
}

std::string exactText(double v) {
  std::string s;
  appendExactText(s, v);
  return s;
}

// Levels run symmetrically through zero, 2·kDefaultForceSteps + 1 of them. Multiplying i by the
// step, instead of adding the step up, makes the middle level exactly zero and gives each positive
// level an exact negative twin.
std::vector<double> defaultForces(char axis) {
  std::vector<double> f;
  const double step = axis == 'y' ? kDefaultForceStepY : kDefaultForceStepX;
  for (int i = -kDefaultForceSteps; i <= kDefaultForceSteps; ++i) f.push_back(i * step);
  return f;
}

// Accepts the text only if the whole of it is one finite number. When this returns false, value
// may still have changed: "1.5x" stores 1.5 before the leftover x is noticed, so callers must not
// use it.
bool parseReal(std::string_view text, double& value, std::string& error) {
  const auto* end = text.data() + text.size();
  // from_chars takes no leading '+', which people write; but a number has one sign.
  const auto* begin = !text.empty() && text[0] == '+' ? text.data() + 1 : text.data();
  // With the plus skipped, "+-5" would otherwise read as −5.
  const bool twoSigns = begin != text.data() && begin != end && *begin == '-';
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  // from_chars reads "inf" and "nan" without an error, hence the test for a finite value. Overflow
  // is left out here so that 1e999 gets the more exact message below, whereas 1e999x fails on its
  // leftover character.
  if (text.empty() || twoSigns || ec == std::errc::invalid_argument || ptr != end ||
      (ec == std::errc() && !std::isfinite(value))) {
    error = shown(text) + " is not a number";
    return false;
  }
  if (ec == std::errc::result_out_of_range) {
    error = shown(text) + " is beyond the range of a double";
    return false;
  }
  return true;
}

namespace {

/// Digits only (and a leading '-' where `Whole` is signed), so that "1.5", "1e3" and "-1" for a
/// count are refused rather than read in part or wrapped.
template <typename Whole>
bool parseWholeIn(std::string_view text, Whole low, Whole high, Whole& value, std::string& error) {
  const auto* end = text.data() + text.size();
  // For an unsigned type the minus is not skipped, so the digit test refuses it.
  const std::size_t first = std::is_signed_v<Whole> && !text.empty() && text[0] == '-' ? 1 : 0;
  // A lone "-" fails on the size: there must be a character after the sign.
  const bool digits =
      text.size() > first && text.find_first_not_of("0123456789", first) == std::string_view::npos;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // Overflow passes this test on purpose. Twenty nines are a whole number too large for 64 bits,
  // and the range message below describes that better than "not a whole number" would.
  if (!digits || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    error = shown(text) + " is not a whole number from " + std::to_string(low) + " to " +
            std::to_string(high);
    return false;
  }
  // The error code is tested before the value, because from_chars leaves value as it was when the
  // number overflows, and that old value could lie within the bounds.
  if (ec == std::errc::result_out_of_range || value < low || value > high) {
    error =
        shown(text) + " is not in the range " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  return true;
}

}  // namespace

bool parseWhole(std::string_view text, std::uint64_t low, std::uint64_t high, std::uint64_t& value,
                std::string& error) {
  return parseWholeIn(text, low, high, value, error);
}

bool parseSignedWhole(std::string_view text, std::int64_t low, std::int64_t high,
                      std::int64_t& value, std::string& error) {
  return parseWholeIn(text, low, high, value, error);
}

// Splits at the first colon. In "1:2:3" the second half is then "2:3", which does not parse as a
// number, so extra colons are refused. The pair may be partly written when this returns false.
bool parseInterval(std::string_view text, std::pair<double, double>& range, std::string& error) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    error = shown(text) + " is not a range A:B";
    return false;
  }
  // parseReal's message would quote half of the range; it is dropped in favour of one that quotes
  // the whole text.
  std::string ignored;
  if (!parseReal(trim(text.substr(0, colon)), range.first, ignored) ||
      !parseReal(trim(text.substr(colon + 1)), range.second, ignored)) {
    error = shown(text) + " is not a range A:B of two numbers";
    return false;
  }
  // Equal ends are refused too: "5:5" has no width.
  if (!(range.first < range.second)) {
    error = "the range " + shown(text) + " is empty or runs backwards";
    return false;
  }
  return true;
}

// Earlier contents of ranges are dropped. On failure the ranges read before the bad item remain,
// so the result counts only when this returns true.
bool parseIntervalList(const std::string& text, std::vector<std::pair<double, double>>& ranges,
                       std::string& error) {
  ranges.clear();
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    item = trim(item);
    // Blank items are skipped, so "1:2,,3:4," gives two ranges; a list made of nothing else is
    // refused after the loop.
    if (item.empty()) continue;
    std::pair<double, double> r;
    if (!parseInterval(item, r, error)) return false;
    // The check comes before the append, so kMaxLevels ranges are accepted and the next one is
    // refused.
    if (ranges.size() == kMaxLevels) {
      error = "more than " + std::to_string(kMaxLevels) + " ranges";
      return false;
    }
    ranges.push_back(r);
  }
  if (ranges.empty()) {
    error = "the list " + shown(text) + " has no ranges";
    return false;
  }
  return true;
}

// An item is a number or FROM:STEP:TO, and both kinds mix in one list: "0,1:0.5:2" gives 0, 1,
// 1.5, 2. The values keep the order they were written in, and duplicates stay. As in
// parseIntervalList, the output is cleared first and may be part-filled on failure.
bool parseValueList(const std::string& text, std::vector<double>& values, std::string& error,
                    std::size_t maxValues) {
  values.clear();
  // Returns false so that a caller can set the error and leave in one statement.
  const auto tooMany = [&] {
    error = "the list " + shown(text) + " has more than " + std::to_string(maxValues) + " values";
    return false;
  };
  std::stringstream items(text);
  std::string item;
  while (std::getline(items, item, ',')) {
    item = trim(item);
    if (item.empty()) continue;
    const auto colon = item.find(':');
    if (colon == std::string::npos) {
      double v = 0;
      if (!parseReal(item, v, error)) return false;
      if (values.size() >= maxValues) return tooMany();
      values.push_back(v);
      continue;
    }
    // "1:2" has no second colon and is refused; a third colon ends up in the TO part, where
    // parseReal rejects it.
    const auto second = item.find(':', colon + 1);
    double from = 0, step = 0, to = 0;
    std::string ignored;
    // The missing colon is tested first, because the lengths and positions further on are computed
    // from second and mean nothing when it is npos.
    if (second == std::string::npos || !parseReal(trim(item.substr(0, colon)), from, ignored) ||
        !parseReal(trim(item.substr(colon + 1, second - colon - 1)), step, ignored) ||
        !parseReal(trim(item.substr(second + 1)), to, ignored)) {
      error = shown(item) + " is not a range FROM:STEP:TO";
      return false;
    }
    if (!(step > 0)) {
      error = "the range " + shown(item) + " needs a positive step";
      return false;
    }
    // FROM equal to TO is allowed and gives a single value, since the span is then 0.
    if (to < from) {
      error = "the range " + shown(item) + " runs backwards";
      return false;
    }
    // The count is bounded before it becomes an integer: a tiny step over a wide span gives
    // more steps than any integer holds.
    const double span = (to - from) / step;
    // The comparison is strict because n steps make n + 1 values. Written as a negation, it also
    // refuses an infinite span, which TO − FROM can give for huge ends.
    if (!(span < static_cast<double>(maxValues))) return tooMany();
    // Decides whether TO is part of the range in spite of rounding. For 0:0.1:0.3 the division
    // gives 2.9999999999999996; rounding down would lose the last value, but the nearest whole
    // number 3 is within the tolerance, so there are 3 steps. For 0:0.4:1 the span is 2.5, which
    // is near no whole number: it is rounded down to 2 and the values stop at 0.8.
    const double nearest = std::round(span);
    const bool landsOnTo = std::abs(span - nearest) <= 1e-9 * std::max(1.0, span);
    const auto steps = static_cast<std::size_t>(landsOnTo ? nearest : std::floor(span));
    // This counts what earlier items added as well: with 3 values present, 0:1:4 brings 5 more and
    // needs room for 8.
    if (values.size() + steps + 1 > maxValues) return tooMany();
    for (std::size_t i = 0; i <= steps; ++i) {
      // from + i·step rounds away from TO (0:0.1:0.3 would end at 0.30000000000000004), so
      // a range that lands on TO ends on it; and an exact zero stays zero instead of a rounding
      // residue.
      double v = landsOnTo && i == steps ? to : from + static_cast<double>(i) * step;
      // In -0.3:0.1:0.3 the fourth value comes out near 5.6e-17 rather than 0. The threshold
      // scales with the step, so a range of tiny values is not flattened to zero.
      if (std::abs(v) < 1e-12 * step) v = 0;
      values.push_back(v);
    }
  }
  if (values.empty()) {
    error = "the list " + shown(text) + " has no values";
    return false;
  }
  return true;
}

namespace {

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would be negative
// there and count as control characters.
bool hasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(),
                     [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
}

// Accepts values above 0 up to and including high. The negated comparisons make NaN fail at the
// first test.
std::optional<std::string> positive(const char* name, double value, double high) {
  if (!(value > 0)) return std::string(name) + ": " + readableNumber(value) + " is not positive";
  if (!(value <= high)) {
    return std::string(name) + ": " + readableNumber(value) + " is beyond " + readableNumber(high);
  }
  return std::nullopt;
}

/// The setup's and the force levels' values.
std::optional<std::string> validateModel(const Options& o) {
  const Setup& s = o.setup;
  if (s.axis != 'x' && s.axis != 'y') return "--axis: the axis is x or y";
  if (s.beamWidth) {
    if (auto m = positive("--beam-width", *s.beamWidth, kMaxBeamWidth)) return m;
    // A width given directly replaces the state's width, so presses would have no effect beside
    // it.
    if (s.widthPresses != 0 || o.planWidthPresses.size() > 1) {
      return "--beam-width and --width-presses do not go together: each sets the width";
    }
  }
  if (s.beamHeight < -kMaxBeamHeight || s.beamHeight > kMaxBeamHeight) {
    return "--beam-height: " + std::to_string(s.beamHeight) + " is not in the range " +
           std::to_string(-kMaxBeamHeight) + " to " + std::to_string(kMaxBeamHeight);
  }
  std::set<int> widths;
  for (int p : o.planWidthPresses) {
    if (p < -kMaxWidthPresses || p > kMaxWidthPresses) {
      return "--width-presses: " + std::to_string(p) + " is not in the range " +
             std::to_string(-kMaxWidthPresses) + " to " + std::to_string(kMaxWidthPresses);
    }
    // insert reports false for a value already in the set, so presses of 1,2,1 are refused at the
    // third entry.
    if (!widths.insert(p).second) {
      return "--width-presses: " + std::to_string(p) +
             " is listed twice, and its jobs would write one output";
    }
  }
  // The setup's own press count is a separate field from the plan's list and needs its own check.
  if (s.widthPresses < -kMaxWidthPresses || s.widthPresses > kMaxWidthPresses) {
    return "--width-presses: " + std::to_string(s.widthPresses) + " is not in the range " +
           std::to_string(-kMaxWidthPresses) + " to " + std::to_string(kMaxWidthPresses);
  }
  if (o.forces.empty()) return "--forces: no force levels";
  if (o.forces.size() > kMaxLevels) {
    return "--forces: " + std::to_string(o.forces.size()) + " levels, more than " +
           std::to_string(kMaxLevels);
  }
  for (double f : o.forces) {
    if (auto m = outside("--forces", f, -kMaxForce, kMaxForce)) return m;
  }
  if (auto m = outside("--settle", o.settle, 0, kMaxSteps)) return m;
  // With a precision the pilot's length is checked and --steps is not looked at; without one it is
  // the other way round.
  if (o.precision) {
    if (auto m = outside("--precision", *o.precision, kMinPrecision, kMaxPrecision)) return m;
    if (auto m = outside("--pilot-steps", o.pilotSteps, kMinSteps, kMaxPilotSteps)) return m;
  } else if (auto m = outside("--steps", o.steps, kMinSteps, kMaxSteps)) {
    return m;
  }
  if (auto m = outside("--ramp-rate", o.rampRate, kMinRampRate, kMaxRampRate)) return m;
  if (auto m = outside("--ramp-limit", o.rampLimit, kMinRampLimit, kMaxForce)) return m;
  if (o.fitMaxForce) {
    if (auto m = positive("--fit-max-force", *o.fitMaxForce, kMaxForce)) return m;
  }
  if (auto m = outside("--escape-ramps", std::uint64_t{o.escapeRamps}, 1, kMaxEscapeRamps)) {
    return m;
  }
  return std::nullopt;
}

/// A lag or a τ of the fluctuation methods: within the trace when its length is known.
std::optional<std::string> validateLag(const char* name, std::optional<std::uint64_t> lag,
                                       const Options& o) {
  if (!lag) return std::nullopt;
  if (auto m = outside(name, *lag, 1, kMaxSteps)) return m;
  // A trace of n samples has no two samples n apart, so with 1000 steps a lag of 999 passes and
  // 1000 does not. With a recorded trace or a precision the length is not known at this point, and
  // just the general bounds apply.
  if (o.input.empty() && !o.precision && *lag >= o.steps) {
    return std::string(name) + ": " + std::to_string(*lag) + " is not below --steps " +
           std::to_string(o.steps);
  }
  return std::nullopt;
}

/// The spectrum's fit range and excluded ranges, within 0 to the Nyquist frequency.
std::optional<std::string> validateFrequencies(const Options& o) {
  // Model runs get here with a sample rate of 1, since validateOptions refuses another one without
  // --input; their frequencies are thus per step, from 0 to 0.5.
  const double nyquist = o.sampleRate / 2;
  const auto within = [&](const char* name, double f) -> std::optional<std::string> {
    if (f >= 0 && f <= nyquist) return std::nullopt;
    return std::string(name) + ": " + readableNumber(f) + " is not in the range 0 to " +
           readableNumber(nyquist) + " (half the sample rate)";
  };
  // After this test one end being set implies the other, which the checks below rely on when they
  // read both.
  if (o.fitMinFrequency.has_value() != o.fitMaxFrequency.has_value()) {
    return "--fit-range: the fit range needs both its ends";
  }
  if (o.fitMinFrequency) {
    if (auto m = within("--fit-range", *o.fitMinFrequency)) return m;
    if (auto m = within("--fit-range", *o.fitMaxFrequency)) return m;
  }
  if (o.fitMinFrequency && !(*o.fitMinFrequency < *o.fitMaxFrequency)) {
    return "--fit-range: " + range(*o.fitMinFrequency, *o.fitMaxFrequency) +
           " is empty or runs backwards";
  }
  if (o.excludeFrequencies.size() > kMaxLevels) {
    return "--exclude: more than " + std::to_string(kMaxLevels) + " ranges";
  }
  // Ranges are checked one by one; they may overlap or come in any order.
  for (const auto& [a, b] : o.excludeFrequencies) {
    if (auto m = within("--exclude", a)) return m;
    if (auto m = within("--exclude", b)) return m;
    if (!(a < b)) return "--exclude: " + range(a, b) + " is empty or runs backwards";
  }
  return std::nullopt;
}

/// The detector's model and the physical calibration of a recorded trace.
std::optional<std::string> validatePhysical(const Options& o) {
  // As the spectrum's models are named in the reports.
  constexpr std::array models{"auto",
                              "lorentzian",
                              "floor",
                              "photodiode",
                              "exposure",
                              "hydrodynamic",
                              "photodiode+floor",
                              "hydrodynamic+photodiode",
                              "exposure+floor"};
  // The model is a std::string, so this compares the characters and not the pointers.
  const auto named = [&](const char* name) { return o.spectrumModel == name; };
  if (std::none_of(models.begin(), models.end(), named)) {
    // The message spells the names out a second time: a model added to the array has to be added
    // here as well.
    return "--spectrum-model: '" + printable(o.spectrumModel) +
           "' is none of auto, lorentzian, floor, photodiode, exposure, hydrodynamic, "
           "photodiode+floor, hydrodynamic+photodiode, exposure+floor";
  }
  if ((named("hydrodynamic") || named("hydrodynamic+photodiode")) && !o.beadDiameter) {
    return "--spectrum-model " + o.spectrumModel + " needs --bead-diameter";
  }
  if (o.exposure) {
    if (auto m = positive("--exposure", *o.exposure, 1e6)) return m;
    // The small relative margin lets an exposure as long as the frame pass even if 1/rate rounds
    // just below it. At 100 samples per second the longest exposure is 0.01 s. The division needs
    // a positive rate, which validateOptions checks before it calls this function.
    if (*o.exposure > 1 / o.sampleRate * (1 + 1e-12)) {
      return "--exposure: " + readableNumber(*o.exposure) +
             " s is longer than a frame (1/sample rate = " + readableNumber(1 / o.sampleRate) +
             " s)";
    }
  }
  if (o.exposure && o.exposureFrame) return "--exposure: a time or frame, not both";
  // The automatic choice is allowed with an exposure; a model fixed by name must be one of the two
  // with an exposure in it.
  if ((o.exposure || o.exposureFrame) && !named("auto") && !named("exposure") &&
      !named("exposure+floor")) {
    return "--exposure goes with --spectrum-model exposure or exposure+floor (or auto)";
  }
  if (o.beadDiameter) {
    if (auto m = outside("--bead-diameter", *o.beadDiameter, 1e-3, 1e3)) return m;
  }
  if (auto m = outside("--temperature", o.temperature, -20.0, 150.0)) return m;
  if (o.viscosity) {
    if (auto m = outside("--viscosity", *o.viscosity, 1e-6, 1e3)) return m;
  }
  if (o.distanceToSurface) {
    // The diameter has to be present before the radius test below may read it.
    if (!o.beadDiameter) return "--distance-to-surface needs --bead-diameter";
    if (auto m = positive("--distance-to-surface", *o.distanceToSurface, 1e6)) return m;
    // The distance is measured to the bead's centre: with a diameter of 1, a distance of 0.5 would
    // have the bead touch the surface and is refused, while 0.6 passes.
    if (!(*o.distanceToSurface > *o.beadDiameter / 2)) {
      return "--distance-to-surface: " + readableNumber(*o.distanceToSurface) +
             " um from the surface to the bead's centre is within its radius";
    }
  }
  if (o.inputUnit) {
    constexpr std::array units{"nm", "um", "V", "px"};
    // Units match by exact spelling, so "NM" is refused.
    if (std::find(units.begin(), units.end(), *o.inputUnit) == units.end()) {
      return "--input-unit: '" + printable(*o.inputUnit) + "' is none of nm, um, V, px";
    }
  }
  return std::nullopt;
}

/// A sinusoidal drive: known (frequency and amplitude) or recorded (a column), below the
/// Nyquist frequency.
std::optional<std::string> validateDrive(const Options& o,
                                         const std::vector<std::string>& columns) {
  // The drive is given either as a column or as a frequency with an amplitude. The columns passed
  // in are the names split from --column, and the list is empty when that option is absent.
  if (o.driveColumn) {
    if (o.driveColumn->empty() || hasControl(*o.driveColumn)) {
      return "--drive-column: a column name, without control characters";
    }
    if (o.driveFrequency || o.driveAmplitude) {
      return "--drive-column records the drive: it takes no --drive-frequency or "
             "--drive-amplitude";
    }
    if (std::find(columns.begin(), columns.end(), *o.driveColumn) != columns.end()) {
      return "--drive-column: " + printable(*o.driveColumn) + " is also a position --column";
    }
  }
  // One without the other is refused here, so the block below can read the amplitude once it has
  // seen a frequency.
  if (o.driveFrequency.has_value() != o.driveAmplitude.has_value()) {
    return "--drive-frequency and --drive-amplitude go together";
  }
  if (o.driveFrequency) {
    if (auto m = positive("--drive-frequency", *o.driveFrequency, kMaxSampleRate)) return m;
    // Strictly below half the rate, unlike the fit range, which may reach it.
    if (!(*o.driveFrequency < o.sampleRate / 2)) {
      return "--drive-frequency: " + readableNumber(*o.driveFrequency) +
             " is not below half the sample rate (" + readableNumber(o.sampleRate / 2) + ")";
    }
    if (auto m = positive("--drive-amplitude", *o.driveAmplitude, 1e9)) return m;
  }
  if (o.drivenTrap && !o.driveFrequency && !o.driveColumn) {
    return "--driven needs --drive-frequency or --drive-column";
  }
  return std::nullopt;
}

}  // namespace

// Names are taken exactly as written, since blanks can belong to a column's name: "x, y" gives "x"
// and " y". Unlike in the value lists, an empty item is an error, so "x," and an empty text both
// fail.
bool splitColumns(const std::string& text, std::vector<std::string>& names, std::string& error) {
  names.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(',', start);
    // With no further comma, npos as the length takes the rest of the text.
    std::string name = text.substr(start, end == std::string::npos ? end : end - start);
    if (name.empty()) {
      error = "an empty column name in '" + printable(text) + "'";
      return false;
    }
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      error = "the column '" + printable(name) + "' is named twice";
      return false;
    }
    names.push_back(std::move(name));
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Expects the options complete, with the default forces already filled in for a model run: an
// empty force list is refused there, and a non-empty one is refused with --input.
std::optional<std::string> validateOptions(const Options& o) {
  const bool recorded = !o.input.empty();
  if (hasControl(o.out)) return "--out: a path with a newline or another control character";
  if (hasControl(o.input)) return "--input: a path with a newline or another control character";
  // Merging ends the checks here, so values that concern a run are not looked at.
  if (!o.merge.empty()) {
    if (o.out.empty()) return "--merge needs --out";
    if (o.plan) return "--merge and --plan do not go together";
    if (recorded) return "--merge and --input do not go together";
    return std::nullopt;
  }
  if (o.out.empty()) {
    return o.plan ? "--plan needs --out: the base directory of the jobs' outputs"
                  : "--out is required";
  }
  if (o.plan) {
    if (recorded) return "--plan sweeps the model's runs: it does not take --input";
    // A plan without a width list still has one width, the setup's own.
    const std::uint64_t widths = std::max<std::size_t>(1, o.planWidthPresses.size());
    // The repeats are bounded on their own before the product is. Three widths with four repeats
    // count as 12 jobs.
    if (o.repeats < 1 || o.repeats > kMaxPlanJobs || widths * o.repeats > kMaxPlanJobs) {
      return "--plan: " + std::to_string(widths) + " widths x " + std::to_string(o.repeats) +
             " repeats is more than " + std::to_string(kMaxPlanJobs) + " jobs";
    }
    // Seeds are consecutive, so seed 10 with 5 repeats ends at 14. The check above has ensured at
    // least one repeat, which keeps the −1 from wrapping.
    if (o.seed + std::uint64_t{o.repeats} - 1 > kMaxSeed) {
      return "--repeats: seeds from " + std::to_string(o.seed) + " on would pass " +
             std::to_string(kMaxSeed);
    }
  } else {
    // A list with a single width passes without --plan.
    if (o.planWidthPresses.size() > 1) return "a list of --width-presses needs --plan";
    if (o.repeats != 1) return "--repeats needs --plan";
  }
  if (auto m = outside("--jobs", std::uint64_t{o.jobs}, 1, kMaxJobs)) return m;
  if (auto m = outside("--block", std::uint64_t{o.binsPerBlock}, 1, kMaxBlock)) return m;
  if (recorded) {
    if (!o.forces.empty()) return "--input calibrates a recorded trace: it takes no --forces";
    if (o.saveTraces) return "--save-traces writes the model's traces: with --input it is the file";
    if (o.column && (o.column->empty() || hasControl(*o.column))) {
      return "--column: a column name, without control characters";
    }
    std::vector<std::string> columns;
    std::string error;
    // The names are needed just for the drive check below; without --column the list stays empty.
    if (o.column && !splitColumns(*o.column, columns, error)) return "--column: " + error;
    if (o.dataset && (o.dataset->empty() || hasControl(*o.dataset))) {
      return "--dataset: a dataset's path, without control characters";
    }
    if (auto m = validateDrive(o, columns)) return m;
    // Has to come before validatePhysical and validateFrequencies, which divide by the rate or
    // take half of it as their limit.
    if (auto m = positive("--sample-rate", o.sampleRate, kMaxSampleRate)) return m;
    if (o.sampleRate < kMinSampleRate) {
      return "--sample-rate: " + readableNumber(o.sampleRate) + " is below " +
             readableNumber(kMinSampleRate) +
             ", one sample in 30 years: no instrument samples slower, and near the smallest "
             "doubles the time step 1/rate is no number";
    }
    if (o.scale) {
      if (auto m = positive("--scale", *o.scale, kMaxScale)) return m;
    }
    if (auto m = validatePhysical(o)) return m;
  } else {
    // Options that describe a recording are refused for a model run. For those without an unset
    // state, the values "auto", 25 and 1 count as not given, so writing --temperature 25
    // explicitly passes.
    if (o.spectrumModel != "auto") return "--spectrum-model needs --input";
    if (o.exposure || o.exposureFrame) return "--exposure needs --input";
    if (o.driveFrequency || o.driveAmplitude) return "--drive-frequency needs --input";
    if (o.dataset) return "--dataset needs --input";
    if (o.beadDiameter || o.viscosity || o.distanceToSurface || o.inputUnit || o.temperature != 25)
      return "--bead-diameter, --temperature, --viscosity, --distance-to-surface and "
             "--input-unit need --input";
    if (o.column) return "--column needs --input";
    if (o.driveColumn || o.drivenTrap) return "--drive-column and --driven need --input";
    if (o.scale) return "--scale needs --input";
    if (o.sampleRate != 1) return "--sample-rate needs --input";
    if (auto m = validateModel(o)) return m;
  }
  // The lags come after both branches because they are compared with --steps, which validateModel
  // has bounded by then.
  if (auto m = validateLag("--drift-lag", o.driftLag, o)) return m;
  if (auto m = validateLag("--allan-min-tau", o.allanMinTau, o)) return m;
  return validateFrequencies(o);
}

// Names and values are separate elements in a fixed order, so equal options give equal lists. The
// output path, --jobs, --save-traces and the plan's own options are left out. The options must
// have passed validateOptions, because some optional values are read on the strength of its
// pairing rules.
std::vector<std::string> canonicalArguments(const Options& o) {
  // Each number in its shortest form that reads back to the same double: -0.025 as written,
  // not -0.025000000000000001.
  std::vector<std::string> a;
  if (!o.input.empty()) {
    a.insert(a.end(), {"--input", o.input});
    if (o.dataset) a.insert(a.end(), {"--dataset", *o.dataset});
    if (o.column) a.insert(a.end(), {"--column", *o.column});
    if (o.driveColumn) a.insert(a.end(), {"--drive-column", *o.driveColumn});
    if (o.drivenTrap) a.insert(a.end(), {"--driven", "trap"});
    a.insert(a.end(), {"--sample-rate", readableNumber(o.sampleRate)});
    if (o.scale) a.insert(a.end(), {"--scale", readableNumber(*o.scale)});
    if (o.spectrumModel != "auto") a.insert(a.end(), {"--spectrum-model", o.spectrumModel});
    // The word "frame" stands for an exposure as long as the frame; validation excludes a time
    // beside it, so --exposure appears at most once.
    if (o.exposureFrame) a.insert(a.end(), {"--exposure", "frame"});
    if (o.exposure) a.insert(a.end(), {"--exposure", readableNumber(*o.exposure)});
    if (o.beadDiameter) a.insert(a.end(), {"--bead-diameter", readableNumber(*o.beadDiameter)});
    // Once a bead diameter is given the temperature is written even at 25, so the list states it
    // outright.
    if (o.beadDiameter || o.temperature != 25)
      a.insert(a.end(), {"--temperature", readableNumber(o.temperature)});
    if (o.viscosity) a.insert(a.end(), {"--viscosity", readableNumber(*o.viscosity)});
    if (o.distanceToSurface)
      a.insert(a.end(), {"--distance-to-surface", readableNumber(*o.distanceToSurface)});
    if (o.inputUnit) a.insert(a.end(), {"--input-unit", *o.inputUnit});
    // Reading the amplitude relies on validateDrive, which refuses a frequency without one.
    if (o.driveFrequency) {
      a.insert(a.end(), {"--drive-frequency", readableNumber(*o.driveFrequency),
                         "--drive-amplitude", readableNumber(*o.driveAmplitude)});
    }
  } else {
    a.insert(a.end(), {"--beams", o.setup.dualBeams ? "dual" : "single"});
    // One of the two is written, matching the rule that they exclude each other; 0 presses are
    // written out too.
    if (o.setup.beamWidth) {
      a.insert(a.end(), {"--beam-width", readableNumber(*o.setup.beamWidth)});
    } else {
      a.insert(a.end(), {"--width-presses", std::to_string(o.setup.widthPresses)});
    }
    if (o.setup.collimated) a.emplace_back("--collimated");
    a.insert(a.end(), {"--beam-height", std::to_string(o.setup.beamHeight), "--axis",
                       std::string(1, o.setup.axis)});
    std::string forces;
    // The comma goes before each level but the first, giving one argument such as -0.1,0,0.1 that
    // parseValueList can read.
    for (double f : o.forces) forces += (forces.empty() ? "" : ",") + readableNumber(f);
    a.insert(a.end(), {"--forces", forces, "--seed", std::to_string(o.seed), "--settle",
                       std::to_string(o.settle)});
    // Writes just the length that applies: --steps is left out when a precision is set, as
    // validateModel does not check it then.
    if (o.precision) {
      a.insert(a.end(), {"--precision", readableNumber(*o.precision), "--pilot-steps",
                         std::to_string(o.pilotSteps)});
    } else {
      a.insert(a.end(), {"--steps", std::to_string(o.steps)});
    }
    a.insert(a.end(), {"--ramp-rate", readableNumber(o.rampRate), "--ramp-limit",
                       readableNumber(o.rampLimit)});
    if (o.fitMaxForce) a.insert(a.end(), {"--fit-max-force", readableNumber(*o.fitMaxForce)});
    a.insert(a.end(), {"--escape-ramps", std::to_string(o.escapeRamps)});
  }
  // From here on the options apply to recorded traces and model runs alike.
  a.insert(a.end(), {"--block", std::to_string(o.binsPerBlock)});
  if (o.driftLag) a.insert(a.end(), {"--drift-lag", std::to_string(*o.driftLag)});
  if (o.allanMinTau) a.insert(a.end(), {"--allan-min-tau", std::to_string(*o.allanMinTau)});
  if (o.fitMinFrequency && o.fitMaxFrequency) {
    a.insert(a.end(), {"--fit-range", readableNumber(*o.fitMinFrequency) + ":" +
                                          readableNumber(*o.fitMaxFrequency)});
  }
  if (!o.excludeFrequencies.empty()) {
    std::string ranges;
    for (const auto& [lo, hi] : o.excludeFrequencies) {
      // Builds the A:B,A:B form that parseIntervalList reads, for example 0.1:0.2,0.3:0.4.
      ranges += (ranges.empty() ? "" : ",") + readableNumber(lo) + ":" + readableNumber(hi);
    }
    a.insert(a.end(), {"--exclude", ranges});
  }
  return a;
}

}  // namespace lighttrap::calibration
