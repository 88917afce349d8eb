// The screen as an 8-bit palette PNG, through libpng. Builds without libpng take png_none.cpp.
#include <png.h>

#include <vector>

#include "headless/outputs.hpp"

namespace lighttrap {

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

}  // namespace lighttrap
