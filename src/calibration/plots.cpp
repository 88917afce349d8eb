#include "calibration/plots.hpp"

#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <vector>

namespace lighttrap::calibrate {

namespace {

enum class Figure { force, spectrum, potential };

struct Range {
  double low = INFINITY, high = -INFINITY;
  void add(double v) {
    if (!std::isfinite(v)) return;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  /// Widened by a margin, and never empty.
  Range padded(double fraction = 0.08) const {
    if (!(high >= low)) return {0, 1};
    const double m = high > low ? (high - low) * fraction : std::max(std::abs(high) * 0.1, 1e-9);
    return {low - m, high + m};
  }
};

// Palette entries: 0 background, 1 axes and text, then the data colours.
constexpr int kInk = 1, kData = 2, kFit = 3, kAside = 4;

void setColours() {
  plscol0(0, 255, 255, 255);
  plscol0(kInk, 0, 0, 0);
  plscol0(kData, 31, 90, 170);
  plscol0(kFit, 200, 40, 40);
  plscol0(kAside, 150, 150, 150);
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
    const calib::MeanEstimate& m = onY ? l.y : l.x;
    const double u = m.mean - rest;
    points.push_back(
        {u, u - m.standardError, u + m.standardError, -l.applied, l.fitted, l.escaped});
    ru.add(points.back().lo);
    ru.add(points.back().hi);
    rf.add(-l.applied);
  }
  const Range pu = ru.padded(), pf = rf.padded();
  plcol0(kInk);
  // Enough digits that no axis needs a "×10ⁿ" label, which the frame would cut off.
  plsxax(7, 0);
  plsyax(7, 0);
  plenv(pu.low, pu.high, pf.low, pf.high, 0, 2);
  const std::string axis(1, c.options.setup.axis);
  pllab(("displacement " + axis + " from rest (px)").c_str(),
        ("push -F" + axis + " (px/step)").c_str(), "Force against displacement");
  const ForceFit& f = c.force;
  if (f.valid) {
    double fLow = INFINITY, fHigh = -INFINITY;
    for (const ForceLevel& l : c.levels) {
      if (!l.fitted) continue;
      fLow = std::min(fLow, l.applied);
      fHigh = std::max(fHigh, l.applied);
    }
    std::vector<double> lu, lf;
    auto at = [&](double force) {
      const double s =
          !f.twoSided ? f.slope.value : (force < 0 ? f.slopeNegative.value : f.slopePositive.value);
      return f.offset.value + s * force - rest;
    };
    for (double force : {fLow, std::min(0.0, fHigh), std::max(0.0, fLow), fHigh}) {
      if (force < fLow || force > fHigh) continue;
      lf.push_back(-force);
      lu.push_back(at(force));
    }
    plcol0(kFit);
    plline(static_cast<PLINT>(lu.size()), lu.data(), lf.data());
  } else {
    note("no fit: too few trapped levels in the fit range");
  }
  for (const Point& p : points) {
    plcol0(p.escaped ? kFit : (p.fitted ? kData : kAside));
    double lo = p.lo, hi = p.hi, push = p.push, u = p.u;
    plerrx(1, &lo, &hi, &push);
    plpoin(1, &u, &push, p.escaped ? 5 : 17);  // a cross: the bead left at this level
  }
  plcol0(kInk);
  plmtex("b", -1.5, 0.02, 0, "filled: fitted; grey: outside the fit range; red x: escaped");
}

void drawSpectrum(const Calibration& c) {
  const SpectrumResult& s = c.spectrum;
  std::vector<double> lf, lp, lt, lo, hi, lm;
  Range rf, rp;
  for (std::size_t i = 0; i < s.bead.frequency.size(); ++i) {
    if (!(s.bead.power[i] > 0)) continue;
    lf.push_back(std::log10(s.bead.frequency[i]));
    lp.push_back(std::log10(s.bead.power[i]));
    lt.push_back(std::log10(std::max(s.target.power[i], 1e-300)));
    lo.push_back(std::log10(std::max(s.bead.power[i] - s.bead.error[i], s.bead.power[i] * 0.05)));
    hi.push_back(std::log10(s.bead.power[i] + s.bead.error[i]));
    rf.add(lf.back());
    rp.add(lp.back());
  }
  const Range pf = rf.padded(0.02), pp = rp.padded(0.05);
  plcol0(kInk);
  plenv(pf.low, pf.high, pp.low, pp.high, 0, 30);
  pllab("frequency (cycles/step)", "power (px#u2#d step)", "Power spectrum at zero force");
  plcol0(kAside);
  plline(static_cast<PLINT>(lf.size()), lf.data(), lt.data());
  plcol0(kData);
  plerry(static_cast<PLINT>(lf.size()), lf.data(), lo.data(), hi.data());
  plpoin(static_cast<PLINT>(lf.size()), lf.data(), lp.data(), 1);
  if (s.fit.valid) {
    std::vector<double> inF, inP, outF, outP;
    for (double x : lf) {
      const double p = std::log10(calib::lorentzianPower(s.fit, std::pow(10.0, x)));
      const bool in = std::pow(10.0, x) <= s.fit.fitMax;
      (in ? inF : outF).push_back(x);
      (in ? inP : outP).push_back(p);
    }
    plcol0(kFit);
    plwidth(2);
    plline(static_cast<PLINT>(inF.size()), inF.data(), inP.data());
    plwidth(1);
    pllsty(2);
    plline(static_cast<PLINT>(outF.size()), outF.data(), outP.data());
    pllsty(1);
  }
  if (s.knee > 0) {
    const double x[2] = {std::log10(s.knee), std::log10(s.knee)};
    const double y[2] = {pp.low, pp.high};
    plcol0(kAside);
    pllsty(3);
    plline(2, x, y);
    pllsty(1);
  }
}

void drawPotential(const Calibration& c) {
  const calib::Potential& u = c.harmonicity.potential;
  const calib::ParabolaFit& p = c.harmonicity.parabola;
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
  plcol0(kInk);
  plenv(px.low, px.high, pe.low, pe.high, 0, 0);
  const std::string axis(1, c.options.setup.axis);
  pllab(("position " + axis + " from the focus (px)").c_str(), "-ln p (effective kT)",
        "Effective potential at zero force");
  if (p.valid) {
    std::vector<double> x, e;
    for (int i = 0; i <= 100; ++i) {
      x.push_back(px.low + (px.high - px.low) * i / 100.0);
      e.push_back(p.c0 + p.c1 * x.back() + p.c2 * x.back() * x.back());
    }
    plcol0(kFit);
    plline(static_cast<PLINT>(x.size()), x.data(), e.data());
  }
  plcol0(kData);
  plerry(static_cast<PLINT>(u.x.size()), u.x.data(), lo.data(), hi.data());
  plpoin(static_cast<PLINT>(u.x.size()), u.x.data(), u.energy.data(), 17);
}

void draw(const Calibration& c, Figure f) {
  switch (f) {
    case Figure::force: drawForce(c); break;
    case Figure::spectrum: drawSpectrum(c); break;
    case Figure::potential: drawPotential(c); break;
  }
}

/// One file: a device, a page and the figures on it side by side.
void render(const Calibration& c, const char* device, const std::string& file,
            const std::vector<Figure>& figures, int width, int height) {
  plsdev(device);
  plsfnam(file.c_str());
  plspage(0, 0, width, height, 0, 0);
  setColours();
  plssub(static_cast<PLINT>(figures.size()), 1);
  plinit();
  plschr(0, figures.size() > 1 ? 0.75 : 0.8);
  for (Figure f : figures) draw(c, f);  // plenv advances to the next subpage itself
  plend();
}

}  // namespace

bool plotDevicesAvailable() {
  // plgDevs fills arrays the caller provides, up to the count it is given.
  std::vector<const char*> menuStore(256, nullptr), nameStore(256, nullptr);
  const char** menu = menuStore.data();
  const char** names = nameStore.data();
  int count = static_cast<int>(nameStore.size());
  plgDevs(&menu, &names, &count);
  bool png = false, svg = false;
  for (int i = 0; i < count; ++i) {
    png = png || std::string_view(names[i]) == "pngcairo";
    svg = svg || std::string_view(names[i]) == "svgcairo";
  }
  return png && svg;
}

bool writePlots(const Calibration& c, const std::string& dir, std::string& error) {
  namespace fs = std::filesystem;
  const std::pair<const char*, Figure> figures[] = {
      {"force", Figure::force}, {"spectrum", Figure::spectrum}, {"potential", Figure::potential}};
  std::vector<std::string> files;
  for (const auto& [name, figure] : figures) {
    for (const auto& [device, ext] :
         {std::pair{"pngcairo", ".png"}, std::pair{"svgcairo", ".svg"}}) {
      files.push_back((fs::path(dir) / (std::string(name) + ext)).string());
      render(c, device, files.back(), {figure}, 720, 540);
    }
  }
  files.push_back((fs::path(dir) / "calibration.png").string());
  render(c, "pngcairo", files.back(), {Figure::force, Figure::spectrum, Figure::potential}, 1500,
         460);
  for (const std::string& f : files) {
    std::error_code ec;
    if (!fs::exists(f, ec) || fs::file_size(f, ec) == 0) {
      error = "the plot " + f + " was not written";
      return false;
    }
  }
  return true;
}

}  // namespace lighttrap::calibrate
