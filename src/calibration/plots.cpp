#include "calibration/plots.hpp"

#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/files.hpp"
#include "estimators/detector.hpp"
#include "estimators/format.hpp"

namespace lighttrap::calibration {

namespace {

enum class Figure { force, spectrum, potential };

// Starts inverted, at plus and minus infinity, so the first value added sets both ends and a range
// that got none is still recognised by high < low.
struct Range {
  double low = INFINITY, high = -INFINITY;
  void add(double v) {
    // A single NaN or infinity would spoil the axis limits, so such values do not count.
    if (!std::isfinite(v)) return;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  /// Widened by a margin, and never empty.
  Range padded(double fraction = 0.08) const {
    // No values give 0 to 1. A spread of 0 to 10 becomes -0.8 to 10.8 with the default margin; a
    // lone 5 becomes 4.5 to 5.5, and a lone 0 gets 1e-9 on each side, so the window never has zero
    // width.
    if (!(high >= low)) return {0, 1};
    const double m = high > low ? (high - low) * fraction : std::max(std::abs(high) * 0.1, 1e-9);
    return {low - m, high + m};
  }
};

// Palette entries: 0 background, 1 axes and text, then the data colours.
constexpr int kInk = 1, kData = 2, kFit = 3, kAside = 4, kShade = 5;

void setColors() {
  plscol0(0, 255, 255, 255);
  plscol0(kInk, 0, 0, 0);
  plscol0(kData, 31, 90, 170);
  plscol0(kFit, 200, 40, 40);
  plscol0(kAside, 150, 150, 150);
  plscol0(kShade, 228, 236, 248);
}

// Each figure is a main panel with its normalised residuals underneath.
constexpr double kLeft = 0.14, kRight = 0.95, kMainLow = 0.38, kMainHigh = 0.9, kResLow = 0.12,
                 kResHigh = 0.3;
// A spectrum is drawn in this many logarithmic bins at most, whatever the run length.
constexpr std::size_t kLogBins = 150;

// pladv moves on to the next subpage, so this runs once per figure; the residual panels set a new
// viewport without advancing, or they would land on the neighbour's place.
void mainPanel(double x0, double x1, double y0, double y1) {
  pladv(0);
  plvpor(kLeft, kRight, kMainLow, kMainHigh);
  plwind(x0, x1, y0, y1);
}

// Has to be called before the box and the points, which are then painted over it. A band with no
// width, as when the fitted range lies outside the window, draws nothing.
void shade(double x0, double x1, double y0, double y1) {
  if (!(x1 > x0)) return;
  double x[4] = {x0, x1, x1, x0};
  double y[4] = {y0, y0, y1, y1};
  plcol0(kShade);
  plfill(4, x, y);
}

/// The residuals (data − fit)/error under the main panel; fitted points in the data colour.
/// The residual panel's frame when there is no fit, so that every figure keeps its layout.
void emptyResidualPanel(double low, double high, const char* xLabel, const char* yLabel) {
  plvpor(kLeft, kRight, kResLow, kResHigh);
  plwind(low, high, 0, 1);
  plcol0(kInk);
  // The y options carry no ticks or numbers, as the scale of 0 to 1 has no meaning here.
  plbox("bcnst", 0, 0, "bc", 0, 0);
  pllab(xLabel, yLabel, "");
}

// x, r and fitted run in parallel and must have the same length. x0 and x1 must be the main
// panel's limits, or the points no longer stand under their data.
void residualPanel(double x0, double x1, const std::vector<double>& x, const std::vector<double>& r,
                   const std::vector<bool>& fitted, const char* xopt, const char* xlabel) {
  // The range of the fitted points: the others may lie far off, where the model was not asked.
  Range rr;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (fitted[i]) rr.add(r[i]);
  }
  // Keeps at least three errors on either side in view: residuals that all lie within 1 are drawn
  // on a scale of -3.3 to 3.3 instead of being blown up.
  rr.add(-3);
  rr.add(3);
  const Range pr = rr.padded(0.05);
  plvpor(kLeft, kRight, kResLow, kResHigh);
  plwind(x0, x1, pr.low, pr.high);
  plcol0(kInk);
  plbox(xopt, 0, 0, "bcnstv", 0, 0);
  pllab(xlabel, "resid./#gs", "");
  // The line at zero, where data and fit agree.
  const double zx[2] = {x0, x1}, zy[2] = {0, 0};
  plline(2, zx, zy);
  for (std::size_t i = 0; i < x.size(); ++i) {
    double xi = x[i], ri = r[i];
    // Points beyond the panel are left out, and so is a NaN, which fails both comparisons. A
    // finite residual of a fitted point is always inside, since the range was built from it.
    if (!(ri >= pr.low && ri <= pr.high)) continue;
    plcol0(fitted[i] ? kData : kAside);
    plpoin(1, &xi, &ri, 17);
  }
}

/// Lines of text in the top corner, right or left: where the data leave room.
/// Where a legend stands in its frame: each figure puts it where its data leave room.
enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

void legend(const std::vector<std::string>& lines, Corner corner) {
  plcol0(kInk);
  const bool left = corner == Corner::topLeft || corner == Corner::bottomLeft;
  const bool top = corner == Corner::topLeft || corner == Corner::topRight;
  // Two lines apart, so that a superscript never touches the line above.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Rows count away from the frame's edge, so at the bottom the order is turned round to keep
    // the first line on top: three lines get the rows 2, 1 and 0.
    const double row = static_cast<double>(top ? i : lines.size() - 1 - i);
    // A negative distance lies inside the frame: the rows stand 1.5, 3.5 and 5.5 character heights
    // in. Text on the right is right-justified, so long lines grow inwards.
    plmtex(top ? "t" : "b", -1.5 - 2.0 * row, left ? 0.03 : 0.97, left ? 0 : 1, lines[i].c_str());
  }
}

std::string pmText(const Measured& m) {
  return estimators::formatMeasured(m.value, m.error);
}

/// A note in the middle of an empty frame, so that a missing fit never looks like a blank plot.
void note(const char* text) {
  plcol0(kInk);
  plmtex("t", -8, 0.5, 0.5, text);
}

void drawForce(const Calibration& c) {
  if (c.fromTrace) {
    plcol0(kInk);
    plenv(0, 1, 0, 1, 0, -2);
    note("a recorded trace: no force levels");
    return;
  }
  const bool onY = c.options.setup.axis == 'y';
  const double rest = onY ? c.jitter.y.mean : c.jitter.x.mean;
  // The push −F, the way the bead is moved: the state's force F moves the target by −F.
  struct Point {
    double u, lo, hi, push;
    bool fitted, escaped;
  };
  std::vector<Point> points;
  Range ru, rf;
  for (const ForceLevel& l : c.levels) {
    const estimators::MeanEstimate& m = onY ? l.y : l.x;
    const double u = m.mean - rest;
    points.push_back(
        {u, u - m.standardError, u + m.standardError, -l.applied, l.fitted, l.escaped});
    ru.add(points.back().lo);
    ru.add(points.back().hi);
    rf.add(-l.applied);
  }
  const Range pu = ru.padded(), pf = rf.padded();
  // Enough digits that no axis needs a "×10ⁿ" label, which the frame would cut off.
  plsxax(7, 0);
  plsyax(7, 0);
  mainPanel(pu.low, pu.high, pf.low, pf.high);
  plcol0(kInk);
  plbox("bcstg", 0, 0, "bcnstgv", 0, 0);
  const std::string axis(1, c.options.setup.axis);
  pllab("", ("push -F" + axis + " (px/step)").c_str(), "Force against displacement");
  const ForceFit& f = c.force;
  auto model = [&](double force) {
    const double s =
        !f.twoSided ? f.slope.value : (force < 0 ? f.slopeNegative.value : f.slopePositive.value);
    return f.offset.value + s * force - rest;
  };
  std::vector<std::string> lines;
  if (f.valid) {
    double fLow = INFINITY, fHigh = -INFINITY;
    for (const ForceLevel& l : c.levels) {
      if (!l.fitted) continue;
      fLow = std::min(fLow, l.applied);
      fHigh = std::max(fHigh, l.applied);
    }
    std::vector<double> lu, lf;
    for (double force : {fLow, std::min(0.0, fHigh), std::max(0.0, fLow), fHigh}) {
      if (force < fLow || force > fHigh) continue;
      lf.push_back(-force);
      lu.push_back(model(force));
    }
    plcol0(kFit);
    plline(static_cast<PLINT>(lu.size()), lu.data(), lf.data());
    lines.push_back("#gk = " + pmText(f.stiffness) + " per step");
    lines.push_back("#gx#u2#d/dof = " + estimators::formatValue(f.chiSquare, 3) + "/" +
                    std::to_string(f.degreesOfFreedom) + ", backing " +
                    estimators::formatValue(100 * f.backing, 2) + " %");
    lines.push_back(std::to_string(f.levels) +
                    " levels with |F| <= " + estimators::formatValue(f.maxForce, 3));
  } else {
    note("nothing could be fitted: too few trapped levels in the fit range");
  }
  std::vector<double> rx, rr;
  std::vector<bool> fitted;
  for (const Point& p : points) {
    plcol0(p.escaped ? kFit : (p.fitted ? kData : kAside));
    double lo = p.lo, hi = p.hi, push = p.push, u = p.u;
    plerrx(1, &lo, &hi, &push);
    plpoin(1, &u, &push, p.escaped ? 5 : 17);  // a cross: the bead left at this level
    if (f.valid && !p.escaped) {
      rx.push_back(p.u);
      rr.push_back((p.u - model(-p.push)) / ((p.hi - p.lo) / 2));
      fitted.push_back(p.fitted);
    }
  }
  legend(lines, Corner::topLeft);
  // The curve rises to the right, so the lower right stays free for what the marks mean.
  legend(
      {"push -F: the state's F moves the bead by -F", "blue fitted, grey outside, red x escaped"},
      Corner::bottomRight);
  const std::string label = "displacement " + axis + " from rest (px)";
  if (f.valid) {
    residualPanel(pu.low, pu.high, rx, rr, fitted, "bcnst", label.c_str());
  } else {
    emptyResidualPanel(pu.low, pu.high, label.c_str(), "no residuals");
  }
}

/// The power of the model the spectrum was calibrated with: a detector's, or the Lorentzian.
double modelPower(const SpectrumResult& s, double f) {
  return s.detector.valid ? estimators::detectorPower(s.detector, f)
                          : estimators::lorentzianPower(s.fit, f);
}

/// The unit of a trace's positions, as the figures label them.
std::string lengthUnit(const Calibration& c) {
  if (!c.fromTrace) return "px";
  return c.options.inputUnit.value_or(c.options.scale ? "scaled units" : "input units");
}

/// The spectrum's fit, its range and χ² those of the detector model when one was chosen.
estimators::LorentzianFit shownFit(const SpectrumResult& s) {
  estimators::LorentzianFit fit = s.fit;
  if (s.detector.valid) {
    fit.fitMin = s.detector.fitMin;
    fit.fitMax = s.detector.fitMax;
    fit.chiSquare = s.detector.chiSquare;
    fit.degreesOfFreedom = s.detector.degreesOfFreedom;
  }
  return fit;
}

void drawSpectrum(const Calibration& c) {
  const SpectrumResult& s = c.spectrum;
  const estimators::LorentzianFit fit = shownFit(s);
  const SpectrumFigure figure = spectrumFigure(c);
  const std::vector<double>& lf = figure.logFrequency;
  const bool withTarget = !figure.logTarget.empty();
  const Range pf{figure.frameLow, figure.frameHigh}, pp{figure.powerLow, figure.powerHigh};
  mainPanel(pf.low, pf.high, pp.low, pp.high);
  if (fit.valid) shade(figure.shadeLow, figure.shadeHigh, pp.low, pp.high);
  plcol0(kInk);
  plbox("bcstl", 0, 0, "bcnstlv", 0, 0);
  const std::string unit = c.fromTrace ? "time unit" : "step";
  pllab("", ("power (" + lengthUnit(c) + "#u2#d/(1/" + unit + "))").c_str(),
        c.fromTrace ? "Power spectrum of the trace" : "Power spectrum at zero force");
  if (withTarget) {
    plcol0(kAside);
    plline(static_cast<PLINT>(lf.size()), lf.data(), figure.logTarget.data());
  }
  plcol0(kData);
  plerry(static_cast<PLINT>(lf.size()), lf.data(), figure.logLow.data(), figure.logHigh.data());
  plpoin(static_cast<PLINT>(lf.size()), lf.data(), figure.logPower.data(), 17);
  std::vector<std::string> lines;
  if (fit.valid) {
    plcol0(kFit);
    plwidth(2);
    plline(static_cast<PLINT>(figure.curveLogFrequency.size()), figure.curveLogFrequency.data(),
           figure.curveLogPower.data());
    plwidth(1);
    if (!estimators::isMissing(figure.cornerLogFrequency)) {
      const double x[2] = {figure.cornerLogFrequency, figure.cornerLogFrequency};
      const double y[2] = {pp.low, pp.high};
      pllsty(2);
      plline(2, x, y);
      pllsty(1);
      plptex(x[0], pp.low + 0.05 * (pp.high - pp.low), 0, 0, -0.1, "f#dc#u");
    }
    lines.push_back("#gk = " + pmText(s.stiffness) + " per " + unit);
    lines.push_back("f#dc#u = " + pmText(s.cornerFrequency));
    lines.push_back("#gx#u2#d/dof = " + estimators::formatValue(fit.chiSquare, 3) + "/" +
                    std::to_string(fit.degreesOfFreedom) + ", backing " +
                    estimators::formatValue(100 * s.backing, 2) + " %");
  } else {
    lines.push_back("no Lorentzian could be fitted");
  }
  if (s.detector.valid) lines.push_back(std::string("model: ") + s.model);
  if (withTarget) lines.push_back("grey: the target's spectrum (no speed limit)");
  lines.push_back("shaded: fitted range");
  // The spectrum falls to the right from its plateau: the lower left is free.
  legend(lines, Corner::bottomLeft);
  if (fit.valid) {
    residualPanel(pf.low, pf.high, lf, figure.residual, figure.fitted, "bcnstl",
                  ("frequency (cycles/" + unit + ")").c_str());
  } else {
    plvpor(kLeft, kRight, kResLow, kResHigh);
    plwind(pf.low, pf.high, 0, 1);
    plcol0(kInk);
    plbox("bcnstl", 0, 0, "bc", 0, 0);
    pllab(("frequency (cycles/" + unit + ")").c_str(), "", "");
  }
}

void drawPotential(const Calibration& c) {
  const estimators::Harmonicity& h = c.harmonicity;
  const estimators::Potential& u = h.potential;
  const estimators::ParabolaFit& p = h.parabola;
  Range rx, re;
  std::vector<double> lo, hi;
  for (std::size_t i = 0; i < u.x.size(); ++i) {
    rx.add(u.x[i]);
    lo.push_back(u.energy[i] - u.error[i]);
    hi.push_back(u.energy[i] + u.error[i]);
    re.add(lo.back());
    re.add(hi.back());
  }
  const Range px = rx.padded(), pe = re.padded();
  mainPanel(px.low, px.high, pe.low, pe.high);
  plcol0(kInk);
  plbox("bcst", 0, 0, "bcnstv", 0, 0);
  const std::string axis(1, c.options.setup.axis);
  pllab("", "-ln p (effective kT)", "Harmonicity: the potential at zero force");
  std::vector<std::string> lines;
  std::vector<double> rx2, rr;
  std::vector<bool> fitted;
  if (p.valid) {
    std::vector<double> x, e;
    for (int i = 0; i <= 100; ++i) {
      x.push_back(px.low + (px.high - px.low) * i / 100.0);
      e.push_back(p.c0 + p.c1 * x.back() + p.c2 * x.back() * x.back());
    }
    plcol0(kFit);
    plline(static_cast<PLINT>(x.size()), x.data(), e.data());
    for (std::size_t i = 0; i < u.x.size(); ++i) {
      rx2.push_back(u.x[i]);
      rr.push_back((u.energy[i] - (p.c0 + p.c1 * u.x[i] + p.c2 * u.x[i] * u.x[i])) / u.error[i]);
      fitted.push_back(true);
    }
    lines.push_back("2<u#u2#d>c#d2#u = " + estimators::formatMeasured(h.ratio, h.ratioError) +
                    " (1: harmonic)");
    lines.push_back("#gx#u2#d/dof = " + estimators::formatValue(p.chiSquare, 3) + "/" +
                    std::to_string(p.degreesOfFreedom) + ", backing " +
                    estimators::formatValue(100 * h.backing, 2) + " %");
    lines.push_back("every " + std::to_string(h.spacing) + "th sample counted");
  } else {
    note("no parabola: too few bins filled by independent samples");
  }
  legend(lines, Corner::topRight);
  plcol0(kData);
  plerry(static_cast<PLINT>(u.x.size()), u.x.data(), lo.data(), hi.data());
  plpoin(static_cast<PLINT>(u.x.size()), u.x.data(), u.energy.data(), 17);
  const std::string label = c.fromTrace ? "position from the mean (" + lengthUnit(c) + ")"
                                        : "position " + axis + " from the focus (px)";
  if (p.valid) {
    residualPanel(px.low, px.high, rx2, rr, fitted, "bcnst", label.c_str());
  } else {
    emptyResidualPanel(px.low, px.high, label.c_str(), "");
  }
}

void draw(const Calibration& c, Figure f) {
  switch (f) {
    case Figure::force: drawForce(c); break;
    case Figure::spectrum: drawSpectrum(c); break;
    case Figure::potential: drawPotential(c); break;
  }
}

// PLplot writes a figure to a stream it closes itself; the bytes are kept here, so that the file
// is written by the tool, which knows why a write failed.
struct FigureBytes {
  std::string bytes;
};
extern "C" ssize_t keepBytes(void* cookie, const char* data, std::size_t size) {
  static_cast<FigureBytes*>(cookie)->bytes.append(data, size);
  return static_cast<ssize_t>(size);
}

/// One figure file's bytes: a device, a page and the figures on it side by side.
std::string render(const Calibration& c, const char* device, const std::vector<Figure>& figures,
                   int width, int height) {
  FigureBytes sink;
  const cookie_io_functions_t io{nullptr, keepBytes, nullptr, nullptr};
  std::FILE* stream = fopencookie(&sink, "w", io);
  if (stream == nullptr) throw std::bad_alloc();
  plsdev(device);
  plsfile(stream);  // closed by plend
  plspage(0, 0, width, height, 0, 0);
  setColors();
  plssub(static_cast<PLINT>(figures.size()), 1);
  plinit();
  plschr(0, figures.size() > 1 ? 0.55 : 0.8);
  for (Figure f : figures) draw(c, f);  // plenv advances to the next subpage itself
  plend();
  return std::move(sink.bytes);
}

}  // namespace

void onPlotterError(int (*handler)(const char* message)) {
  plsexit(handler);
}

SpectrumFigure spectrumFigure(const Calibration& c) {
  const SpectrumResult& s = c.spectrum;
  const double fs = c.sampleRate;
  const estimators::LorentzianFit fit = shownFit(s);
  SpectrumFigure figure;
  // Log-binned for the figure: the blocks' means in equal steps of log f.
  Range all;
  for (double f : s.bead.frequency) {
    if (f > 0) all.add(std::log10(f));
  }
  struct Bin {
    double logF = 0, p = 0, e2 = 0, target = 0;
    std::size_t n = 0;
  };
  std::vector<Bin> bins(kLogBins);
  const bool withTarget = s.target.power.size() == s.bead.power.size();
  if (all.high > all.low) {
    for (std::size_t i = 0; i < s.bead.frequency.size(); ++i) {
      const double f = s.bead.frequency[i];
      if (!(f > 0) || !(s.bead.power[i] > 0)) continue;
      const double at =
          (std::log10(f) - all.low) / (all.high - all.low) * static_cast<double>(kLogBins);
      // Compared before it becomes an index: an infinite frequency's place is no number.
      const std::size_t k = at >= 0 && at < static_cast<double>(kLogBins)
                                ? static_cast<std::size_t>(at)
                                : kLogBins - 1;
      bins[k].logF += std::log10(f);
      bins[k].p += s.bead.power[i];
      bins[k].e2 += s.bead.error[i] * s.bead.error[i];
      if (withTarget) bins[k].target += s.target.power[i];
      ++bins[k].n;
    }
  }
  Range rf, rp;
  const double shift = std::log10(fs);  // cycles per sample to per time unit
  for (Bin& b : bins) {
    if (b.n == 0) continue;
    const auto n = static_cast<double>(b.n);
    const double f = std::pow(10.0, b.logF / n);
    const double p = b.p / n, e = std::sqrt(b.e2) / n;
    figure.logFrequency.push_back(std::log10(f) + shift);
    figure.logPower.push_back(std::log10(p / fs));
    figure.logLow.push_back(std::log10(std::max(p - e, p * 0.05) / fs));
    figure.logHigh.push_back(std::log10((p + e) / fs));
    if (withTarget) figure.logTarget.push_back(std::log10(std::max(b.target / n, 1e-300) / fs));
    rf.add(figure.logFrequency.back());
    rp.add(figure.logLow.back());
    rp.add(figure.logHigh.back());
    if (fit.valid) {
      figure.residual.push_back((p - modelPower(s, f)) / e);
      figure.fitted.push_back(f >= fit.fitMin && f <= fit.fitMax);
    }
  }
  const Range pf = rf.padded(0.02), pp = rp.padded(0.05);
  figure.frameLow = pf.low;
  figure.frameHigh = pf.high;
  figure.powerLow = pp.low;
  figure.powerHigh = pp.high;
  if (fit.valid) {
    const double low = fit.fitMin > 0 ? std::log10(fit.fitMin) + shift : pf.low;
    figure.shadeLow = std::max(low, pf.low);
    figure.shadeHigh = std::min(std::log10(fit.fitMax) + shift, pf.high);
    for (int i = 0; i <= 200; ++i) {
      const double x = pf.low + (pf.high - pf.low) * i / 200.0;
      figure.curveLogFrequency.push_back(x);
      figure.curveLogPower.push_back(std::log10(modelPower(s, std::pow(10.0, x - shift)) / fs));
    }
    if (s.cornerFrequency.known() && s.cornerFrequency.value > 0) {
      figure.cornerLogFrequency = std::log10(s.cornerFrequency.value);
    }
  }
  return figure;
}

// Asks for both devices together, because writePlots draws each figure with each of them.
bool plotDevicesAvailable() {
  // plgDevs fills arrays the caller provides, up to the count it is given.
  std::vector<const char*> menuStore(256, nullptr), nameStore(256, nullptr);
  // plgDevs takes the address of each pointer, so the arrays' data need variables of their own.
  // The count goes in as the room available.
  const char** menu = menuStore.data();
  const char** names = nameStore.data();
  int count = static_cast<int>(nameStore.size());
  plgDevs(&menu, &names, &count);
  bool png = false, svg = false;
  // count now holds the number of devices found. The slots after it may still be null, and a
  // string_view must not be built from those.
  for (int i = 0; i < count; ++i) {
    png = png || std::string_view(names[i]) == "pngcairo";
    svg = svg || std::string_view(names[i]) == "svgcairo";
  }
  return png && svg;
}

bool writePlots(const Calibration& c, const std::string& dir, std::string& error) {
  namespace fs = std::filesystem;
  const auto put = [&](const std::string& name, const std::string& bytes) {
    const std::string file = (fs::path(dir) / name).string();
    if (bytes.empty()) {
      error = "the plot " + file + " was not drawn";
      return false;
    }
    return writeFile(file, bytes, error);
  };
  const std::pair<const char*, Figure> figures[] = {
      {"force", Figure::force}, {"spectrum", Figure::spectrum}, {"potential", Figure::potential}};
  for (const auto& [name, figure] : figures) {
    for (const auto& [device, ext] :
         {std::pair{"pngcairo", ".png"}, std::pair{"svgcairo", ".svg"}}) {
      if (!put(name + std::string(ext), render(c, device, {figure}, 720, 540))) return false;
    }
  }
  return put(
      "calibration.png",
      render(c, "pngcairo", {Figure::force, Figure::spectrum, Figure::potential}, 1500, 460));
}

}  // namespace lighttrap::calibration
