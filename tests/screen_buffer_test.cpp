#include "platform/screen_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace veskal {
namespace {

TEST(ScreenBuffer, NothingWrittenReadsAsZero) {
  ScreenBuffer s;
  EXPECT_EQ(s.char_at(0, 0), 0);
  EXPECT_EQ(s.char_at(24, 79), 0);
  s.write("ab");
  s.move_to(0, 5);
  s.write("c");
  EXPECT_EQ(s.char_at(0, 3), 0);
  EXPECT_EQ(s.row_text(0), "ab   c");
  EXPECT_EQ(s.row_text(1), "");
}

TEST(ScreenBuffer, WrapsAtColumn80) {
  ScreenBuffer s;
  s.write(std::string(80, 'a'));
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.column(), 0);
  s.write("b");
  EXPECT_EQ(s.char_at(0, 79), 'a');
  EXPECT_EQ(s.char_at(1, 0), 'b');
  EXPECT_EQ(s.column(), 1);
}

TEST(ScreenBuffer, ScrollsOnTheLastRow) {
  ScreenBuffer s;
  for (int i = 0; i < 25; ++i) {
    if (i) s.write("\n");
    s.write("L" + std::to_string(i));
  }
  EXPECT_EQ(s.row(), 24);
  EXPECT_EQ(s.row_text(0), "L0");
  EXPECT_EQ(s.row_text(24), "L24");
  s.take_dirty_rows();
  s.write("\n");
  EXPECT_EQ(s.row(), 24);
  EXPECT_EQ(s.column(), 0);
  EXPECT_EQ(s.row_text(0), "L1");
  EXPECT_EQ(s.row_text(23), "L24");
  EXPECT_EQ(s.row_text(24), "");
  EXPECT_EQ(s.char_at(24, 0), 0);
  EXPECT_EQ(s.take_dirty_rows(), (1u << 25) - 1);  // every row moved
  // A full last row scrolls as well.
  s.write(std::string(80, 'x'));
  EXPECT_EQ(s.row_text(23), std::string(80, 'x'));
  EXPECT_EQ(s.row(), 24);
}

TEST(ScreenBuffer, WrappedRowsAreMarkedAndFollowTheScroll) {
  ScreenBuffer s;
  s.write("short\n");
  s.write(std::string(85, 'w') + "\nnext");
  EXPECT_FALSE(s.continues_above(0));
  EXPECT_FALSE(s.continues_above(1));
  EXPECT_TRUE(s.continues_above(2));  // the output wrapped into it
  EXPECT_FALSE(s.continues_above(3));
  // Stepping back crosses the wrap, but not the start of an unwrapped row.
  s.move_to(2, 0);
  EXPECT_TRUE(s.step_back());
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.column(), 79);
  s.move_to(1, 0);
  EXPECT_FALSE(s.step_back());
  EXPECT_EQ(s.row(), 1);
  // The flags move with the rows; the rows that leave the top are kept in order.
  s.move_to(3, 4);
  s.take_scrolls();
  for (int i = 0; i < 22; ++i) s.write("\n");
  EXPECT_EQ(s.scroll_count(), 1);
  s.write("\n\n");
  EXPECT_EQ(s.scroll_count(), 3);
  EXPECT_EQ(s.row_text(0), "next");
  EXPECT_EQ(s.kept_scrolls(), 3);
  EXPECT_EQ(s.scrolled_row(0)[0].ch, 's');
  EXPECT_EQ(s.scrolled_row(1)[0].ch, 'w');
  EXPECT_EQ(s.scrolled_row(2)[79].ch, 0);  // the wrapped part: five w, then nothing
  EXPECT_EQ(s.scrolled_row(2)[4].ch, 'w');
  s.clear();
  EXPECT_FALSE(s.continues_above(2));
}

TEST(ScreenBuffer, KeepsTheLastRowsThatScrolledOrEveryOne) {
  for (const bool every : {false, true}) {
    ScreenBuffer s;
    if (every) s.keep_every_scroll();
    for (int round = 0; round < 2; ++round) {
      // 24 line feeds reach the last row; each of the 300 after it scrolls
      // one row off the top: the 24 blank rows, then the numbers 0..275.
      std::string text(24, '\n');
      for (int i = 0; i < 300; ++i) text += std::to_string(round * 1000 + i) + "\n";
      s.move_to(0, 0);
      s.write(text);
      ASSERT_EQ(s.scroll_count(), 300);
      const long kept = s.kept_scrolls();
      EXPECT_EQ(kept, every ? s.scroll_count() : ScreenBuffer::kScrollKeep) << every;
      // The kept rows are the last ones, in order, whatever came before.
      for (long i = 0; i < kept; ++i) {
        const long n = 300 - kept + i;
        const ScreenBuffer::Row& row = s.scrolled_row(i);
        std::string shown;
        for (const ScreenBuffer::Cell& c : row)
          if (c.ch != 0) shown.push_back(static_cast<char>(c.ch));
        EXPECT_EQ(shown, n < 24 ? "" : std::to_string(round * 1000 + n - 24)) << every << " " << i;
      }
      s.take_scrolls();
      s.clear();
    }
  }
}

TEST(ScreenBuffer, BackspaceAndCarriageReturn) {
  ScreenBuffer s;
  s.write("\b");
  EXPECT_EQ(s.column(), 0);  // stays at column 0
  s.write("abc\b");
  EXPECT_EQ(s.column(), 2);
  EXPECT_EQ(s.char_at(0, 2), 'c');  // moving back erases nothing
  s.write("\r");
  EXPECT_EQ(s.column(), 0);
  EXPECT_EQ(s.row(), 0);
}

TEST(ScreenBuffer, TabGoesToTheNextMultipleOf8) {
  ScreenBuffer s;
  s.write("ab\t");
  EXPECT_EQ(s.column(), 8);
  EXPECT_EQ(s.char_at(0, 2), ' ');
  EXPECT_EQ(s.char_at(0, 7), ' ');
  s.write("\t");
  EXPECT_EQ(s.column(), 16);
  s.move_to(0, 79);
  s.write("\t");
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.column(), 0);
}

TEST(ScreenBuffer, ReverseVideo) {
  ScreenBuffer s;
  s.write("a\x1b[7mb\x1b[0mc");
  EXPECT_EQ(s.row_text(0), "abc");  // the sequences take no cells
  EXPECT_EQ(s.column(), 3);
  EXPECT_FALSE(s.cell(0, 0).reverse);
  EXPECT_TRUE(s.cell(0, 1).reverse);
  EXPECT_FALSE(s.cell(0, 2).reverse);
}

TEST(ScreenBuffer, LineFeedAndDirtyRows) {
  ScreenBuffer s;
  s.take_dirty_rows();
  s.move_to(2, 5);
  s.write("x\ny");
  EXPECT_EQ(s.char_at(2, 5), 'x');
  EXPECT_EQ(s.char_at(3, 0), 'y');
  EXPECT_EQ(s.take_dirty_rows(), (1u << 2) | (1u << 3));
  EXPECT_EQ(s.take_dirty_rows(), 0u);
  s.move_to(30, -4);  // clamped to the screen
  EXPECT_EQ(s.row(), 24);
  EXPECT_EQ(s.column(), 0);
}

}  // namespace
}  // namespace veskal
