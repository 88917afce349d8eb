/*
 * Serialises the simulation as text onto streams the caller opened and still owns: one JSON object
 * for a whole state, and a CSV row for each finished step. Nothing here checks a write or closes a
 * stream, so the caller has to ask the stream afterwards whether anything was lost. The small
 * helpers each end their member with a comma, so a state must finish with something written
 * without them, which is the photon array.
 */
#include "headless/outputs.hpp"

#include <cinttypes>

namespace lighttrap {

namespace {

// 17 significant digits read back to the same double, which holds a stored real exactly.
void real(std::FILE* out, const char* name, Real value) {
  // The name goes out unescaped, so it must hold no quote or backslash. A double 0.1 prints as
  // 0.10000000000000001.
  std::fprintf(out, "\"%s\":%.17g,", name, value.toDouble());
}
void integer(std::FILE* out, const char* name, long long value) {
  std::fprintf(out, "\"%s\":%lld,", name, value);
}
void flag(std::FILE* out, const char* name, bool value) {
  std::fprintf(out, "\"%s\":%s,", name, value ? "true" : "false");
}

}  // namespace

void writeStateJson(std::FILE* out, const SimulationState& s) {
  std::fputc('{', out);
  integer(out, "graphDriver", s.graphDriver);
  integer(out, "graphMode", s.graphMode);
  integer(out, "maxX", s.maxX);
  integer(out, "centerX", s.centerX);
  integer(out, "maxY", s.maxY);
  integer(out, "centerY", s.centerY);
  integer(out, "stepCount", s.stepCount);
  integer(out, "beamHeight", s.beamHeight);
  integer(out, "beadPixelX", s.beadPixelX);
  integer(out, "beadPixelY", s.beadPixelY);
  integer(out, "arrowLength", s.arrowLength);
  integer(out, "arrowX", s.arrowX);
  integer(out, "arrowY", s.arrowY);
  integer(out, "beadRadius", s.beadRadius);
  integer(out, "crossingCount", s.crossingCount);
  integer(out, "reflectEvery", s.reflectEvery);
  flag(out, "dualBeams", s.dualBeams);
  flag(out, "collimated", s.collimated);
  flag(out, "menuShown", s.menuShown);
  real(out, "beadX", s.beadX);
  real(out, "beadY", s.beadY);
  real(out, "beamWidth", s.beamWidth);
  real(out, "forceX", s.forceX);
  real(out, "forceY", s.forceY);
  real(out, "arrowAngle", s.arrowAngle);
  real(out, "targetX", s.targetX);
  real(out, "targetY", s.targetY);
  real(out, "reflectFraction", s.reflectFraction);
  integer(out, "lastKey", s.lastKey);
  integer(out, "randomState", s.randomState);
  // Last member of the object: it takes up the comma left by randomState and adds none after its
  // bracket.
  std::fputs("\"photons\":[", out);
  for (int i = 0; i < kSlotCount; ++i) {
    const Photon& p = s.photons[static_cast<std::size_t>(i)];
    // The separator comes before each photon but the first, so an array index of 0 gives no comma
    // and prints as slot kFirstSlot.
    std::fprintf(out, "%s\n{\"slot\":%d,\"color\":%d,\"dirX\":%.17g,\"dirY\":%.17g,\"trail\":[",
                 i == 0 ? "" : ",", i + kFirstSlot, p.color, p.dirX.toDouble(), p.dirY.toDouble());
    // Points go out in storage order, not rotated to start at head.
    for (int k = 0; k < kTrailLength; ++k) {
      const TrailPoint& t = p.trail[static_cast<std::size_t>(k)];
      std::fprintf(out, "%s[%.17g,%.17g]", k == 0 ? "" : ",", t.x.toDouble(), t.y.toDouble());
    }
    std::fprintf(out, "],\"head\":%d,\"inside\":%s}", p.head, p.inside ? "true" : "false");
  }
  std::fputs("]}\n", out);
}

TraceWriter::TraceWriter(std::FILE* out) : out_(out) {
  // Written on construction, so a run with no steps still leaves the header line.
  std::fputs("step,stepCount,beadX,beadY,targetX,targetY,crossingCount\n", out_);
}

void TraceWriter::stepDone(std::uint64_t runStep, const SimulationState& s) {
  // The values must stay in the order of the header's columns.
  std::fprintf(out_, "%" PRIu64 ",%d,%.17g,%.17g,%.17g,%.17g,%d\n", runStep, s.stepCount,
               s.beadX.toDouble(), s.beadY.toDouble(), s.targetX.toDouble(), s.targetY.toDouble(),
               s.crossingCount);
}

}  // namespace lighttrap
