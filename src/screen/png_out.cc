#include "screen/png_out.h"

#ifdef TOLVEX_HAVE_PNG
#include <png.h>
#endif

namespace tolvex::screen {

#ifdef TOLVEX_HAVE_PNG

namespace {

void append(png_structp png, png_bytep data, png_size_t length) {
  auto& out = *static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out.insert(out.end(), data, data + length);
}

void no_flush(png_structp) {}

}  // namespace

bool png_available() {
  return true;
}

PngBytes png_of(std::span<const std::uint8_t> rgb, int width, int height) {
  PngBytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    out.problem = "libpng could not start";
    return out;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    out.bytes.clear();
    out.problem = "libpng failed to write the picture";
    return out;
  }
  png_set_write_fn(png, &out.bytes, append, no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // One filter, "up", for every row: the screens a sheet lines up repeat their rows, and the
  // adaptive choice among all five took 30 % of a whole disc's sheet (2.22 s against 1.55 s)
  // for 5 % fewer bytes.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png,
                  rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

#else

bool png_available() {
  return false;
}

PngBytes png_of(std::span<const std::uint8_t>, int, int) {
  return PngBytes{{}, std::string("this build has no libpng")};
}

#endif

}  // namespace tolvex::screen
