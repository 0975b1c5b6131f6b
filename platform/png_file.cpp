/*
 * Packs a framebuffer's palette indices into rows of 1 or 4 bits a pixel and has libpng write them
 * as an indexed PNG. write_png opens the replacement file, write_to builds what libpng will read
 * (rows, palette, aspect, texts), and emit makes the calls that write the image. The split matters
 * because libpng reports a failure by a long jump, which must not pass over objects whose
 * destructors have work to do. The file is committed only after emit has succeeded.
 */
#include "platform/png_file.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "platform/float_state.h"

namespace veskal {

namespace {

// The pHYs pixels per unit (x, y) that give `aspect` (height of a pixel
// over its width): the smallest whole numbers whose ratio it is, to one part
// in a million.
void aspect_units(double aspect, unsigned& per_unit_x, unsigned& per_unit_y) {
  // Denominators are tried upwards, so the first hit is in lowest terms: 1.2 fails for 1 to 4
  // (1.2, 2.4, 3.6, 4.8) and gives 6 by 5 at d = 5. The height goes to x because more pixels per
  // unit across means narrower pixels.
  for (unsigned d = 1; d <= 1000; ++d) {
    const double n = aspect * d;
    if (std::fabs(n - std::round(n)) < 1e-6 * n && std::round(n) >= 1.0) {
      per_unit_x = static_cast<unsigned>(std::round(n));
      per_unit_y = d;
      return;
    }
  }
  // No denominator up to 1000 fits, so the ratio is rounded to thousandths.
  per_unit_x = static_cast<unsigned>(std::round(aspect * 1000.0));
  per_unit_y = 1000;
}

// Frees both structs on every return from write_to, also when only the first was created.
struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

// Borrows its pointers from locals of write_to, which stay alive until emit returns.
struct PngImage {
  png_uint_32 width, height;
  int depth;
  const png_color* palette;
  int colours;
  png_uint_32 x_units, y_units;
  png_bytep* rows;
  const std::vector<png_text>* texts;
};

// Only libpng calls between setjmp and its return: a failure jumps back here.
bool emit(png_structp png, png_infop info, std::FILE* file, const PngImage& image) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, image.depth, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, image.palette, image.colours);
  png_set_pHYs(png, info, image.x_units, image.y_units, PNG_RESOLUTION_UNKNOWN);
  if (!image.texts->empty())
    png_set_text(png, info, image.texts->data(), static_cast<int>(image.texts->size()));
  png_write_info(png, info);
  png_write_image(png, image.rows);
  png_write_end(png, nullptr);
  return true;
}

bool write_to(std::FILE* file, const Framebuffer& screen, const PngTexts& texts) {
  const int depth = screen.colours <= 2 ? 1 : 4;
  const int per_byte = 8 / depth;
  // Rounds up so that a last partial byte has room: 9 pixels of 1 bit take (9 + 7) / 8 = 2 bytes.
  const std::size_t row_bytes = static_cast<std::size_t>((screen.width + per_byte - 1) / per_byte);
  std::vector<png_byte> packed(row_bytes * static_cast<std::size_t>(screen.height), 0);
  std::vector<png_bytep> rows(static_cast<std::size_t>(screen.height));
  const uint8_t mask = static_cast<uint8_t>((1 << depth) - 1);
  for (int y = 0; y < screen.height; ++y) {
    png_bytep row = packed.data() + row_bytes * static_cast<std::size_t>(y);
    rows[static_cast<std::size_t>(y)] = row;
    for (int x = 0; x < screen.width; ++x) {
      // The leftmost pixel goes into the highest bits: at 4 bits a pixel, x = 0 shifts by 4 and x
      // = 1 by 0.
      const int shift = (per_byte - 1 - x % per_byte) * depth;
      row[x / per_byte] |= static_cast<png_byte>((screen.at(x, y) & mask) << shift);
    }
  }
  png_color palette[16] = {};
  for (int i = 0; i < screen.colours && i < 16; ++i)
    palette[i] = {screen.palette[static_cast<std::size_t>(i)].r,
                  screen.palette[static_cast<std::size_t>(i)].g,
                  screen.palette[static_cast<std::size_t>(i)].b};
  unsigned x_units = 1, y_units = 1;
  aspect_units(screen.pixel_aspect, x_units, y_units);
  // libpng takes the texts as C strings it does not change.
  std::vector<png_text> chunks;
  // The chunks point into the caller's strings, so the loop must bind by reference: a copy would
  // be gone before emit reads it.
  for (const auto& [key, text] : texts) {
    if (key.empty() || key.size() > 79) continue;
    png_text chunk{};
    chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    chunk.key = const_cast<char*>(key.c_str());
    chunk.text = const_cast<char*>(text.c_str());
    chunk.text_length = text.size();
    chunks.push_back(chunk);
  }
  PngWriter w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!w.png) return false;
  w.info = png_create_info_struct(w.png);
  if (!w.info) return false;
  const PngImage image{static_cast<png_uint_32>(screen.width),
                       static_cast<png_uint_32>(screen.height),
                       depth,
                       palette,
                       screen.colours,
                       x_units,
                       y_units,
                       rows.data(),
                       &chunks};
  return emit(w.png, w.info, file, image);
}

}  // namespace

bool write_png(const std::string& path, const Framebuffer& screen, const PngTexts& texts) {
  // libpng and zlib leave the language's floating-point state as it was.
  const FloatStateGuard keep;
  int errnum = 0;
  ReplacementFile out(path, errnum);
  if (!out.file()) return false;
  return write_to(out.file(), screen, texts) && out.commit() == 0;
}

}  // namespace veskal
