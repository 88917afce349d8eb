#include "outputs.hpp"

#include <png.h>

#include <cinttypes>
#include <vector>

namespace lighttrap {

namespace {

// 17 significant digits read back to the same double, which holds a stored real exactly.
void real(std::FILE* out, const char* name, Real value) {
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
  std::fputs("\"photons\":[", out);
  for (int i = 0; i < kSlotCount; ++i) {
    const Photon& p = s.photons[static_cast<std::size_t>(i)];
    std::fprintf(out, "%s\n{\"slot\":%d,\"color\":%d,\"dirX\":%.17g,\"dirY\":%.17g,\"trail\":[",
                 i == 0 ? "" : ",", i + kFirstSlot, p.color, p.dirX.toDouble(), p.dirY.toDouble());
    for (int k = 0; k < kTrailLength; ++k) {
      const TrailPoint& t = p.trail[static_cast<std::size_t>(k)];
      std::fprintf(out, "%s[%.17g,%.17g]", k == 0 ? "" : ",", t.x.toDouble(), t.y.toDouble());
    }
    std::fprintf(out, "],\"head\":%d,\"inside\":%s}", p.head, p.inside ? "true" : "false");
  }
  std::fputs("]}\n", out);
}

namespace {

// libpng reports errors by longjmp; this frame holds nothing that needs destroying.
bool writePngRows(png_structp png, png_infop info, std::FILE* out, const Raster& screen,
                  png_bytepp rows) {
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(screen.width()),
               static_cast<png_uint_32>(screen.height()), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[16];
  for (int i = 0; i < 16; ++i) {
    palette[i] =
        png_color{kPalette[static_cast<std::size_t>(i)].r, kPalette[static_cast<std::size_t>(i)].g,
                  kPalette[static_cast<std::size_t>(i)].b};
  }
  png_set_PLTE(png, info, palette, 16);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

bool writePng(std::FILE* out, const Raster& screen, std::string& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) {
    error = "cannot start the PNG writer";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(static_cast<std::size_t>(screen.height()));
  for (int y = 0; y < screen.height(); ++y) {
    // libpng only reads the rows it is given to write.
    rows[static_cast<std::size_t>(y)] =
        const_cast<png_bytep>(screen.pixels() + static_cast<std::size_t>(y) * screen.width());
  }
  const bool ok = info != nullptr && writePngRows(png, info, out, screen, rows.data());
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!ok) error = "cannot write the PNG";
  return ok;
}

TraceWriter::TraceWriter(std::FILE* out) : out_(out) {
  std::fputs("step,stepCount,beadX,beadY,targetX,targetY,crossingCount\n", out_);
}

void TraceWriter::stepDone(std::uint64_t runStep, const SimulationState& s) {
  std::fprintf(out_, "%" PRIu64 ",%d,%.17g,%.17g,%.17g,%.17g,%d\n", runStep, s.stepCount,
               s.beadX.toDouble(), s.beadY.toDouble(), s.targetX.toDouble(), s.targetY.toDouble(),
               s.crossingCount);
}

}  // namespace lighttrap
