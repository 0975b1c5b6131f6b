// The graph screen in Unicode braille, for a terminal: each character cell
// holds 2 x 4 dots, the framebuffer is scaled onto the dots of the cells,
// and a dot is set when any lit pixel (any colour but 0, the background)
// falls into it.
//
// The text written over the graph is in the framebuffer too, as the pixels
// of its glyphs (so a saved picture has it). Scaled into dots those are
// no text; a terminal writes the characters themselves instead, so the
// pixels of the text screen's cells that hold text are left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/framebuffer.h"
#include "platform/screen_buffer.h"

namespace veskal {

class BrailleImage {
 public:
  // Renders `screen` onto `columns` x `rows` cells, without the pixels
  // that lie in the cells of `text` that show something (the framebuffer
  // taken as 80 x 25 text cells). Allocates only when the size changes.
  void render(const Framebuffer& screen, int columns, int rows, const ScreenBuffer* text = nullptr);
  // False when `text` shows something in other cells than at the last render.
  bool same_text(const ScreenBuffer* text) const;
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  // The dots of one cell as the braille pattern's bits: 0x01, 0x02, 0x04
  // and 0x40 down the left column, 0x08, 0x10, 0x20 and 0x80 down the right.
  uint8_t dots(int column, int row) const { return dots_[index(column, row)]; }
  // The colour most of the cell's lit pixels have (0 where none is lit).
  uint8_t colour(int column, int row) const { return colours_[index(column, row)]; }

 private:
  std::size_t index(int column, int row) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column);
  }

  int columns_ = 0;
  int rows_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> dots_;
  std::vector<uint8_t> colours_;
  std::vector<uint32_t> counts_;  // per cell and colour, for a screen of many colours
  std::vector<int> dot_column_;   // per pixel column
  std::vector<int> dot_row_;      // per pixel row
  std::vector<int> text_column_;  // per pixel column
  std::vector<int> text_row_;     // per pixel row
  // Per text cell, row by row: 1 where the text showed something at the
  // last render.
  std::vector<uint8_t> text_cells_ =
      std::vector<uint8_t>(static_cast<std::size_t>(ScreenBuffer::kRows * ScreenBuffer::kColumns));
};

// True where `cell` shows something: a character other than a blank, or
// reverse video.
inline bool shows_text(const ScreenBuffer::Cell& cell) {
  return (cell.ch != 0 && cell.ch != ' ') || cell.reverse;
}

// Appends the braille character with `dots` (U+2800 and the bits) in UTF-8.
void append_braille(std::string& out, uint8_t dots);
// The terminal's foreground colour nearest to `c`: an SGR code, 30..37 or 90..97.
int terminal_colour(Rgb c);

}  // namespace veskal
