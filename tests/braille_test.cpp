#include "platform/braille.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace veskal {
namespace {

Framebuffer cga() {
  Framebuffer fb(640, 200, 2, 2.4);
  fb.palette[1] = Rgb{255, 255, 255};
  return fb;
}

// On 80 x 25 cells a 640 x 200 screen gives each cell 8 x 8 pixels and each
// dot 4 x 2; Unicode numbers the dots 1, 2, 3, 7 down the left column and
// 4, 5, 6, 8 down the right, bit n-1 for dot n.
TEST(Braille, EachPixelSetsTheDotItFallsInto) {
  struct Case {
    int x, y, column, row;
    uint8_t dots;
  };
  // Pixel 320,100 leaves remainders 0 and 4 in cell 40,12; 4 / 2 gives the third dot down on the
  // left, dot 3, hence 0x04.
  const Case cases[] = {
      {0, 0, 0, 0, 0x01}, {3, 1, 0, 0, 0x01}, {4, 0, 0, 0, 0x08},       {0, 2, 0, 0, 0x02},
      {0, 5, 0, 0, 0x04}, {1, 6, 0, 0, 0x40}, {7, 7, 0, 0, 0x80},       {5, 3, 0, 0, 0x10},
      {6, 4, 0, 0, 0x20}, {8, 8, 1, 1, 0x01}, {639, 199, 79, 24, 0x80}, {320, 100, 40, 12, 0x04},
  };
  for (const Case& c : cases) {
    Framebuffer fb = cga();
    fb.set(c.x, c.y, 1);
    BrailleImage image;
    image.render(fb, 80, 25);
    // Scanning the whole grid makes a stray dot in any other cell fail too.
    for (int row = 0; row < 25; ++row)
      for (int column = 0; column < 80; ++column) {
        const bool here = row == c.row && column == c.column;
        EXPECT_EQ(image.dots(column, row), here ? c.dots : 0)
            << "pixel " << c.x << "," << c.y << " cell " << column << "," << row;
      }
  }
}

TEST(Braille, ADiagonalLineLiesOnTheDiagonalCellsAtAnySize) {
  Framebuffer fb = cga();
  for (int x = 0; x < 640; ++x) fb.set(x, x * 199 / 639, 1);
  struct Size {
    int columns, rows;
  };
  for (const Size s : {Size{80, 25}, Size{132, 43}, Size{40, 12}}) {
    BrailleImage image;
    image.render(fb, s.columns, s.rows);
    for (int column = 0; column < s.columns; ++column) {
      int lit = 0;
      for (int row = 0; row < s.rows; ++row) {
        if (image.dots(column, row) == 0) continue;
        ++lit;
        // The cell centre scaled to rows: column 40 of 80 x 25 gives 40.5 * 25 / 80 = 12.66, so
        // row 12, centred at 12.5, passes.
        const double on_diagonal = (column + 0.5) * s.rows / s.columns;
        EXPECT_LE(std::abs(row + 0.5 - on_diagonal), 1.0)
            << s.columns << "x" << s.rows << " cell " << column << "," << row;
      }
      EXPECT_GE(lit, 1) << "column " << column;
    }
  }
}

TEST(Braille, ACellTakesTheColourOfMostOfItsPixels) {
  Framebuffer fb(640, 350, 16, 1.37);
  // Cell 0,0 of 80 x 25 covers x 0..7, y 0..13.
  fb.set(0, 0, 7);
  // Two pixels of 12 outvote one of 7; the other 109 of the cell's 112 pixels stay 0 and must not
  // win.
  fb.set(1, 0, 12);
  fb.set(2, 0, 12);
  fb.set(8, 0, 3);  // the next cell
  BrailleImage image;
  image.render(fb, 80, 25);
  EXPECT_EQ(image.colour(0, 0), 12);
  EXPECT_EQ(image.colour(1, 0), 3);
  EXPECT_EQ(image.colour(2, 0), 0);
  EXPECT_EQ(image.dots(2, 0), 0);
}

// The text's glyphs are pixels of the framebuffer too: a cell of the text
// screen that shows something (a character, or reverse video) gives no
// dots; its neighbours do, on both screens.
TEST(Braille, LeavesOutThePixelsOfTextCells) {
  struct Screen {
    int height, cell_height, colours;
  };
  for (const Screen sc : {Screen{200, 8, 2}, Screen{350, 14, 16}}) {
    Framebuffer fb(640, sc.height, sc.colours, 1.0);
    // Every pixel of text cells (row 3, columns 9..11) and (row 24, column 0) lit.
    for (int y = 0; y < sc.height; ++y)
      for (int x = 0; x < 640; ++x) fb.set(x, y, 1);
    ScreenBuffer text;
    text.move_to(3, 9);
    text.write("a \x1b[7m \x1b[0m");  // a letter, a blank, a reverse blank
    text.move_to(24, 0);
    text.write("-");
    BrailleImage image;
    image.render(fb, 80, 25, &text);
    for (int row = 0; row < 25; ++row)
      for (int column = 0; column < 80; ++column) {
        const bool left_out =
            (row == 3 && (column == 9 || column == 11)) || (row == 24 && column == 0);
        EXPECT_EQ(image.dots(column, row), left_out ? 0 : 0xff)
            << sc.height << " cell " << column << "," << row;
      }
    EXPECT_TRUE(image.same_text(&text));
    text.move_to(3, 10);
    text.write("b");
    EXPECT_FALSE(image.same_text(&text));
    EXPECT_FALSE(image.same_text(nullptr));
    // Without text every pixel counts.
    image.render(fb, 80, 25);
    EXPECT_EQ(image.dots(9, 3), 0xff);
    EXPECT_TRUE(image.same_text(nullptr));
  }
}

TEST(Braille, PatternsAndTerminalColours) {
  std::string s;
  append_braille(s, 0x00);
  append_braille(s, 0xff);
  append_braille(s, 0x47);
  // The mask is added to U+2800, so 0x47, dots 1, 2, 3 and 7, gives U+2847.
  EXPECT_EQ(s, "\u2800\u28ff\u2847");
  struct Case {
    Rgb colour;
    int sgr;
  };
  for (const Case c :
       {Case{{0, 0, 0}, 30}, Case{{170, 0, 0}, 31}, Case{{255, 85, 85}, 91},
        Case{{255, 255, 255}, 97}, Case{{170, 170, 170}, 37}, Case{{85, 85, 255}, 94},
        Case{{0, 170, 0}, 32}, Case{{160, 90, 10}, 33}, Case{{200, 0, 0}, 31}})
    EXPECT_EQ(terminal_colour(c.colour), c.sgr)
        << int{c.colour.r} << "," << int{c.colour.g} << "," << int{c.colour.b};
}

}  // namespace
}  // namespace veskal
