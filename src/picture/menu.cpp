#include "picture/menu.hpp"

#include <array>
#include <string_view>

#include "picture/scene.hpp"

namespace lighttrap {

namespace {

// Rows top to bottom, columns left to right.
constexpr std::array<std::array<std::string_view, 3>, 4> kLabels = {{
    {"m_____menuOff", "arrows__applyForces", "s__singleBeam"},
    {"w_____widenBeams", "n_______narrowBeams", "d__dualBeams"},
    {"home__raiseBeam", "end_____lowerBeam", "c__colimateBeam"},
    {"h____haltPhotons", "z_____zeroBead", "q__quit "},
}};
// Its fifteen blanks paint nothing, so it shares the point of "q__quit " and leaves it whole.
constexpr std::string_view kCredit = "               Brindlecomb";
constexpr int kRowSpacing = 15;

}  // namespace

void showMenu(const SimulationState& state, Services& io) {
  io.ClearDevice();
  const std::array<std::int16_t, 3> columns = {10, static_cast<std::int16_t>(state.maxX / 3),
                                               static_cast<std::int16_t>((2 * state.maxX) / 3)};
  const int firstRow = state.maxY - 60;
  io.SetColor(color::lightBlue);
  for (std::size_t row = 0; row < kLabels.size(); ++row) {
    const auto y = static_cast<std::int16_t>(firstRow + kRowSpacing * static_cast<int>(row));
    for (std::size_t column = 0; column < columns.size(); ++column) {
      io.OutTextXY(columns[column], y, kLabels[row][column]);
    }
  }
  io.SetColor(color::darkGrey);
  io.OutTextXY(columns[2], static_cast<std::int16_t>(state.maxY - 15), kCredit);
}

void showShortMenu(SimulationState& state, Services& io) {
  io.ClearDevice();
  drawBead(state, io);
  io.SetColor(color::lightBlue);
  io.OutTextXY(10, static_cast<std::int16_t>(state.maxY - 40), "m__menu");
  io.OutTextXY(10, static_cast<std::int16_t>(state.maxY - 30), "q__quit");
}

}  // namespace lighttrap
