// The calibration's figures through PLplot's Cairo drivers: force against displacement with the
// fit, the spectrum on log–log axes with the Lorentzian, the potential with its parabola.
#pragma once

#include <string>

#include "calibration/analysis.hpp"

namespace lighttrap::calibration {

/// PLplot ends the process with exit() on an error of its own (a driver it cannot load when
/// memory runs out); it exits with the status `handler` returns, which the front end chooses.
void onPlotterError(int (*handler)(const char* message));
/// True when PLplot offers the pngcairo and svgcairo devices.
bool plotDevicesAvailable();
/// Writes force, spectrum and potential as .svg and .png, and calibration.png with all three,
/// into `dir`; false with the reason when one cannot be written.
bool writePlots(const Calibration& c, const std::string& dir, std::string& error);

}  // namespace lighttrap::calibration
