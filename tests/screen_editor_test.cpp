#include "session/screen_editor.h"

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "core/keywords.h"
#include "session/line_input.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// A session whose screen shows `rows` from row 0 and whose editor was last
// left at (row, column).
struct EditorScreen : test::Session {
  EditorScreen(std::initializer_list<const char*> rows, int row, int column) {
    for (const char* r : rows) {
      console.write(r);
      console.end_line();
    }
    ws->editor_row = row;
    ws->editor_column = column;
  }
  std::string taken() const { return text_from(kLineStart); }
  int row() const { return console.screen().row(); }
  int column() const { return console.screen().column(); }
};

TEST(ScreenEditor, EnterTakesTheCursorRow) {
  EditorScreen s({"first", "   10\tx = 1", "third"}, 0, 3);
  s.console.press(scan::kDown);
  s.console.type("\r");
  screen_editor(*s.ws);
  EXPECT_EQ(s.taken(), "   10   x = 1");  // the tab was written as blanks
  EXPECT_EQ(s.ws->editor_row, 0);         // two rows above row 1, at least row 0
  EXPECT_EQ(s.ws->editor_column, 3);
  EXPECT_FALSE(s.ws->reenter_editor);
  EXPECT_EQ(s.row(), ScreenBuffer::kRows - 1);  // row 24 ended: a fresh line
  EXPECT_EQ(s.column(), 0);
}

TEST(ScreenEditor, EditingARow) {
  EditorScreen s({"abcd"}, 0, 1);
  s.console.type("XY");         // inserted: aXYbcd
  s.console.press(scan::kDel);  // b removed: aXYcd
  s.console.type("\b");         // Y removed: aXcd
  s.console.press(scan::kHome);
  s.console.type("\b");  // at column 0 nothing happens
  s.console.press(scan::kEnd);
  s.console.press(scan::kRight);  // stays at column 79
  s.console.press(scan::kF1);     // other extended keys do nothing
  s.console.type("\r");
  screen_editor(*s.ws);
  EXPECT_EQ(s.taken(), "aXcd ");  // the blank that Del and Backspace left behind
  EXPECT_EQ(s.ws->editor_column, ScreenBuffer::kColumns - 1);
}

TEST(ScreenEditor, RowIsTakenUpToColumn78WithoutEmptyCells) {
  EditorScreen s({}, 0, 0);
  s.console.write("ab");
  s.console.move_cursor(0, 6);
  s.console.write("c");
  s.console.press(scan::kPgUp);
  s.console.type("\r");
  screen_editor(*s.ws);
  EXPECT_EQ(s.taken(), "abc");
}

TEST(ScreenEditor, InsertingIntoAFullRowLosesTheLastColumn) {
  EditorScreen s({""}, 1, 0);
  s.console.write(std::string(78, 'z') + "L");
  s.console.type("q\r");
  screen_editor(*s.ws);
  EXPECT_EQ(s.taken(), "q" + std::string(78, 'z'));   // column 79 is never taken
  EXPECT_EQ(s.console.screen().char_at(0, 79), 'L');  // pushed there; the row scrolled up by one
}

TEST(ScreenEditor, APromptAtTheRowStartIsDropped) {
  struct Case {
    const char* row;
    const char* taken;
  };
  for (const Case& c : {Case{">print 1", "print 1"}, Case{"230>\tx = 1", "x = 1"}, Case{"7>", ""},
                        Case{"   10 y=2>1", "   10 y=2>1"}}) {
    EditorScreen s({c.row}, 0, 3);
    s.console.type("\r");
    screen_editor(*s.ws);
    EXPECT_EQ(s.taken(), c.taken) << c.row;
  }
}

TEST(ScreenEditor, AWrappedLineIsTakenWhole) {
  // A listed line of 100 characters fills row 1 and goes on in row 2; one
  // of exactly 80 fills row 3 and leaves row 4 empty.
  const std::string wide = "   10 print " + std::string(89, 'w');
  const std::string full = "   20 x=" + std::string(72, '8');
  for (int row : {1, 2}) {
    EditorScreen s({"first", wide.c_str(), full.c_str(), "last"}, row, 5);
    s.console.type("\r");
    screen_editor(*s.ws);
    EXPECT_EQ(s.taken(), wide) << row;
  }
  for (int row : {3, 4}) {
    EditorScreen s({"first", wide.c_str(), full.c_str(), "last"}, row, 0);
    s.console.type("\r");
    screen_editor(*s.ws);
    EXPECT_EQ(s.taken(), full) << row;
  }
  EditorScreen s({"first", wide.c_str(), full.c_str(), "last"}, 5, 0);
  s.console.type("\r");
  screen_editor(*s.ws);
  EXPECT_EQ(s.taken(), "last");
}

TEST(ScreenEditor, AWrappedLineTooLongIsRefused) {
  const std::string huge = std::string(200, 'h');
  EditorScreen s({huge.c_str()}, 1, 0);
  s.console.type("\r");
  try {
    screen_editor(*s.ws);
    ADD_FAILURE() << "no error";
  } catch (const VeskalError& e) {
    EXPECT_EQ(e.code, -12);
  }
  EXPECT_EQ(s.taken(), "");
}

TEST(ScreenEditor, EdgesKeepTheCursor) {
  EditorScreen s({"top"}, 0, 0);
  s.console.press(scan::kUp);
  s.console.press(scan::kLeft);
  s.console.press(scan::kF10);
  screen_editor(*s.ws);
  EXPECT_EQ(s.taken(), "top");
  EXPECT_EQ(s.ws->editor_row, 0);
  EXPECT_EQ(s.ws->editor_column, 0);
  EXPECT_TRUE(s.ws->reenter_editor);

  s.ws->editor_row = ScreenBuffer::kRows - 1;
  s.console.press(scan::kPgDn);
  s.console.press(scan::kDown);
  s.console.press(scan::kF10);
  screen_editor(*s.ws);
  EXPECT_EQ(s.ws->editor_row, ScreenBuffer::kRows - 1);
  EXPECT_EQ(s.ws->editor_column, ScreenBuffer::kColumns - 1);
}

TEST(ScreenEditor, F10StoresLinesOneAfterAnother) {
  // Each taken row ends the screen's last line, so the screen moves up by
  // one row: F10 on the same row takes the next listed line.
  EditorScreen s({"   10 x=1", "   20 y=2", "run"}, 0, 0);
  s.console.press(scan::kF10);
  s.console.press(scan::kF10);
  s.console.press(scan::kF10);
  s.console.press(scan::kF10);
  EXPECT_TRUE(read_line(*s.ws));  // the F10 key at the prompt opens the editor
  EXPECT_EQ(s.taken(), std::string(1, static_cast<char>(kw::kRun)));
  EXPECT_FALSE(s.ws->reenter_editor);
  const Workspace& ws = *s.ws;
  EXPECT_EQ(ws.program_end, kProgramStart + 16);
  EXPECT_EQ(ws.at(kProgramStart + 1), 10);
  EXPECT_EQ(ws.at(kProgramStart + 9), 20);
}

}  // namespace
}  // namespace veskal
