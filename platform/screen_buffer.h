// The 80x25 text screen as a grid of character cells with a cursor.
// Output follows teletype rules: printable characters advance the cursor and
// wrap at column 80, "\n" goes to column 0 of the next row, the last row
// scrolls the screen up. ESC "[7m" and ESC "[0m" switch reverse video.
// Each row knows whether it continues the row above (the output wrapped
// into it), and the rows that scrolled off the top are kept for a while, so
// that a terminal can hand them to its own scrollback.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace veskal {

class ScreenBuffer {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  struct Cell {
    uint8_t ch = 0;  // 0 where nothing was ever written
    bool reverse = false;
    bool operator==(const Cell&) const = default;
  };
  using Row = std::array<Cell, kColumns>;
  // How many of the rows that scrolled off are kept until take_scrolls().
  static constexpr int kScrollKeep = 128;

  ScreenBuffer() { clear(); }

  void clear();
  void put(uint8_t c);
  void write(std::string_view s) {
    for (char c : s) put(static_cast<uint8_t>(c));
  }
  // Shows `c` in the cursor's cell as a character even where it is a
  // control code (the echo of a typed Esc), and advances as put() does.
  void put_glyph(uint8_t c);
  // The cursor one cell back; at column 0 of a row that continues the row
  // above, to the last column of that row. False at the start of the screen
  // or of an unwrapped row.
  bool step_back();

  int row() const { return row_; }
  int column() const { return column_; }
  void move_to(int row, int column);
  // Change one cell without moving the cursor.
  void set_char(int row, int column, uint8_t c) {
    cells_[row][column] = Cell{c, reverse_};
    mark(row);
  }
  const Cell& cell(int row, int column) const { return cells_[row][column]; }
  const Row& row_cells(int row) const { return cells_[row]; }
  // True if the output wrapped from the row above into `row`.
  bool continues_above(int row) const { return row > 0 && continued_[row]; }
  uint8_t char_at(int row, int column) const { return cells_[row][column].ch; }
  // The visible text of one row, character 0 shown as a blank, trailing blanks removed.
  std::string row_text(int row) const;
  // Rows whose cells changed since the last call of take_dirty_rows().
  uint32_t take_dirty_rows() {
    uint32_t d = dirty_;
    dirty_ = 0;
    return d;
  }
  // Scrolls since the last take_scrolls(); of these, the last
  // min(count, kScrollKeep) rows are kept: scrolled_row(0) is the oldest kept.
  long scroll_count() const { return scrolls_; }
  int kept_scrolls() const {
    return scrolls_ < kScrollKeep ? static_cast<int>(scrolls_) : kScrollKeep;
  }
  const Row& scrolled_row(int i) const {
    const long first = scrolls_ - kept_scrolls();
    return scrolled_[static_cast<std::size_t>((first + i) % kScrollKeep)];
  }
  void take_scrolls() { scrolls_ = 0; }
  // Every scroll since the buffer was made; take_scrolls() leaves it alone.
  long scrolls_ever() const { return scrolls_ever_; }

 private:
  void line_feed(bool wrapped);
  void advance();
  void mark(int row) { dirty_ |= 1u << row; }

  std::array<Row, kRows> cells_{};
  std::array<bool, kRows> continued_{};
  std::array<Row, kScrollKeep> scrolled_{};
  long scrolls_ = 0;
  long scrolls_ever_ = 0;
  int row_ = 0;
  int column_ = 0;
  bool reverse_ = false;
  int escape_state_ = 0;  // 0 none, 1 after ESC, 2 after ESC [
  std::string escape_params_;
  uint32_t dirty_ = 0;
};

}  // namespace veskal
