// The 80x25 text screen as a grid of character cells with a cursor.
// Output follows teletype rules: printable characters advance the cursor and
// wrap at column 80, "\n" goes to column 0 of the next row, the last row
// scrolls the screen up. ESC "[7m" and ESC "[0m" switch reverse video.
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
  };

  ScreenBuffer() { clear(); }

  void clear();
  void put(uint8_t c);
  void write(std::string_view s) {
    for (char c : s) put(static_cast<uint8_t>(c));
  }

  int row() const { return row_; }
  int column() const { return column_; }
  void move_to(int row, int column);
  // Change one cell without moving the cursor.
  void set_char(int row, int column, uint8_t c) {
    cells_[row][column] = Cell{c, reverse_};
    mark(row);
  }
  const Cell& cell(int row, int column) const { return cells_[row][column]; }
  uint8_t char_at(int row, int column) const { return cells_[row][column].ch; }
  // The visible text of one row, character 0 shown as a blank, trailing blanks removed.
  std::string row_text(int row) const;
  // Rows whose cells changed since the last call of take_dirty_rows().
  uint32_t take_dirty_rows() {
    uint32_t d = dirty_;
    dirty_ = 0;
    return d;
  }

 private:
  void line_feed();
  void mark(int row) { dirty_ |= 1u << row; }

  std::array<std::array<Cell, kColumns>, kRows> cells_{};
  int row_ = 0;
  int column_ = 0;
  bool reverse_ = false;
  int escape_state_ = 0;  // 0 none, 1 after ESC, 2 after ESC [
  std::string escape_params_;
  uint32_t dirty_ = 0;
};

}  // namespace veskal
