#include "session/error_report.h"

#include <gtest/gtest.h>

#include <string_view>

#include "core/symbol_table.h"
#include "data/channels.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using namespace std::string_view_literals;

struct ReportCase {
  int code;
  int current_line;
  const char* name;  // for messages that insert it
  std::string_view expected;
};

// The console output of one report, the cursor having been at column 0.
TEST(ErrorReport, HeadingsAndMessages) {
  const ReportCase cases[] = {
      {5, 0, "", "\nError 5: attempt to divide by zero\n\n"sv},
      {3, 0, "", "\nError 3: arithmetic overflow \n\n"sv},
      {21, 0, "", "\nError 21:\n\n"},  // a code without a message
      {19, 0, "ab", "\nError 19: array ab\0\0\0\0 was not DIMENSIONed\n\n"sv},
      {73, 0, "sin",
       "\nError 73: same symbol sin\0\0\0 used for\n       variable or procedure and array\n\n"sv},
      {33, 0, "",
       "\nError 33: illegal termination of a statement or variable,\n          or illegal variable type\n\n"sv},
      {-12, 0, "", "\nError 12: input/output line too long\n\n"sv},
      {-13, 0, "", " bad line number, or out of range\n\n"sv},
      {197, 0, "", "\n Escape from INPUT - variable unchanged, or 0 if new\n\n"sv},
  };
  for (const ReportCase& c : cases) {
    test::Session s;
    s.ws->name_buffer = make_name(c.name);
    s.ws->current_line = c.current_line;
    report_error(*s.ws, c.code);
    // Character 0 reaches the screen and prints as a blank on the stream.
    std::string with_blanks(c.expected);
    for (char& ch : with_blanks)
      if (ch == '\0') ch = ' ';
    EXPECT_EQ(s.console.output(), with_blanks) << "code " << c.code;
  }
}

TEST(ErrorReport, NamePrintsWithCharacterZeroOnTheScreen) {
  test::Session s;
  s.ws->name_buffer = make_name("ab");
  report_error(*s.ws, 19);
  // Row 1 holds the heading: "Error 19: array ab" then four cells of 0.
  const ScreenBuffer& screen = s.console.screen();
  EXPECT_EQ(screen.char_at(1, 17), 'b');
  EXPECT_EQ(screen.char_at(1, 18), 0);
  EXPECT_EQ(screen.char_at(1, 21), 0);
  EXPECT_EQ(screen.char_at(1, 22), ' ');
  EXPECT_EQ(s.ws->name_buffer, make_name("ab"));  // the buffer itself is restored
}

// A stored program of lines 10 and 20, each "x=1".
// Each record takes 8 bytes: the header, the code, "x=1" and the line feed.
void store_two_lines(Workspace& ws) {
  ws.program_end = kProgramStart;
  test::append_record(ws, 10, test::tokenised("{=}x=1"));
  test::append_record(ws, 20, test::tokenised("{=}x=1"));
}

TEST(ErrorReport, RunningProgramNamesTheLine) {
  test::Session s;
  store_two_lines(*s.ws);
  s.ws->running = true;
  s.ws->pos = kProgramStart + 8 + 5;  // inside line 20
  report_error(*s.ws, 5);
  EXPECT_EQ(s.console.output(), "\nError 5 at Line 20: attempt to divide by zero\n\n");
}

TEST(ErrorReport, StopsAndResumePosition) {
  test::Session s;
  store_two_lines(*s.ws);
  s.ws->running = true;
  s.ws->pos = kProgramStart + 7;  // the line feed of line 10
  report_error(*s.ws, 302);
  EXPECT_EQ(s.console.output(), "\n  Stopped at Line 10\n\n");
  EXPECT_EQ(s.ws->resume_position, kProgramStart + 7);

  s.console.clear_output();
  s.ws->trace_level = 1;  // lines already listed: a key stop prints nothing
  report_error(*s.ws, 302);
  EXPECT_EQ(s.console.output(), "\n\n");

  s.console.clear_output();
  s.ws->pos = kProgramStart + 15;
  report_error(*s.ws, 301);
  EXPECT_EQ(s.console.output(), "\n  Stopped at Line 20\n\n");
  EXPECT_EQ(s.ws->resume_position, 0);
}

TEST(ErrorReport, ErrorsResetChannelsFramesAndAutoNumbering) {
  test::Session s;
  Workspace& ws = *s.ws;
  std::FILE* f = std::tmpfile();
  ws.text_channels[1] = TextChannel{ChannelDevice::kFileOut, f, true, false, 0};
  ws.text_channels[3] = TextChannel{ChannelDevice::kFileOut, std::tmpfile(), true, true, 0};
  push_frame(ws, Frame{FrameKind::kFor});
  ws.auto_increment = 10;
  ws.current_line = 230;
  ws.last_line = 230;
  report_error(ws, 5);
  EXPECT_EQ(ws.text_channels[1].device, ChannelDevice::kScreen);
  EXPECT_TRUE(ws.text_channels[1].connected);
  EXPECT_FALSE(ws.text_channels[3].connected);
  EXPECT_FALSE(ws.text_channels[3].end_seen);
  EXPECT_EQ(ws.text_channels[3].file, nullptr);
  EXPECT_EQ(ws.frame_count, 0);
  EXPECT_EQ(ws.current_line, 220);
  EXPECT_EQ(ws.last_line, 220);
}

TEST(ErrorReport, ErrorsAreCountedAndTheFirstMayEndTheSession) {
  // Errors, those of a line being entered and the escape from `input`
  // among them, count; program and run stops do not.
  test::Session s;
  for (int code : {5, 301, -13, 302, 197, 303, -1, 306}) report_error(*s.ws, code);
  EXPECT_EQ(s.ws->errors_reported, 4);

  test::Session bail;
  bail.ws->end_at_error = true;
  report_error(*bail.ws, 302);  // a stop goes on
  bail.console.clear_output();
  try {
    report_error(*bail.ws, 5);
    ADD_FAILURE() << "the session goes on after an error";
  } catch (const SessionEnd& end) {
    EXPECT_EQ(end.status, kErrorReportedStatus);
    EXPECT_EQ(kErrorReportedStatus, 3);
  }
  // The report is whole before the session ends.
  EXPECT_EQ(bail.console.output(), "\nError 5: attempt to divide by zero\n\n");
  EXPECT_EQ(bail.ws->errors_reported, 1);
}

}  // namespace
}  // namespace veskal
