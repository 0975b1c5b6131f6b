/*
 * Turns a byte stream into cells of a fixed text grid. Each byte put passes through the
 * EscapeReader first, and only bytes outside a sequence reach the control codes or put_glyph.
 * Wrapping and "\n" both end in line_feed, which alone scrolls, saves the row that leaves the top
 * and records whether the new row continues the one above; step_back relies on that record.
 */
#include "platform/screen_buffer.h"

namespace veskal {

EscapeReader::Byte EscapeReader::take(uint8_t c) {
  if (state_ == 1) {
    state_ = c == '[' ? 2 : 0;
    params_.clear();
    final_ = 0;  // ESC and one byte set nothing
    return state_ == 2 ? Byte::kInside : Byte::kFinished;
  }
  if (state_ == 2) {
    if ((c >= '0' && c <= '9') || c == ';') {
      // Parameters past 16 characters are dropped, but the sequence is still read to its final
      // byte.
      if (params_.size() < 16) params_.push_back(static_cast<char>(c));
      return Byte::kInside;
    }
    state_ = 0;
    final_ = c;
    return Byte::kFinished;
  }
  if (c == 27) {
    state_ = 1;
    return Byte::kInside;
  }
  return Byte::kText;
}

// Reverse video, a half-read escape sequence and the kept scrolls survive a clear.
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
    // Unless every scroll is kept, the slots form a ring: scroll 130 lands in slot 130 % 128 = 2,
    // over the row of scroll 2.
    const std::size_t at = slot(scrolls_);
    if (at < scrolled_.size())
      scrolled_[at] = cells_[0];
    else
      scrolled_.push_back(cells_[0]);
    ++scrolls_;
    ++scrolls_ever_;
    for (int r = 0; r + 1 < kRows; ++r) {
      cells_[r] = cells_[r + 1];
      continued_[r] = continued_[r + 1];
    }
    cells_[kRows - 1].fill(Cell{});
    dirty_ = (1u << kRows) - 1;
  }
  // Set after the move, so it describes the new row; after a scroll it replaces the flag the loop
  // left in the last row.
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
  switch (escape_.take(c)) {
    case EscapeReader::Byte::kInside:
      return;
    case EscapeReader::Byte::kFinished:
      if (escape_.sets_attribute()) reverse_ = escape_.reverse();
      return;
    case EscapeReader::Byte::kText:
      break;
  }
  switch (c) {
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
      // At least one blank is written, and a wrap ends the loop too: from column 77 three blanks
      // lead to column 0 of the next row.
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
