// The calibration written out: summary.json (every number with its error, a missing one as
// null, the arguments and the version), summary.txt for people, and the CSV tables behind the
// plots.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calibration/analysis.hpp"

namespace lighttrap::calibration {

/// The tool's version, recorded in every summary.
inline constexpr const char* kVersion = LIGHTTRAP_CALIBRATE_VERSION;

/// Every result of the calibration, keys in a fixed order.
nlohmann::ordered_json summaryJson(const Calibration& c);
/// The same for people: the agreement table first, then each method.
std::string summaryText(const Calibration& c);
/// One row per force level.
std::string forceCsv(const Calibration& c);
/// One row per block of the zero-force spectrum, with the fit where it was made.
std::string spectrumCsv(const Calibration& c);
/// Its rows from `from` to `to` (the header before the first), appended to `out`: the file a
/// part at a time.
void appendSpectrumCsv(const Calibration& c, std::size_t from, std::size_t to, std::string& out);
std::size_t spectrumRows(const Calibration& c);
/// One row per bin of the zero-force histogram, with the potential and the parabola.
std::string histogramCsv(const Calibration& c);
/// One raw trace: time (steps, or the sample rate's unit) and position.
std::string traceCsv(const std::string& name, const std::vector<double>& trace, double sampleRate);

}  // namespace lighttrap::calibration
