#include "session/screen_editor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/characters.h"
#include "core/error.h"

namespace veskal {

namespace {

constexpr int kLastRow = ScreenBuffer::kRows - 1;
constexpr int kLastColumn = ScreenBuffer::kColumns - 1;
constexpr int kMaxLineChars = 175;  // as typed

// Removes the character at `column`; the rest of the row moves one left and
// a blank fills the last column.
void remove_at(ScreenBuffer& screen, int row, int column) {
  for (int c = column; c < kLastColumn; ++c) screen.set_char(row, c, screen.char_at(row, c + 1));
  screen.set_char(row, kLastColumn, ' ');
}

// Inserts `ch` at `column`; the rest of the row moves one right and the last
// column's character is lost.
void insert_at(ScreenBuffer& screen, int row, int column, uint8_t ch) {
  for (int c = kLastColumn; c > column; --c) screen.set_char(row, c, screen.char_at(row, c - 1));
  screen.set_char(row, column, ch);
}

// Cells of a prompt at the start of a row: ">", or an auto-numbering
// prompt ("230>" and the blanks of its tab). No valid line starts so.
int prompt_length(const ScreenBuffer& screen, int row) {
  int c = 0;
  while (c < 5 && is_digit(screen.char_at(row, c))) ++c;
  if (screen.char_at(row, c) != '>') return 0;
  ++c;
  if (c > 1)
    while (c < kLastColumn && screen.char_at(row, c) == ' ') ++c;
  return c;
}

// Takes the cursor row, or the whole line that wrapped over several rows
// (the first row to the last, whichever of them the cursor is on).
void take_row(Workspace& ws) {
  Console& con = ws.console;
  const ScreenBuffer& screen = con.screen();
  int first = screen.row();
  while (screen.continues_above(first)) --first;
  int last = screen.row();
  while (last < kLastRow && screen.continues_above(last + 1)) ++last;
  std::string line;
  for (int row = first; row <= last; ++row) {
    // A row that wrapped into the next one was filled to its last column.
    const int end = row < last ? ScreenBuffer::kColumns : kLastColumn;
    for (int c = row == first ? prompt_length(screen, row) : 0; c < end; ++c)
      if (const uint8_t ch = screen.char_at(row, c); ch != 0) line.push_back(static_cast<char>(ch));
  }
  // Blanks at the end of a wrapped line do not make it too long.
  if (first != last)
    while (!line.empty() && line.back() == ' ') line.pop_back();
  con.cursor_to_bottom_right();
  con.end_line();
  if (static_cast<int>(line.size()) > kMaxLineChars) {
    ws.text[kLineStart] = kLineFeed;
    raise_on_entry(kLineTooLong);
  }
  std::memcpy(&ws.text[kLineStart], line.data(), line.size());
  ws.text[kLineStart + line.size()] = kLineFeed;
}

}  // namespace

void screen_editor(Workspace& ws) {
  Console& con = ws.console;
  ws.reenter_editor = false;
  con.move_cursor(ws.editor_row, ws.editor_column);
  for (;;) {
    const int key = con.read_key_silent();
    ScreenBuffer& screen = con.screen();
    const int row = screen.row();
    const int column = screen.column();
    if (key == 0) {
      switch (con.read_scan_code()) {
        case scan::kLeft:
          con.cursor_left();
          break;
        case scan::kRight:
          con.cursor_right();
          break;
        case scan::kUp:
          con.cursor_up();
          break;
        case scan::kDown:
          con.cursor_down();
          break;
        case scan::kHome:
          con.cursor_to_column_0();
          break;
        case scan::kEnd:
          con.cursor_to_column_79();
          break;
        case scan::kPgUp:
          con.cursor_home();
          break;
        case scan::kPgDn:
          con.cursor_to_bottom_right();
          break;
        case scan::kDel:
          remove_at(screen, row, column);
          break;
        case scan::kF10:
        case scan::kShiftF10:
          ws.editor_row = row;
          ws.editor_column = column;
          take_row(ws);
          ws.reenter_editor = true;
          return;
        default:
          break;  // other extended keys do nothing here
      }
      continue;
    }
    if (key == key::kEnter) {
      ws.editor_row = std::max(row - 2, 0);
      ws.editor_column = column;
      take_row(ws);
      return;
    }
    if (key == key::kBackspace) {
      if (column > 0) {
        remove_at(screen, row, column - 1);
        con.cursor_left();
      }
      continue;
    }
    if (key < ' ' || key == key::kDelete) continue;  // other control characters
    insert_at(screen, row, column, static_cast<uint8_t>(key));
    con.cursor_right();
  }
}

}  // namespace veskal
