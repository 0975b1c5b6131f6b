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
#include <vector>

namespace veskal {

// Reads the escape sequences of the screen's output, a byte at a time: ESC
// and the byte after it, or ESC "[", digits and semicolons, and a final
// byte. The screen takes them as attributes; a plain character stream
// leaves them out.
class EscapeReader {
 public:
  enum class Byte {
    kText,      // not part of a sequence
    kInside,    // ESC, or a byte of a sequence that goes on
    kFinished,  // the last byte of a sequence
  };
  Byte take(uint8_t c);
  // After kFinished: whether the sequence sets the attributes (ESC "[" ...
  // "m"), and if so whether reverse video is on after it.
  bool sets_attribute() const { return final_ == 'm'; }
  bool reverse() const { return params_ == "7"; }

 private:
  int state_ = 0;  // 0 none, 1 after ESC, 2 after ESC [
  uint8_t final_ = 0;
  std::string params_;
};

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
  // How many of the rows that scrolled off are kept until take_scrolls(),
  // unless every one is kept.
  static constexpr int kScrollKeep = 128;

  ScreenBuffer() { clear(); }

  // Keeps every row that scrolls off until take_scrolls(), not only the
  // last kScrollKeep: for an owner that takes them at least every
  // kScrollKeep scrolls or so (the memory grows until it does).
  void keep_every_scroll() { keep_every_ = true; }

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
  // min(count, kScrollKeep) rows are kept (every one after
  // keep_every_scroll()): scrolled_row(0) is the oldest kept.
  long scroll_count() const { return scrolls_; }
  long kept_scrolls() const {
    return keep_every_ || scrolls_ < kScrollKeep ? scrolls_ : kScrollKeep;
  }
  const Row& scrolled_row(long i) const {
    const long first = scrolls_ - kept_scrolls();
    return scrolled_[slot(first + i)];
  }
  void take_scrolls() { scrolls_ = 0; }
  // Every scroll since the buffer was made; take_scrolls() leaves it alone.
  long scrolls_ever() const { return scrolls_ever_; }

 private:
  void line_feed(bool wrapped);
  void advance();
  void mark(int row) { dirty_ |= 1u << row; }
  // Where the row of scroll `n` (counted from take_scrolls()) is kept.
  std::size_t slot(long n) const {
    return static_cast<std::size_t>(keep_every_ ? n : n % kScrollKeep);
  }

  std::array<Row, kRows> cells_{};
  std::array<bool, kRows> continued_{};
  std::vector<Row> scrolled_;  // grows to kScrollKeep, or as far as needed
  bool keep_every_ = false;
  long scrolls_ = 0;
  long scrolls_ever_ = 0;
  int row_ = 0;
  int column_ = 0;
  bool reverse_ = false;
  EscapeReader escape_;
  uint32_t dirty_ = 0;
};

}  // namespace veskal
