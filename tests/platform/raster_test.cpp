#include "platform/raster.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>

#include "platform/font.hpp"

namespace lighttrap {
namespace {

using Pixels = std::set<std::pair<int, int>>;

Pixels lit(const Raster& r, int dx = 0, int dy = 0) {
  Pixels p;
  for (int y = 0; y < r.height(); ++y) {
    for (int x = 0; x < r.width(); ++x) {
      if (r.at(x, y) != 0) p.insert({x + dx, y + dy});
    }
  }
  return p;
}

Raster screen(int w, int h) {
  Raster r;
  r.open(w, h);
  return r;
}

TEST(RasterLine, DrawsBothEndPointsAndOnePixelPerMajorStep) {
  struct Case {
    const char* name;
    int x1, y1, x2, y2;
    std::size_t pixels;
  };
  const Case cases[] = {
      {"horizontal", 2, 5, 12, 5, 11}, {"vertical", 7, 1, 7, 20, 20},
      {"diagonal", 0, 0, 9, 9, 10},    {"steep backwards", 30, 20, 25, 2, 19},
      {"single point", 4, 4, 4, 4, 1},
  };
  for (const Case& c : cases) {
    Raster r = screen(40, 30);
    r.line(c.x1, c.y1, c.x2, c.y2, 9);
    EXPECT_EQ(r.at(c.x1, c.y1), 9) << c.name;
    EXPECT_EQ(r.at(c.x2, c.y2), 9) << c.name;
    EXPECT_EQ(lit(r).size(), c.pixels) << c.name;
  }
}

TEST(RasterLine, ClippingKeepsExactlyTheVisiblePixels) {
  // The same line drawn on a screen big enough to hold it, shifted, gives the reference pixels.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> coordinate(-300, 340);
  for (int i = 0; i < 300; ++i) {
    const int x1 = coordinate(random), y1 = coordinate(random);
    const int x2 = coordinate(random), y2 = coordinate(random);
    Raster small = screen(40, 30);
    small.line(x1, y1, x2, y2, 5);
    Raster big = screen(700, 700);
    big.line(x1 + 310, y1 + 310, x2 + 310, y2 + 310, 5);
    Pixels expected;
    for (const auto& [x, y] : lit(big, -310, -310)) {
      if (x >= 0 && y >= 0 && x < 40 && y < 30) expected.insert({x, y});
    }
    ASSERT_EQ(lit(small), expected) << x1 << "," << y1 << " - " << x2 << "," << y2;
  }
}

TEST(RasterLine, ExtremeCoordinatesAreClippedAndErasable) {
  Raster r = screen(64, 48);
  const int lines[][4] = {{-32768, -32768, 32767, 32767},
                          {32767, -32768, -32768, 32767},
                          {-32768, 10, 32767, 10},
                          {20, 32767, 20, -32768},
                          {-32768, -32768, -32768, 32767}};
  for (const auto& l : lines) r.line(l[0], l[1], l[2], l[3], 7);
  EXPECT_GT(lit(r).size(), 0U);
  for (const auto& l : lines) r.line(l[0], l[1], l[2], l[3], 0);
  EXPECT_TRUE(lit(r).empty());
}

TEST(RasterCircle, IsRoundSymmetricAndErasable) {
  Raster r = screen(200, 200);
  r.circle(100, 100, 50, 3);
  const Pixels p = lit(r);
  for (const auto& [x, y] : p) {
    const int dx = x - 100, dy = y - 100;
    EXPECT_NEAR(std::hypot(dx, dy), 50.0, 0.75);
    // Eightfold symmetry of a round circle on square pixels.
    EXPECT_TRUE(p.count({100 + dy, 100 + dx}) && p.count({100 - dx, 100 + dy}));
  }
  EXPECT_TRUE(p.count({150, 100}) && p.count({100, 50}) && p.count({50, 100}));
  r.circle(100, 100, 50, 0);
  EXPECT_TRUE(lit(r).empty());
}

TEST(RasterCircle, RadiusZeroIsAPointAndFarCirclesAreClipped) {
  Raster r = screen(64, 48);
  r.circle(5, 6, 0, 4);
  EXPECT_EQ(lit(r), (Pixels{{5, 6}}));
  r.clear();
  r.circle(-32768, -32768, 50, 4);
  r.circle(32767, 100, 65535, 4);  // encloses the screen without touching it
  EXPECT_TRUE(lit(r).empty());
  r.circle(32767, 24, 32757, 4);  // reaches the screen from far away
  EXPECT_EQ(r.at(10, 24), 4);
}

TEST(RasterText, PaintsOnlyTheGlyphsOwnPixels) {
  Raster r = screen(64, 16);
  for (int x = 0; x < 64; ++x) r.putPixel(x, 3, 6);
  const int end = r.text(0, 0, "A B", 9);
  EXPECT_EQ(end, 24);
  // Under the blank nothing changed; the row drawn before still shows between glyph pixels.
  for (int x = 8; x < 16; ++x) EXPECT_EQ(r.at(x, 3), 6);
  const GlyphRows& a = *glyphFor('A');
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool on = (a[static_cast<std::size_t>(y)] & (0x80U >> x)) != 0;
      EXPECT_EQ(r.at(x, y), on ? 9 : (y == 3 ? 6 : 0)) << x << "," << y;
    }
  }
}

TEST(RasterText, ClipsAtEveryEdge) {
  Raster r = screen(20, 10);
  r.text(-4, -3, "Hello", 15);
  r.text(15, 6, "World", 15);
  r.text(-32768, 32767, "x", 15);
  EXPECT_GT(lit(r).size(), 0U);
}

TEST(RasterWithoutPixels, HasItsSizeStoresNothingAndEndsTextWhereAScreenWould) {
  Raster r;
  r.open(64, 48, PixelStorage::dropped);
  EXPECT_TRUE(r.isOpen());
  EXPECT_FALSE(r.keepsPixels());
  EXPECT_EQ(r.width(), 64);
  EXPECT_EQ(r.height(), 48);
  EXPECT_EQ(r.pixels(), nullptr);
  // Every call lands on the screen's own pixels: with none stored, any store would be a fault.
  r.clear();
  r.putPixel(3, 4, 15);
  r.writer().put(10, 10, 15);
  r.line(0, 0, 63, 47, 15);
  r.line(5, 9, 40, 9, 15);
  r.line(7, 0, 7, 47, 15);
  r.circle(32, 24, 10, 15);
  r.circle(0, 0, 30, 15);
  Raster shown = screen(64, 48);
  for (const int x : {0, 60, -20, 200}) {
    EXPECT_EQ(r.text(x, 5, "A b", 15), shown.text(x, 5, "A b", 15)) << x;
  }
  // Opened again with pixels, it is a fresh black screen that draws.
  r.open(64, 48);
  ASSERT_TRUE(r.keepsPixels());
  EXPECT_TRUE(lit(r).empty());
  r.putPixel(3, 4, 9);
  EXPECT_EQ(r.at(3, 4), 9);
}

TEST(Font, HasADistinctVisibleGlyphForEveryPrintableCharacter) {
  std::set<GlyphRows> seen;
  for (char c = kFirstGlyph; c <= kLastGlyph; ++c) {
    const GlyphRows* g = glyphFor(c);
    ASSERT_NE(g, nullptr) << c;
    int bits = 0;
    for (const std::uint8_t row : *g) {
      bits += std::popcount(row);
      EXPECT_EQ(row & 0x83U, 0) << "glyph '" << c << "' leaves its columns 1..5";
    }
    EXPECT_EQ(bits == 0, c == ' ') << c;
    EXPECT_TRUE(seen.insert(*g).second) << "glyph '" << c << "' repeats another";
  }
  EXPECT_EQ(glyphFor('\t'), nullptr);
  EXPECT_EQ(glyphFor(static_cast<char>(127)), nullptr);
}

TEST(Palette, IsTheStandardSixteenColours) {
  EXPECT_EQ(kPalette[1].b, 0xAA);
  EXPECT_EQ(kPalette[6].g, 0x55);  // brown, not dark yellow
  EXPECT_EQ(kPalette[14].r, 0xFF);
  EXPECT_EQ(kPalette[14].b, 0x55);
  EXPECT_EQ(kPalette[8].r, 0x55);
}

}  // namespace
}  // namespace lighttrap
