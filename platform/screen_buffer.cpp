/*
 * Keeps the text screen as a grid of cells with a cursor, fed one byte at a time through put.
 * Glyphs and line feeds move the cursor, scroll the grid at the bottom and mark the changed rows
 * in dirty_, one bit per row. continued_ records which rows began by wrapping.
 */
#include "platform/screen_buffer.h"

namespace veskal {

void ScreenBuffer::clear() {
  for (auto& r : cells_) r.fill(Cell{});
  continued_.fill(false);
  row_ = column_ = 0;
  dirty_ = (1u << kRows) - 1;
}

void ScreenBuffer::move_to(int row, int column) {
  row_ = row < 0 ? 0 : (row >= kRows ? kRows - 1 : row);
  column_ = column < 0 ? 0 : (column >= kColumns ? kColumns - 1 : column);
}

void ScreenBuffer::line_feed(bool wrapped) {
  if (row_ + 1 < kRows) {
    ++row_;
  } else {
    // The top row is saved before the shift overwrites it; the slots are reused in turn, the
    // oldest first.
    scrolled_[static_cast<std::size_t>(scrolls_ % kScrollKeep)] = cells_[0];
    ++scrolls_;
    ++scrolls_ever_;
    for (int r = 0; r + 1 < kRows; ++r) {
      cells_[r] = cells_[r + 1];
      continued_[r] = continued_[r + 1];
    }
    cells_[kRows - 1].fill(Cell{});
    dirty_ = (1u << kRows) - 1;
  }
  continued_[row_] = wrapped;
}

void ScreenBuffer::advance() {
  if (++column_ == kColumns) {
    column_ = 0;
    line_feed(true);
  }
}

void ScreenBuffer::put_glyph(uint8_t c) {
  cells_[row_][column_] = Cell{c, reverse_};
  // The row is marked before advance, which may move row_ on.
  mark(row_);
  advance();
}

bool ScreenBuffer::step_back() {
  if (column_ > 0) {
    --column_;
    return true;
  }
  if (!continues_above(row_)) return false;
  --row_;
  column_ = kColumns - 1;
  return true;
}

void ScreenBuffer::put(uint8_t c) {
  if (escape_state_ == 1) {
    escape_state_ = c == '[' ? 2 : 0;
    escape_params_.clear();
    return;
  }
  if (escape_state_ == 2) {
    if ((c >= '0' && c <= '9') || c == ';') {
      // Further parameter characters are swallowed but not kept, which bounds the string.
      if (escape_params_.size() < 16) escape_params_.push_back(static_cast<char>(c));
      return;
    }
    escape_state_ = 0;
    // Just "7" turns reverse on; another parameter, or none, turns it off.
    if (c == 'm') reverse_ = escape_params_ == "7";
    return;
  }
  switch (c) {
    case 27:
      escape_state_ = 1;
      return;
    case '\n':
      column_ = 0;
      line_feed(false);
      return;
    case '\r':
      column_ = 0;
      return;
    case '\b':
      if (column_ > 0) --column_;
      return;
    case '\t':
      // Writes at least one blank: column 5 goes to 8, and column 8 to 16.
      do {
        put(' ');
      } while (column_ % 8 != 0);
      return;
    case 7:
      return;
    default:
      break;
  }
  put_glyph(c);
}

std::string ScreenBuffer::row_text(int row) const {
  std::string s;
  for (const Cell& cell : cells_[row]) s.push_back(cell.ch == 0 ? ' ' : static_cast<char>(cell.ch));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace veskal
