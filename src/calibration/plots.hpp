// The calibration's figures through PLplot's Cairo drivers: force against displacement with the
// fit, the spectrum on log–log axes with the Lorentzian, the potential with its parabola.
#pragma once

#include <string>
#include <vector>

#include "calibration/analysis.hpp"
#include "estimators/missing.hpp"

namespace lighttrap::calibration {

/// PLplot ends the process with exit() on an error of its own (a driver it cannot load when
/// memory runs out); it exits with the status `handler` returns, which the front end chooses.
void onPlotterError(int (*handler)(const char* message));
/// The spectrum's figure as drawn, on log₁₀ axes in the results' time unit (per step, or the
/// sample rate's): the blocks log-binned with their error bars and the target's spectrum, the
/// fit's residuals, the fitted range, the Lorentzian across the frame and the corner frequency.
struct SpectrumFigure {
  std::vector<double> logFrequency, logPower, logLow, logHigh;
  std::vector<double> logTarget;  ///< the target's, for the model's runs
  std::vector<double> residual;   ///< (data − fit)/error per point, with a fit
  std::vector<bool> fitted;
  double frameLow = 0, frameHigh = 1, powerLow = 0, powerHigh = 1;
  double shadeLow = 0, shadeHigh = 0;  ///< the fitted range, with a fit
  std::vector<double> curveLogFrequency, curveLogPower;
  double cornerLogFrequency = estimators::missing;
};
SpectrumFigure spectrumFigure(const Calibration& c);

/// True when PLplot offers the pngcairo and svgcairo devices.
bool plotDevicesAvailable();
/// Writes force, spectrum and potential as .svg and .png, and calibration.png with all three,
/// into `dir`; false with the reason when one cannot be written.
bool writePlots(const Calibration& c, const std::string& dir, std::string& error);

}  // namespace lighttrap::calibration
