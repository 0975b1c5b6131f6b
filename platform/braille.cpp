/*
 * Maps each framebuffer pixel to one dot of a braille cell and settles on one colour per cell.
 * render() first brings its scaling tables and the mask of text cells up to date, then ORs the lit
 * pixels into the dots, and for more than two colours takes a vote per cell. The mask stays behind
 * for same_text() to compare a later text screen with. append_braille() and terminal_colour() keep
 * no state and turn dot bits and an RGB value into what a terminal takes.
 */
#include "platform/braille.h"

#include <algorithm>
#include <array>

namespace veskal {

namespace {

// The bit of the dot in column 0..1, row 0..3 of a cell.
constexpr std::array<std::array<uint8_t, 4>, 2> kDotBits{{
    {0x01, 0x02, 0x04, 0x40},
    {0x08, 0x10, 0x20, 0x80},
}};

// The sixteen colours of a terminal in SGR order, as the VGA text mode (and
// the Linux console) shows them.
constexpr std::array<Rgb, 16> kTerminalColours{{
    {0, 0, 0},
    {170, 0, 0},
    {0, 170, 0},
    {170, 85, 0},
    {0, 0, 170},
    {170, 0, 170},
    {0, 170, 170},
    {170, 170, 170},
    {85, 85, 85},
    {255, 85, 85},
    {85, 255, 85},
    {255, 255, 85},
    {85, 85, 255},
    {255, 85, 255},
    {85, 255, 255},
    {255, 255, 255},
}};

constexpr int kTextRows = ScreenBuffer::kRows;
constexpr int kTextColumns = ScreenBuffer::kColumns;

}  // namespace

// Compares only which cells show something, so one letter replaced by another still counts as the
// same. A null text counts as a screen of blanks, as it does in render().
bool BrailleImage::same_text(const ScreenBuffer* text) const {
  std::size_t i = 0;
  for (int r = 0; r < kTextRows; ++r)
    for (int c = 0; c < kTextColumns; ++c, ++i) {
      const bool shown = text != nullptr && shows_text(text->cell(r, c));
      if (shown != (text_cells_[i] != 0)) return false;
    }
  return true;
}

void BrailleImage::render(const Framebuffer& screen, int columns, int rows,
                          const ScreenBuffer* text) {
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  const std::size_t cells = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
  // The tables depend on these four sizes alone, so the divisions are done once per size and not
  // for every pixel.
  if (columns != columns_ || rows != rows_ || screen.width != width_ || screen.height != height_) {
    columns_ = columns;
    rows_ = rows;
    width_ = screen.width;
    height_ = screen.height;
    dots_.assign(cells, 0);
    colours_.assign(cells, 0);
    // Pixel x falls into dot column x * (2 columns) / width, and so for rows.
    dot_column_.resize(static_cast<std::size_t>(width_));
    // Since x < width_, the result stays below 2 * columns_ and the cell index in range. With 640
    // pixels on 80 columns, x = 639 gives dot column 159: cell 79, right-hand dots.
    for (int x = 0; x < width_; ++x)
      dot_column_[static_cast<std::size_t>(x)] =
          static_cast<int>(static_cast<long>(x) * 2 * columns_ / width_);
    dot_row_.resize(static_cast<std::size_t>(height_));
    for (int y = 0; y < height_; ++y)
      dot_row_[static_cast<std::size_t>(y)] =
          static_cast<int>(static_cast<long>(y) * 4 * rows_ / height_);
    text_column_.resize(static_cast<std::size_t>(width_));
    for (int x = 0; x < width_; ++x)
      text_column_[static_cast<std::size_t>(x)] =
          static_cast<int>(static_cast<long>(x) * kTextColumns / width_);
    text_row_.resize(static_cast<std::size_t>(height_));
    for (int y = 0; y < height_; ++y)
      text_row_[static_cast<std::size_t>(y)] =
          static_cast<int>(static_cast<long>(y) * kTextRows / height_);
  }
  // Lets the pixel loop skip the mask lookup when no cell shows text.
  bool any_text = false;
  {
    std::size_t i = 0;
    for (int r = 0; r < kTextRows; ++r)
      for (int c = 0; c < kTextColumns; ++c, ++i) {
        text_cells_[i] = text != nullptr && shows_text(text->cell(r, c)) ? 1 : 0;
        any_text = any_text || text_cells_[i] != 0;
      }
  }
  std::fill(dots_.begin(), dots_.end(), uint8_t{0});
  std::fill(colours_.begin(), colours_.end(), uint8_t{0});
  const bool many_colours = screen.colours > 2;
  // Sixteen counters per cell, cleared on each render because the vote must not include the
  // previous picture.
  if (many_colours) counts_.assign(cells * 16, 0);
  const uint8_t* pixel = screen.pixels.data();
  for (int y = 0; y < height_; ++y) {
    const int dy = dot_row_[static_cast<std::size_t>(y)];
    // Dot row 5, for example, lies in cell row 1 (5 / 4) at dot row 1 of that cell (5 % 4).
    const std::size_t row_start =
        static_cast<std::size_t>(dy / 4) * static_cast<std::size_t>(columns_);
    const int bits = dy % 4;
    const uint8_t* text_row =
        text_cells_.data() +
        static_cast<std::size_t>(text_row_[static_cast<std::size_t>(y)]) * kTextColumns;
    for (int x = 0; x < width_; ++x, ++pixel) {
      if (*pixel == 0) continue;
      if (any_text && text_row[text_column_[static_cast<std::size_t>(x)]] != 0) continue;
      const int dx = dot_column_[static_cast<std::size_t>(x)];
      const std::size_t cell = row_start + static_cast<std::size_t>(dx / 2);
      dots_[cell] |= kDotBits[static_cast<std::size_t>(dx % 2)][static_cast<std::size_t>(bits)];
      if (many_colours)
        ++counts_[cell * 16 + (*pixel & 15)];
      else
        colours_[cell] = *pixel;
    }
  }
  if (!many_colours) return;
  for (std::size_t cell = 0; cell < cells; ++cell) {
    if (dots_[cell] == 0) continue;
    uint8_t best = 0;
    // The >= lets the higher colour number win a tie: three pixels each of colours 2 and 5 give 5.
    for (uint8_t c = 1; c < 16; ++c)
      if (counts_[cell * 16 + c] >= counts_[cell * 16 + best] && counts_[cell * 16 + c] > 0)
        best = c;
    colours_[cell] = best;
  }
}

void append_braille(std::string& out, uint8_t dots) {
  // U+2800 + dots: 1110 0010, 10 1000 dd, 10 dddddd.
  out.push_back(static_cast<char>(0xe2));
  // The top two dot bits go here and the low six into the last byte: dots 0xc1 gives e2 a3 81,
  // which is U+28C1.
  out.push_back(static_cast<char>(0xa0 | (dots >> 6)));
  out.push_back(static_cast<char>(0x80 | (dots & 0x3f)));
}

int terminal_colour(Rgb c) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    const Rgb& t = kTerminalColours[static_cast<std::size_t>(i)];
    const long dr = long{c.r} - t.r, dg = long{c.g} - t.g, db = long{c.b} - t.b;
    const long d = dr * dr + dg * dg + db * db;
    // A negative distance means nothing has been compared yet. The strict < keeps the lower colour
    // number on a tie.
    if (best_distance < 0 || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  // Colours 8 to 15 are the bright ones, with codes from 90 on: 9 becomes 91, while 3 becomes 33.
  return best < 8 ? 30 + best : 90 + best - 8;
}

}  // namespace veskal
