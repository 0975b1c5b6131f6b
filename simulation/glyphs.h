// The characters written over the graph: a font of the system's own, 8
// pixels wide, 8 (CGA) or 14 (EGA) pixels high.
#pragma once

#include <cstdint>

namespace veskal {

// Pixel row `row` (from the top) of character `ch` in a cell `cell_height`
// (8 or 14) pixels high; bit 7 is the leftmost pixel. Character 0 and the
// blank are empty; characters outside printable ASCII show as a box.
uint8_t glyph_row(uint8_t ch, int row, int cell_height);

}  // namespace veskal
