// The headless tool's outputs against documents written by hand for tiny hand-set states.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "headless/outputs.hpp"
#include "support/extended.hpp"

namespace lighttrap {
namespace {

using support::ext;

// Closes the file as well as reading it, so the caller must not use f afterwards. The rewind is
// needed because the writer left the position at the end.
std::string readBack(std::FILE* f) {
  std::rewind(f);
  std::string text;
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

// The text expected for a photon the test leaves untouched: every number zero and inside false. A
// comma goes before each trail pair but the first, so the list has no stray separator.
std::string zeroPhoton(int slot) {
  std::string trail;
  for (int k = 0; k < kTrailLength; ++k) trail += k == 0 ? "[0,0]" : ",[0,0]";
  return "{\"slot\":" + std::to_string(slot) + ",\"color\":0,\"dirX\":0,\"dirY\":0,\"trail\":[" +
         trail + "],\"head\":0,\"inside\":false}";
}

// Every field and every photon part a value of its own, so that two swapped fields show.
TEST(HeadlessOutputs, StateJsonOfAHandSetStateIsTheHandWrittenDocument) {
  // make_unique value-initialises the state, and the untouched photons are expected to read as
  // zero. The heap also keeps 401 photons with their trails off the stack.
  auto owned = std::make_unique<SimulationState>();
  SimulationState& s = *owned;
  s.graphDriver = 1;
  s.graphMode = 2;
  s.maxX = 3;
  s.centerX = 4;
  s.maxY = 5;
  s.centerY = 6;
  s.stepCount = 7;
  s.beamHeight = 8;
  s.beadPixelX = 9;
  s.beadPixelY = 10;
  s.arrowLength = 11;
  s.arrowX = 12;
  s.arrowY = 13;
  s.beadRadius = 14;
  s.crossingCount = -15;
  s.reflectEvery = 16;
  s.dualBeams = true;
  s.collimated = false;
  s.menuShown = true;
  // The reals are sums of a few powers of two, such as 0.0625 = 1/16, so the 48-bit form holds
  // them exactly and their short decimal text can be written by hand.
  s.beadX = ext(0.5L);
  s.beadY = -ext(0.25L);
  s.beamWidth = ext(1.5L);
  s.forceX = ext(0.125L);
  s.forceY = -ext(2.0L);
  s.arrowAngle = ext(3.5L);
  s.targetX = ext(0.75L);
  s.targetY = -ext(1.75L);
  s.reflectFraction = ext(0.0625L);
  s.lastKey = 113;
  // Above 2147483647, so output through a signed 32-bit type would show as a negative number.
  s.randomState = 4000000000U;

  // The two end slots and the middle one are set, which shows a shifted or reversed slot order.
  Photon& first = photonAt(s, -200);
  first.color = 14;
  first.dirX = ext(1.0L);
  first.dirY = -ext(0.5L);
  first.trail[0] = TrailPoint{ext(2.5L), -ext(3.0L)};
  // Index 10 is the last trail entry. Together with index 0 it fixes both ends of the written
  // list.
  first.trail[10] = TrailPoint{ext(4.0L), ext(5.5L)};
  first.head = 10;
  first.inside = true;
  Photon& middle = photonAt(s, 0);
  middle.color = 2;
  middle.dirX = -ext(0.375L);
  middle.dirY = ext(0.625L);
  middle.trail[3] = TrailPoint{ext(6.0L), ext(7.0L)};
  middle.head = 3;
  Photon& last = photonAt(s, 200);
  last.color = 15;
  last.dirY = ext(1.0L);

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  writeStateJson(f, s);
  const std::string json = readBack(f);

  std::string expected =
      "{\"graphDriver\":1,\"graphMode\":2,\"maxX\":3,\"centerX\":4,\"maxY\":5,\"centerY\":6,"
      "\"stepCount\":7,\"beamHeight\":8,\"beadPixelX\":9,\"beadPixelY\":10,\"arrowLength\":11,"
      "\"arrowX\":12,\"arrowY\":13,\"beadRadius\":14,\"crossingCount\":-15,\"reflectEvery\":16,"
      "\"dualBeams\":true,\"collimated\":false,\"menuShown\":true,"
      "\"beadX\":0.5,\"beadY\":-0.25,\"beamWidth\":1.5,\"forceX\":0.125,\"forceY\":-2,"
      "\"arrowAngle\":3.5,\"targetX\":0.75,\"targetY\":-1.75,\"reflectFraction\":0.0625,"
      "\"lastKey\":113,\"randomState\":4000000000,\"photons\":[";
  for (int slot = -200; slot <= 200; ++slot) {
    // The first photon follows a bare newline, each later one a comma and a newline, so none
    // trails the last.
    expected += slot == -200 ? "\n" : ",\n";
    if (slot == -200) {
      expected +=
          "{\"slot\":-200,\"color\":14,\"dirX\":1,\"dirY\":-0.5,\"trail\":[[2.5,-3],[0,0],[0,0],"
          "[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[4,5.5]],\"head\":10,\"inside\":true}";
    } else if (slot == 0) {
      expected +=
          "{\"slot\":0,\"color\":2,\"dirX\":-0.375,\"dirY\":0.625,\"trail\":[[0,0],[0,0],[0,0],"
          "[6,7],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]],\"head\":3,\"inside\":false}";
    } else if (slot == 200) {
      expected +=
          "{\"slot\":200,\"color\":15,\"dirX\":0,\"dirY\":1,\"trail\":[[0,0],[0,0],[0,0],[0,0],"
          "[0,0],[0,0],[0,0],[0,0],[0,0],[0,0],[0,0]],\"head\":0,\"inside\":false}";
    } else {
      expected += zeroPhoton(slot);
    }
  }
  expected += "]}\n";
  // Comparing the whole text also checks the field order, the punctuation and the final newline.
  EXPECT_EQ(json, expected);
}

// getline yields no cell after a trailing comma: "a,,b" gives three cells but "a," only one. An
// empty last column therefore shows as a wrong cell count.
std::vector<std::string> splitCsv(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  return cells;
}

TEST(HeadlessOutputs, TraceColumnsCarryTheFieldsTheirHeaderNames) {
  auto owned = std::make_unique<SimulationState>();
  SimulationState& s = *owned;
  s.stepCount = 7;
  s.beadX = ext(1.5L);
  s.beadY = -ext(2.25L);
  s.targetX = ext(3.75L);
  s.targetY = -ext(4.5L);
  s.crossingCount = 9;

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  {
    TraceWriter trace(f);
    // The run's step, 42, is passed apart from the state's own stepCount of 7, so a mix-up of
    // those two columns shows.
    trace.stepDone(42, s);
    // Only stepCount and beadX change, so the second row must take these anew from the state and
    // repeat the other values.
    s.stepCount = 8;
    s.beadX = ext(0.5L);
    trace.stepDone(43, s);
  }
  std::stringstream text(readBack(f));
  std::string header;
  std::getline(text, header);
  ASSERT_EQ(header, "step,stepCount,beadX,beadY,targetX,targetY,crossingCount");
  const std::vector<std::string> names = splitCsv(header);

  // Keyed by column name: a value written under the wrong header lands at the wrong key, and the
  // comparison below fails.
  const std::map<std::string, std::string> expected[] = {
      {{"step", "42"},
       {"stepCount", "7"},
       {"beadX", "1.5"},
       {"beadY", "-2.25"},
       {"targetX", "3.75"},
       {"targetY", "-4.5"},
       {"crossingCount", "9"}},
      {{"step", "43"},
       {"stepCount", "8"},
       {"beadX", "0.5"},
       {"beadY", "-2.25"},
       {"targetX", "3.75"},
       {"targetY", "-4.5"},
       {"crossingCount", "9"}},
  };
  for (const auto& row : expected) {
    std::string line;
    ASSERT_TRUE(std::getline(text, line));
    const std::vector<std::string> cells = splitCsv(line);
    // Stops the test on a short row, since the loop below reads one cell for each header name.
    ASSERT_EQ(cells.size(), names.size()) << line;
    std::map<std::string, std::string> byName;
    for (std::size_t i = 0; i < names.size(); ++i) byName[names[i]] = cells[i];
    EXPECT_EQ(byName, row) << line;
  }
  std::string extra;
  // Two calls must give exactly two rows after the header.
  EXPECT_FALSE(std::getline(text, extra)) << extra;
}

}  // namespace
}  // namespace lighttrap
