// The calibration's figures through PLplot's Cairo drivers: force against displacement with the
// fit, the spectrum on log–log axes with the Lorentzian, the potential with its parabola.
#pragma once

#include <string>

#include "calibration/analysis.hpp"

namespace lighttrap::calibration {

/// True when PLplot offers the pngcairo and svgcairo devices.
bool plotDevicesAvailable();
/// Writes force, spectrum and potential as .svg and .png, and calibration.png with all three,
/// into `dir`; false with the reason when one cannot be written.
bool writePlots(const Calibration& c, const std::string& dir, std::string& error);

}  // namespace lighttrap::calibration
