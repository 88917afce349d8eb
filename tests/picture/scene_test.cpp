#include "picture/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "picture/menu.hpp"
#include "support/extended.hpp"
#include "support/run.hpp"

namespace lighttrap {
namespace {

using support::ext;
using support::HeadlessRun;

std::vector<std::uint8_t> pixelsOf(const Raster& r) {
  return {r.pixels(), r.pixels() + static_cast<std::size_t>(r.width()) * r.height()};
}

// The red pixels of the screen, as a picture.
std::vector<std::uint8_t> redOf(const Raster& r) {
  std::vector<std::uint8_t> red = pixelsOf(r);
  for (auto& p : red) p = p == color::red ? color::red : 0;
  return red;
}

TEST(ForceArrow, StartsOnTheRimAndPointsWhereTheForceMovesTheBead) {
  struct Case {
    const char* name;
    Extended forceX, forceY;
    double angle;
    int originX, originY, length, tipX, tipY;
  };
  const double pi = std::acos(-1.0);
  const Case cases[] = {
      {"no force", 0, 0, 5 * pi / 4, 284, 204, 0, 0, 0},
      {"right arrow", -ext(0.05L), 0, -0.0002, 369, 239, 5, 374, 239},
      {"left arrow", ext(0.05L), 0, pi + 0.0002, 269, 239, 5, 264, 239},
      {"up arrow", 0, ext(0.05L), 3 * pi / 2 - 0.0002, 319, 189, 5, 319, 184},
      {"down arrow", 0, -ext(0.05L), pi / 2 + 0.0002, 319, 289, 5, 319, 294},
      {"up and right", -ext(0.05L), ext(0.05L), -pi / 4, 354, 204, 7, 359, 199},
      {"down and left", ext(0.1L), -ext(0.1L), 3 * pi / 4, 284, 274, 14, 274, 284},
  };
  for (const Case& c : cases) {
    HeadlessRun run;
    run.io.ClearDevice();
    run.state.forceX = c.forceX;
    run.state.forceY = c.forceY;
    drawForceArrow(run.state, run.io);
    const SimulationState& s = run.state;
    EXPECT_NEAR(s.arrowAngle.toDouble(), c.angle, 1e-4) << c.name;
    EXPECT_EQ(s.arrowX, c.originX) << c.name;
    EXPECT_EQ(s.arrowY, c.originY) << c.name;
    EXPECT_EQ(s.arrowLength, c.length) << c.name;
    EXPECT_EQ(Extended(s.arrowAngle), Real(s.arrowAngle)) << c.name;
    EXPECT_EQ(run.io.GetColor(), color::red) << c.name;
    // A zero component is replaced in the state itself.
    EXPECT_EQ(s.forceX, c.forceX == 0 ? Real(ext(0.00001L)) : Real(c.forceX)) << c.name;
    EXPECT_EQ(s.forceY, c.forceY == 0 ? Real(ext(0.00001L)) : Real(c.forceY)) << c.name;

    Raster expected;
    expected.open(640, 480);
    if (c.length > 0) {
      expected.line(c.originX, c.originY, c.tipX, c.tipY, color::red);
      expected.line(c.originX + 1, c.originY + 1, c.tipX + 1, c.tipY + 1, color::red);
      expected.circle(c.tipX, c.tipY, 3, color::red);
      expected.circle(c.tipX, c.tipY, 2, color::red);
    }
    EXPECT_EQ(redOf(run.io.screen()), redOf(expected)) << c.name;
  }
}

TEST(ForceArrow, EachRedrawErasesTheArrowBefore) {
  HeadlessRun run;
  run.io.ClearDevice();
  run.state.forceX = ext(0.1L);
  run.state.forceY = -ext(0.1L);
  drawForceArrow(run.state, run.io);
  run.state.forceX = -ext(0.05L);
  run.state.forceY = 0;
  drawForceArrow(run.state, run.io);
  HeadlessRun fresh;
  fresh.io.ClearDevice();
  fresh.state.forceX = -ext(0.05L);
  drawForceArrow(fresh.state, fresh.io);
  EXPECT_EQ(redOf(run.io.screen()), redOf(fresh.io.screen()));
}

TEST(DrawArrow, DrawsNothingAtLengthZeroOrLess) {
  HeadlessRun run;
  run.io.ClearDevice();
  run.io.SetColor(color::red);
  drawArrow(run.io, 100, 100, 0, ext(0.5L));
  drawArrow(run.io, 100, 100, -5, ext(0.5L));
  EXPECT_EQ(run.count(color::red), 0);
}

TEST(DrawBead, RoundsTheCentreHalfToEvenAndErasesTheLastOutline) {
  HeadlessRun run;
  run.io.ClearDevice();
  const int expected[] = {320, 320, 321, 322, 322, 322, 323, 324};
  for (int i = 0; i < 8; ++i) {
    run.state.beadX = 320 + ext(0.5L) * i;
    drawBead(run.state, run.io);
    EXPECT_EQ(run.state.beadPixelX, expected[i]) << i;
    // Exactly one outline on the screen, at the new place.
    Raster one;
    one.open(640, 480);
    one.circle(expected[i], 239, 50, color::cyan);
    EXPECT_EQ(pixelsOf(run.io.screen()), pixelsOf(one)) << i;
  }
  EXPECT_EQ(run.io.GetColor(), color::cyan);
}

TEST(DrawAxes, CrossAtTheScreenCentreInBlue) {
  HeadlessRun run(801, 333);
  run.io.ClearDevice();
  drawAxes(run.state, run.io);
  EXPECT_EQ(run.count(color::blue), 801 + 333 - 1);
  EXPECT_EQ(run.pixel(0, 166), color::blue);
  EXPECT_EQ(run.pixel(800, 166), color::blue);
  EXPECT_EQ(run.pixel(400, 0), color::blue);
  EXPECT_EQ(run.pixel(400, 332), color::blue);
  EXPECT_EQ(run.io.GetColor(), color::blue);
}

struct Label {
  const char* text;
  int x, y;
  std::uint8_t color;
};

Raster legend(int w, int h, const std::vector<Label>& labels) {
  Raster r;
  r.open(w, h);
  for (const Label& l : labels) r.text(l.x, l.y, l.text, l.color);
  return r;
}

std::vector<Label> fullMenu(int x2, int x3, int y) {
  const std::uint8_t c = color::lightBlue;
  return {{"m_____menuOff", 10, y, c},
          {"arrows__applyForces", x2, y, c},
          {"s__singleBeam", x3, y, c},
          {"w_____widenBeams", 10, y + 15, c},
          {"n_______narrowBeams", x2, y + 15, c},
          {"d__dualBeams", x3, y + 15, c},
          {"home__raiseBeam", 10, y + 30, c},
          {"end_____lowerBeam", x2, y + 30, c},
          {"c__colimateBeam", x3, y + 30, c},
          {"h____haltPhotons", 10, y + 45, c},
          {"z_____zeroBead", x2, y + 45, c},
          {"q__quit ", x3, y + 45, c},
          {"               Brindlecomb", x3, y + 45, color::darkGrey}};
}

TEST(Menu, WritesTheFullLegendInItsColumnsAndRows) {
  struct Case {
    int w, h, x2, x3, firstRow;
  };
  for (const Case& c : {Case{640, 480, 213, 426, 419}, Case{800, 600, 266, 532, 539}}) {
    HeadlessRun run(c.w, c.h);
    run.steps(30);  // photons and scene on the screen, all to be cleared
    showMenu(run.state, run.io);
    EXPECT_EQ(pixelsOf(run.io.screen()),
              pixelsOf(legend(c.w, c.h, fullMenu(c.x2, c.x3, c.firstRow))))
        << c.w << "x" << c.h;
    EXPECT_EQ(run.io.GetColor(), color::darkGrey);
  }
}

TEST(Menu, CreditNameStaysInItsCellsClearOfTheQuitLabel) {
  HeadlessRun run;
  showMenu(run.state, run.io);
  int first = 640, last = -1;
  for (int y = 464; y < 472; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (run.pixel(x, y) == color::darkGrey) {
        first = std::min(first, x);
        last = std::max(last, x);
      }
    }
  }
  EXPECT_GE(first, 546);
  EXPECT_LE(last, 633);
  EXPECT_GT(last, 620);
}

TEST(Menu, ShortMenuRedrawsTheBeadAndNamesMAndQ) {
  for (const auto& [w, h] : {std::pair{640, 480}, std::pair{320, 200}}) {
    HeadlessRun run(w, h);
    run.steps(30);
    showShortMenu(run.state, run.io);
    Raster expected = legend(
        w, h,
        {{"m__menu", 10, h - 41, color::lightBlue}, {"q__quit", 10, h - 31, color::lightBlue}});
    expected.circle(run.state.beadPixelX, run.state.beadPixelY, 50, color::cyan);
    EXPECT_EQ(pixelsOf(run.io.screen()), pixelsOf(expected)) << w << "x" << h;
  }
}

TEST(Menu, CallingTwiceGivesTheSameScreen) {
  HeadlessRun run;
  run.steps(25);
  showMenu(run.state, run.io);
  const auto once = pixelsOf(run.io.screen());
  showMenu(run.state, run.io);
  EXPECT_EQ(pixelsOf(run.io.screen()), once);
  showShortMenu(run.state, run.io);
  const auto shortOnce = pixelsOf(run.io.screen());
  showShortMenu(run.state, run.io);
  EXPECT_EQ(pixelsOf(run.io.screen()), shortOnce);
}

}  // namespace
}  // namespace lighttrap
