#include "session/line_input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/keywords.h"
#include "data/program_listing.h"
#include "session/error_report.h"
#include "session/session.h"
#include "session/tokeniser.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

std::string k(int code) {
  return std::string(1, static_cast<char>(code));
}

// What one call of read_line came to.
struct Result {
  bool command = false;  // a command line is ready
  bool ended = false;    // the typed keys ran out
  int error = 0;
};

Result read(test::Session& s) {
  Result r;
  try {
    r.command = read_line(*s.ws);
  } catch (const VeskalError& e) {
    r.error = e.code;
  } catch (const SessionEnd& end) {
    EXPECT_EQ(end.status, 0);
    r.ended = true;
  }
  return r;
}

// Types `keys` and reads lines until the keys run out; returns the first error.
int type_lines(test::Session& s, std::string_view keys) {
  s.console.type(keys);
  for (;;) {
    Result r = read(s);
    if (r.error != 0) return r.error;
    if (r.ended) return 0;
  }
}

std::string bytes(const Workspace& ws, int from, int count) {
  return std::string(reinterpret_cast<const char*>(&ws.text[static_cast<std::size_t>(from)]),
                     static_cast<std::size_t>(count));
}

// The bytes a stored record must hold, written out here rather than taken
// from write_record_header, so that the layout itself is checked.
std::string record(int number, const std::string& body) {
  std::string r;
  r += static_cast<char>(number >> 8);
  r += static_cast<char>(number & 0xff);
  r += static_cast<char>(body.size() + 4);
  return r + body + "\n";
}

// The command line at position 4 up to its line feed.
std::string command_text(const test::Session& s) {
  return s.text_from(kLineStart);
}

TEST(StoreLine, InsertReplaceDeleteByteByByte) {
  test::Session s;
  Workspace& ws = *s.ws;
  ws.resume_position = 500;
  ws.data_pointer = 300;
  ASSERT_EQ(type_lines(s, "10 x=1\n"), 0);
  EXPECT_EQ(bytes(ws, kProgramStart, 8), record(10, k(80) + "x=1"));
  EXPECT_EQ(ws.program_end, kProgramStart + 8);
  EXPECT_EQ(ws.resume_position, 0);  // `go` is no longer possible
  EXPECT_EQ(ws.data_pointer, kProgramStart);

  ASSERT_EQ(type_lines(s, "300 print y\n5 y = 2\n"), 0);
  const std::string five = record(5, k(80) + "y=2");
  const std::string ten = record(10, k(80) + "x=1");
  const std::string three_hundred = record(300, k(kw::kPrint) + "y");
  EXPECT_EQ(bytes(ws, kProgramStart, ws.program_end - kProgramStart), five + ten + three_hundred);

  // The same number again replaces the line; the end moves by the difference.
  const int end_before = ws.program_end;
  ws.resume_position = 500;
  ASSERT_EQ(type_lines(s, "10 x=1234\n"), 0);
  EXPECT_EQ(ws.program_end, end_before + 3);
  EXPECT_EQ(bytes(ws, kProgramStart, ws.program_end - kProgramStart),
            five + record(10, k(80) + "x=1234") + three_hundred);
  EXPECT_EQ(ws.resume_position, 0);

  // The number alone deletes it.
  ASSERT_EQ(type_lines(s, "10\n"), 0);
  EXPECT_EQ(bytes(ws, kProgramStart, ws.program_end - kProgramStart), five + three_hundred);
  EXPECT_EQ(ws.text[kFixedLineFeed], kLineFeed);
}

TEST(StoreLine, ProgramTooLargeChangesNothing) {
  test::Session s;
  Workspace& ws = *s.ws;
  std::string body = k(80) + "x=" + std::string(160, '1');
  int number = 1;
  for (;;) {
    std::string rec = record(number, body);
    for (std::size_t i = 0; i < rec.size(); ++i) ws.text[1 + i] = static_cast<uint8_t>(rec[i]);
    const int end = ws.program_end;
    try {
      store_line(ws, number, static_cast<int>(rec.size()));
    } catch (const VeskalError& e) {
      EXPECT_EQ(e.code, -39);
      EXPECT_EQ(ws.program_end, end);
      EXPECT_GT(end + static_cast<int>(rec.size()), kProgramLimit);
      break;
    }
    ASSERT_LE(ws.program_end, kProgramLimit);
    ++number;
  }
  const int size = static_cast<int>(body.size()) + 4;
  EXPECT_EQ(number, (kProgramLimit - kProgramStart) / size + 1);
}

TEST(StoreLine, DynamicLineBookkeeping) {
  test::Session s;
  Workspace& ws = *s.ws;
  ASSERT_EQ(type_lines(s, "100 DYNAMIC\n"), 0);
  EXPECT_EQ(ws.dynamic_line, 100);
  EXPECT_EQ(type_lines(s, "200 DYNAMIC\n"), -104);
  EXPECT_EQ(ws.program_end, kProgramStart + 5);
  ASSERT_EQ(type_lines(s, "100 x=1\n"), 0);  // replaced by something else
  EXPECT_EQ(ws.dynamic_line, 0);
  ASSERT_EQ(type_lines(s, "200 DYNAMIC\n200\n"), 0);
  EXPECT_EQ(ws.dynamic_line, 0);
}

TEST(ReadLine, LineNumbers) {
  test::Session s;
  Workspace& ws = *s.ws;
  EXPECT_EQ(type_lines(s, "10x=1\n"), -35);
  EXPECT_EQ(ws.program_end, kProgramStart);

  s.console.clear_output();
  EXPECT_EQ(type_lines(s, "40000 x=1\n"), -13);
  EXPECT_NE(s.console.output().find("Error 13 at Line 40000:"), std::string::npos);
  report_error(ws, -13);
  EXPECT_NE(s.console.output().find("Error 13 at Line 40000: bad line number, or out of range"),
            std::string::npos);

  // A leading 0 with anything after it is a bad number without digits.
  for (const char* typed : {"0 x=1\n", "05 x=1\n"}) {
    s.console.clear_output();
    EXPECT_EQ(type_lines(s, typed), -13) << typed;
    EXPECT_NE(s.console.output().find("Error 13 at Line :"), std::string::npos);
  }

  ASSERT_EQ(type_lines(s, "20 x=1\n"), 0);
  EXPECT_EQ(ws.last_line, 20);
  ASSERT_EQ(type_lines(s, " 0 \n"), 0);  // 0 alone
  EXPECT_EQ(ws.last_line, 0);
  EXPECT_EQ(ws.current_line, 0);
  EXPECT_EQ(ws.program_end, kProgramStart + 8);
}

TEST(ReadLine, CommandLine) {
  test::Session s;
  Workspace& ws = *s.ws;
  ws.running = true;
  ws.real_top = 900;
  ws.operator_top = 5;
  s.console.type("  print 'a  b'\n");
  Result r = read(s);
  ASSERT_TRUE(r.command);
  EXPECT_EQ(command_text(s), k(kw::kPrint) + "'a  b'");
  EXPECT_EQ(ws.pos, kLineStart + 1);
  EXPECT_EQ(ws.real_top, kRealSlots);
  EXPECT_EQ(ws.operator_top, 0);
  EXPECT_FALSE(ws.running);
  EXPECT_EQ(s.console.output().substr(0, 1), ">");
}

TEST(ReadLine, LineLength) {
  test::Session s;
  const std::string longest = "x=" + std::string(173, '1');
  s.console.type(longest + "\n");
  Result r = read(s);
  ASSERT_TRUE(r.command);
  EXPECT_EQ(command_text(s), k(80) + longest);

  // The 176th character fails at once, before any Enter.
  s.console.type(longest + "1");
  EXPECT_EQ(read(s).error, -12);

  // What was typed beyond the cut goes with the refused line: it is no
  // numbered line of its own.
  test::Session t;
  EXPECT_EQ(type_lines(t, longest + "x20 z=5\ny=1\n"), -12);
  report_error(*t.ws, -12);
  EXPECT_EQ(type_lines(t, ""), 0);
  EXPECT_EQ(t.ws->program_end, kProgramStart);
  EXPECT_EQ(command_text(t), k(80) + "y=1");
}

TEST(ReadLine, EditingKeys) {
  test::Session s;
  s.console.type("\b\bxy\b=1\n");
  ASSERT_TRUE(read(s).command);
  EXPECT_EQ(command_text(s), k(80) + "x=1");
  s.console.type("junk\x15z=2\n");  // Ctrl-U drops what was typed
  ASSERT_TRUE(read(s).command);
  EXPECT_EQ(command_text(s), k(80) + "z=2");
  // Backspace writes a blank over the last character; with nothing typed
  // it does nothing, so the prompt stays.
  EXPECT_EQ(s.console.output(), ">xy\b \b=1\n>junk\n>z=2\n");
  EXPECT_EQ(s.console.screen().row_text(0), ">x=1");
}

TEST(ReadLine, FunctionKeys) {
  struct Case {
    uint8_t scan;
    int code;
    const char* shown;
    int typed;  // characters typed before the key
  };
  const std::vector<Case> cases = {{scan::kF1, kw::kRun, "run", 3},
                                   {scan::kF1 + 7, kw::kGo, "go", 0},
                                   {scan::kShiftF1 + 6, kw::kListPlus, "list+", 100},
                                   {scan::kShiftF1 + 8, kw::kEdit, "edit", 3}};
  for (const Case& c : cases) {
    test::Session s;
    s.ws->auto_increment = 10;  // a function key is a command even then
    s.console.type(std::string(static_cast<std::size_t>(c.typed), 'a'));
    s.console.press(c.scan);
    Result r = read(s);
    ASSERT_TRUE(r.command);
    EXPECT_EQ(command_text(s), k(c.code));
    EXPECT_EQ(s.ws->pos, kLineStart + 1);
    EXPECT_EQ(s.ws->program_end, kProgramStart);
    // The typed text is gone from the screen (also from the row it wrapped
    // into): the line shows what runs.
    EXPECT_EQ(s.console.screen().row_text(0), std::string("210>    ") + c.shown);
    EXPECT_EQ(s.console.screen().row_text(1), "");
  }
  for (uint8_t stray : {scan::kUp, scan::kIns, scan::kDel}) {
    test::Session s;
    s.console.type("x=1");
    s.console.press(stray);
    EXPECT_EQ(read(s).error, -1);
  }
}

TEST(ReadLine, AutoNumbering) {
  test::Session s;
  Workspace& ws = *s.ws;
  ws.auto_increment = 10;
  ASSERT_EQ(type_lines(s, "x=1\n"), 0);
  EXPECT_EQ(bytes(ws, kProgramStart, 8), record(210, k(80) + "x=1"));
  EXPECT_EQ(s.console.output().substr(0, 5), "210>\t");
  EXPECT_NE(s.console.output().find("220>\t"), std::string::npos);

  // `/` alone switches numbering off, and on again with the same increment.
  s.console.clear_output();
  ASSERT_EQ(type_lines(s, "/\n"), 0);
  EXPECT_EQ(ws.auto_increment, 0);
  EXPECT_EQ(s.console.output(), "220>\t/\n>");
  s.console.clear_output();
  ASSERT_EQ(type_lines(s, "/\n"), 0);
  EXPECT_EQ(ws.auto_increment, 10);
  EXPECT_EQ(s.console.output(), ">/\n220>\t");

  // A `/` in front makes a command line.
  s.console.type("/x=2\n");
  ASSERT_TRUE(read(s).command);
  EXPECT_EQ(command_text(s), k(80) + "x=2");
  EXPECT_EQ(ws.program_end, kProgramStart + 8);
}

TEST(ReadLine, ErrorOffersTheFailedNumberAgain) {
  test::Session s;
  Workspace& ws = *s.ws;
  ws.auto_increment = 10;
  ASSERT_EQ(type_lines(s, "x=1\n"), 0);  // line 210
  EXPECT_EQ(type_lines(s, "nonsense\n"), -1);
  s.console.clear_output();
  report_error(ws, -1);
  // The heading names the line that failed, not the one before it.
  EXPECT_EQ(s.console.output().find("Error 1 at Line 220:"), 1u) << s.console.output();
  // An error before the line has a number steps nothing back.
  s.console.press(scan::kUp);
  EXPECT_EQ(read(s).error, -1);
  report_error(ws, -1);
  s.console.clear_output();
  ASSERT_EQ(type_lines(s, "y=2\n"), 0);
  EXPECT_EQ(s.console.output().substr(0, 5), "220>\t");
  EXPECT_EQ(bytes(ws, kProgramStart + 8, 8), record(220, k(80) + "y=2"));
}

TEST(ReadLine, AutoNumberingPastTheHighestLineStops) {
  test::Session s;
  Workspace& ws = *s.ws;
  ws.auto_increment = 32766;  // after line 200 the next number is 32966
  EXPECT_EQ(type_lines(s, "x=1\n"), -13);
  EXPECT_NE(s.console.output().find("32966>\tx=1\nError 13 at Line 32966:"), std::string::npos)
      << s.console.output();
  report_error(ws, -13);
  // Reported once: numbering is off, the next line is a command line.
  EXPECT_EQ(ws.auto_increment, 0);
  EXPECT_EQ(ws.saved_increment, 32766);
  s.console.type("y=2\n");
  EXPECT_TRUE(read(s).command);
  EXPECT_EQ(ws.program_end, kProgramStart);
}

TEST(ReadLine, ConsoleChannelsMustBeConnected) {
  test::Session s;
  s.ws->text_channels[1].connected = false;
  s.console.type("x=1\n");
  EXPECT_EQ(read(s).error, -65);
}

TEST(ReadLine, EdEntersTheScreenEditor) {
  test::Session s;
  s.console.write("y=7\n");
  s.ws->editor_row = 0;
  s.console.type("ed\n\n");  // `ed`, then Enter in the editor on row 0
  ASSERT_TRUE(read(s).command);
  EXPECT_EQ(command_text(s), k(80) + "y=7");
  EXPECT_EQ(type_lines(s, "10 ed\n"), -199);
}

TEST(ReadLine, StoredLinesListAsTyped) {
  test::Session s;
  ASSERT_EQ(type_lines(s,
                       "10 if a>b then x=1 | else y=2 | proceed\n"
                       "20 print 'a  b'\n30 FUNCTION f(x)=x*2\n40 chain 'prog'\n"),
            0);
  s.console.clear_output();
  list_lines(*s.ws, kProgramStart, s.ws->program_end, true);
  const std::string& out = s.console.output();
  for (const char* piece :
       {"   10\t if a>b then x=1", "else y=2", "proceed", "   20\t print 'a  b'",
        "   30\t FUNCTION f(x)=x*2", "   40\t chain 'prog'"})
    EXPECT_NE(out.find(piece), std::string::npos) << piece << "\n" << out;
}

TEST(ReadLine, AutoStatement) {
  test::Session s;
  Workspace& ws = *s.ws;
  s.run("print 1\nauto 5.9\n");
  EXPECT_EQ(ws.auto_increment, 5);
  EXPECT_EQ(s.console.screen().row_text(0), "205>");  // the screen was cleared
  for (const char* bad : {"/auto -1\n", "/auto 32767\n"}) {
    EXPECT_NE(s.run(bad).find("Error 77: illegal value of line number increment"),
              std::string::npos)
        << bad;
    EXPECT_EQ(ws.auto_increment, 5);
  }
  s.run("/auto 32766.5\n");
  EXPECT_EQ(ws.auto_increment, 32766);
  s.run("/auto 0\n");
  EXPECT_EQ(ws.auto_increment, 0);
}

TEST(ReadLine, AutoNeedsCommandMode) {
  test::Session s;
  s.ws->running = true;
  s.set_line("10", kw::kAuto);
  try {
    auto_statement(*s.ws);
    FAIL();
  } catch (const VeskalError& e) {
    EXPECT_EQ(e.code, 199);
  }
}

// A start-up file on text channel 0.
void start_file(test::Session& s, const std::string& content) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::rewind(f);
  TextChannel& in = s.ws->text_channels[0];
  in.device = ChannelDevice::kFileIn;
  in.file = f;
  begin_file_input(*s.ws, 10, 200);
}

TEST(StartupFile, UnnumberedLinesAreNumberedFrom210) {
  test::Session s;
  Workspace& ws = *s.ws;
  start_file(s,
             "x=1\r\n  y=2\r\n\tz=3\r\n\x1a"
             "40 w=4\n");
  Result r = read(s);
  EXPECT_FALSE(r.command);
  EXPECT_EQ(r.error, 0);
  EXPECT_FALSE(r.ended);
  EXPECT_EQ(bytes(ws, kProgramStart, ws.program_end - kProgramStart),
            record(210, k(80) + "x=1") + record(220, k(80) + "y=2") + record(230, k(80) + "z=3"));
  EXPECT_FALSE(ws.startup_file);
  EXPECT_EQ(ws.auto_increment, 0);
  EXPECT_EQ(ws.text_channels[0].device, ChannelDevice::kKeyboard);
  EXPECT_TRUE(ws.text_channels[0].connected);
  EXPECT_EQ(ws.text_channels[0].file, nullptr);
  EXPECT_EQ(std::string(ws.working_file_name.data(), 30), "USER" + std::string(26, ' '));
  EXPECT_EQ(s.console.output().find('>'), std::string::npos);  // no prompts while reading
  // The screen line is ended at the file's end and again when the keyboard
  // takes over; then the keyboard's prompt.
  ASSERT_EQ(type_lines(s, "x=5\n"), 0);
  EXPECT_EQ(s.console.output(), "\n\n>x=5\n>");
}

TEST(StartupFile, CommandLinesAndErrors) {
  test::Session s;
  Workspace& ws = *s.ws;
  start_file(s, "5 a=1\n/b=2\nc=3");  // the last line has no line end
  Result r = read(s);
  ASSERT_TRUE(r.command);
  EXPECT_EQ(command_text(s), k(80) + "b=2");
  EXPECT_TRUE(ws.startup_file);
  r = read(s);
  EXPECT_FALSE(r.command);
  EXPECT_FALSE(ws.startup_file);
  EXPECT_EQ(bytes(ws, kProgramStart, ws.program_end - kProgramStart),
            record(5, k(80) + "a=1") + record(15, k(80) + "c=3"));

  // An error stops the reading: the reporter hands channel 0 back.
  test::Session t;
  // A listing line may be longer than a typed one, up to the longest line
  // a listing of a record can have.
  start_file(t, "x=1\n" + std::string(kLongestListingLine + 1, 'y') + "\nz=3\n");
  EXPECT_EQ(read(t).error, -12);
  report_error(*t.ws, -12);
  EXPECT_FALSE(t.ws->startup_file);
  EXPECT_EQ(t.ws->text_channels[0].device, ChannelDevice::kKeyboard);
  EXPECT_EQ(t.ws->program_end, kProgramStart + 8);
}

}  // namespace
}  // namespace veskal

namespace veskal {
namespace {

// The program's records, read back from their listing as the start-up file.
std::string read_back(test::Session& s, const std::string& listing) {
  Workspace& ws = *s.ws;
  ws.program_end = kProgramStart;
  ws.dynamic_line = 0;
  start_file(s, listing);
  while (ws.startup_file) {
    const Result r = read(s);
    if (r.error != 0) return "error " + std::to_string(r.error);
  }
  return bytes(ws, kProgramStart, ws.program_end - kProgramStart);
}

// Whatever the line input accepts lists and reads back to the same bytes.
TEST(RoundTrip, AcceptedLinesListAndReadBackByteForByte) {
  const std::vector<std::string> pieces = {
      "a=1",     "|",         " ",    "\t",   "--",   "then",       "else",  "proceed",
      "if ",     "for ",      "to",   "step", "or",   "and",        "while", "x",
      "=",       "'",         "\"",   "~",    "\x1a", "print",      "@",     "label ",
      "go to",   "end while", "next", "(",    ")",    "disconnect", "-",     "o r",
      "DYNAMIC", "1e5",       "!",    "ed",   ";",    ",",          "\x01",  "FUNCTION"};
  std::mt19937 random(8);
  test::Session s;
  Workspace& ws = *s.ws;
  int accepted = 0;
  for (int round = 0; round < 6000; ++round) {
    std::string line;
    // Short lines are accepted more often, long ones grow most when listed.
    const std::size_t target = 1 + random() % (round % 2 == 0 ? 30 : 175);
    while (line.size() < target) line += pieces[random() % pieces.size()];
    line.resize(target);
    if (round % 3 == 0) line = "a=1|" + line.substr(0, 171);
    ws.program_end = kProgramStart;
    ws.dynamic_line = 0;
    const std::string typed = "10 " + line.substr(0, 172) + "\n";
    s.console.type(typed);
    while (!read(s).ended) {
    }
    if (ws.program_end == kProgramStart) continue;  // refused
    ++accepted;
    const std::string stored = bytes(ws, kProgramStart, ws.program_end - kProgramStart);
    int indent = 0;
    const std::string listing = listing_line(ws, kProgramStart, true, indent) + "\n";
    ASSERT_EQ(read_back(s, listing), stored) << typed << listing;
  }
  EXPECT_GT(accepted, 300);
}

// The faults found: lines whose listing grew past a typed line's length,
// a typed `~` and a character 26.
TEST(RoundTrip, LongListingsReadBackAndUnlistableLinesAreRefused) {
  std::string chain;
  for (int i = 0; i < 30; ++i) chain += "a=1|";
  struct Case {
    std::string typed;
    int error;  // 0: stored and read back
  } cases[] = {
      {"10 -- " + std::string(169, 'c'), 0},
      {"10 " + chain + "a=1", 0},
      {"10 x~=1", -60},
      {"10 print '~'", 0},
      {"10 -- a~b", 0},
      {"20 -- a\x1a"
       "b",
       -33},
      {"20 print 'a\x1a'", -33},
      {"10 while a=o r", -1},  // would read back as `or`
  };
  for (const Case& c : cases) {
    test::Session s;
    Workspace& ws = *s.ws;
    EXPECT_EQ(type_lines(s, c.typed + "\n"), c.error) << c.typed;
    if (c.error != 0) {
      EXPECT_EQ(ws.program_end, kProgramStart) << c.typed;
      continue;
    }
    const std::string stored = bytes(ws, kProgramStart, ws.program_end - kProgramStart);
    int indent = 0;
    const std::string listing = listing_line(ws, kProgramStart, true, indent) + "\n";
    EXPECT_GT(listing.size(), 0u);
    EXPECT_EQ(read_back(s, listing), stored) << c.typed;
  }
}

}  // namespace
}  // namespace veskal

namespace veskal {
namespace {

// Keys for the line editor: text is typed, a number is an extended key.
using EditKey = std::variant<std::string, uint8_t>;
void press_keys(MemoryConsole& console, std::initializer_list<EditKey> keys) {
  for (const EditKey& k : keys) {
    if (const auto* text = std::get_if<std::string>(&k))
      console.type(*text);
    else
      console.press(std::get<uint8_t>(k));
  }
}

// A session whose keys are typed at a terminal.
struct TerminalSession : test::Session {
  TerminalSession() { ws->terminal_input = true; }
};

// A line read from the keys of `s` (and the screen after it), beside the
// same line typed straight out with the plain echo: editing must come to
// the same line area, the same outcome and the same screen.
struct LineRead {
  Result result;
  std::string area;  // the line area from position 4 to its line feed
};
LineRead read_line_area(test::Session& s) {
  LineRead r{read(s), bytes(*s.ws, kLineStart, kLineLimit - kLineStart + 1)};
  r.area.resize(r.area.find('\n') + 1);  // up to the line's line feed
  return r;
}

void expect_as_typed(test::Session& edited, const std::string& line, int rows_before, bool entered,
                     const char* what) {
  const LineRead got = read_line_area(edited);
  test::Session plain;
  for (int i = 0; i < rows_before; ++i) plain.console.end_line();
  plain.console.type(line + "\n");
  const LineRead want = read_line_area(plain);
  EXPECT_EQ(got.result.command, want.result.command) << what;
  EXPECT_EQ(got.result.error, want.result.error) << what;
  if (entered) {  // a refused line leaves nothing to compare
    EXPECT_EQ(got.area, want.area) << what;
  }
  const ScreenBuffer& a = edited.console.screen();
  const ScreenBuffer& b = plain.console.screen();
  for (int r = 0; r < ScreenBuffer::kRows; ++r) {
    EXPECT_EQ(a.row_text(r), b.row_text(r)) << what << ", row " << r;
    EXPECT_EQ(a.continues_above(r), b.continues_above(r)) << what << ", row " << r;
  }
  EXPECT_EQ(a.row(), b.row()) << what;
  EXPECT_EQ(a.column(), b.column()) << what;
  EXPECT_EQ(a.scrolls_ever(), b.scrolls_ever()) << what;
}

TEST(LineEditing, KeysEditTheLineAndTheScreenShowsIt) {
  using namespace scan;
  const std::string long_line = "x=" + std::string(98, '1');
  struct Case {
    const char* what;
    std::initializer_list<EditKey> keys;  // before Enter
    std::string line;                     // what the line must then hold
    int rows_before = 0;                  // lines on the screen before the prompt
    bool entered = true;                  // false: the line is refused before Enter
  };
  const Case cases[] = {
      {"insert at the cursor, Home, End",
       {"print 12", kLeft, kLeft, "3", kHome, "x=4|", kEnd, "5"},
       "x=4|print 3125"},
      {"Backspace before the cursor, Del at it", {"x=1234", kLeft, kLeft, "\b", kDel}, "x=14"},
      {"Ctrl-D under the cursor", {"yx=1", kHome, "\x04"}, "x=1"},
      {"Ctrl-D, Del and Right at the end do nothing", {"x=1", "\x04", kDel, kRight}, "x=1"},
      {"Backspace and Left at the start do nothing", {"=1", kHome, "\b", kLeft, "x"}, "x=1"},
      {"tabs keep their stops when the text before them moves",
       {"x=\t1\t+2", kHome, "yz", kRight, kRight, "\t", kEnd, kLeft, kLeft, "\b\b"},
       "yzx=\t\t+2"},
      {"a line that wraps past column 79",
       {long_line, kHome, "y", kEnd, "2"},
       "y" + long_line + "2"},
      {"a wrapped line grows and shrinks",
       {long_line, kHome, "abc", kHome, kDel, kDel, kDel, kDel, kEnd, "\b"},
       long_line.substr(1, long_line.size() - 2)},
      {"a line that wraps on the last row scrolls the screen",
       {"=" + std::string(70, '7'), kHome, std::string(20, 'v'), kLeft, "\b"},
       std::string(19, 'v') + "=" + std::string(70, '7'),
       24},
      {"the longest line", {std::string(173, '1'), kHome, "x="}, ""},
      {"a character beyond it is refused",
       {std::string(175, '1'), kHome, "x"},
       std::string(175, '1') + "x",
       0,
       false},
  };
  for (const Case& c : cases) {
    TerminalSession s;
    for (int i = 0; i < c.rows_before; ++i) s.console.end_line();
    press_keys(s.console, c.keys);
    s.console.type("\n");
    const std::string line = c.line.empty() ? "x=" + std::string(173, '1') : c.line;
    expect_as_typed(s, line, c.rows_before, c.entered, c.what);
    if (!c.entered) continue;
    ASSERT_FALSE(s.ws->history.empty()) << c.what;
    EXPECT_EQ(s.ws->history.back(), line) << c.what;
  }
}

TEST(LineEditing, UpAndDownWalkThroughTheLinesEntered) {
  using namespace scan;
  TerminalSession s;
  // Blank lines and the newest entry typed again are not kept.
  for (const char* line : {"x=1\n", "y=2\n", "y=2\n", "\n", "  \t \n", "z=3\n"})
    press_keys(s.console, {line});
  for (int i = 0; i < 4; ++i) read(s);
  EXPECT_EQ(s.ws->history, (std::vector<std::string>{"x=1", "y=2", "z=3"}));
  struct Case {
    const char* what;
    std::initializer_list<EditKey> keys;
    std::string line;
  };
  const Case cases[] = {
      {"Up, Up: the one before the newest", {kUp, kUp}, "y=2"},
      {"Up past the oldest stays there", {kUp, kUp, kUp, kUp, kUp}, "x=1"},
      {"Down comes back", {kUp, kUp, kUp, kDown}, "y=2"},
      {"the line being typed comes back after the newest",
       {"w=", kUp, kUp, kDown, kDown, "4"},
       "w=4"},
      {"Down on the line being typed does nothing", {"w=5", kDown}, "w=5"},
      {"an entry is edited like a typed line", {kUp, kLeft, "0", kHome, kDel, "v"}, "v=03"},
      {"a shorter entry blanks the rest of a longer line",
       {"u=1234567890", kLeft, kLeft, kUp},
       "z=3"},
  };
  const std::vector<std::string> entered = s.ws->history;
  for (const Case& c : cases) {
    s.ws->history = entered;  // every case walks the same entries
    s.console.set_text_mode();
    press_keys(s.console, c.keys);
    s.console.type("\n");
    expect_as_typed(s, c.line, 0, true, c.what);
  }
}

TEST(LineEditing, CtrlDOnAnEmptyLineEndsTheSession) {
  TerminalSession s;
  s.console.type("\x04x=1\n");
  EXPECT_TRUE(read(s).ended);
  // The keys after it were not read: the session ended at Ctrl-D.
  ASSERT_TRUE(read(s).command);
  EXPECT_EQ(command_text(s), k(80) + "x=1");
  // Not at the start-up argument's prompt and not in stream mode: there it
  // is a character like any other.
  test::Session stream;
  stream.console.type("\x04x=1\n");
  ASSERT_TRUE(read(stream).command);
  EXPECT_EQ(command_text(stream), k(80) + "\x04x=1");
}

TEST(LineEditing, OtherKeysAsBefore) {
  using namespace scan;
  // A function key replaces the whole line, wherever the cursor is, also
  // when it wraps.
  TerminalSession s;
  press_keys(s.console, {std::string(85, 'a'), kHome, kRight, uint8_t{kF1 + 6}});
  ASSERT_TRUE(read(s).command);
  EXPECT_EQ(command_text(s), k(kw::kList));
  EXPECT_EQ(s.console.screen().row_text(0), ">list");
  EXPECT_EQ(s.console.screen().row_text(1), "");
  EXPECT_TRUE(s.ws->history.empty());
  // Extended keys that edit nothing are still error -1, the cursor leaving
  // the line first, so that the report follows it.
  for (uint8_t stray : {kIns, kPgUp, kPgDn, kUnknown}) {
    TerminalSession t;
    press_keys(t.console, {std::string(85, 'a'), kHome, stray});
    EXPECT_EQ(read(t).error, -1);
    EXPECT_EQ(t.console.screen().row(), 1);
    EXPECT_EQ(t.console.screen().column(), 6);
  }
  // F10 opens the screen editor.
  TerminalSession e;
  e.console.write("y=7\n");
  e.ws->editor_row = 0;
  press_keys(e.console, {"abc", kLeft, kF10, "\n"});
  ASSERT_TRUE(read(e).command);
  EXPECT_EQ(command_text(e), k(80) + "y=7");
}

// A clock whose history file is `file`.
struct HistoryClock : test::FixedClock {
  std::string history_file() override { return file; }
  std::string file;
};

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(LineHistory, KeptFromOneSessionToTheNext) {
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  const std::filesystem::path file = folder.path() / ".veskal_history";
  // Lines no key could type, blank lines and repeated lines are left out.
  write_text(file, "x=1\n\n   \nx=1\n" + std::string(176, '1') + "\nbad\rline\ny=2\r\nz=3");
  MemoryConsole console;
  HistoryClock clock;
  clock.file = file.string();
  {
    Workspace ws(console, clock);
    prepare_workspace(ws);
    ws.terminal_input = true;
    load_history(ws);
    EXPECT_EQ(ws.history, (std::vector<std::string>{"x=1", "y=2", "z=3"}));
    save_history(ws);  // nothing new: the file stays as it is
    EXPECT_EQ(file_text(file).substr(0, 4), "x=1\n");
    EXPECT_EQ(file_text(file).size(), 207u);
    ws.history.push_back("w=4");
    ws.history_added = 1;
    // A session that ended meanwhile wrote its own lines: they stay, and
    // this session's follow them.
    write_text(file, "x=1\ny=2\nz=3\nother=5\n");
    save_history(ws);
    EXPECT_EQ(file_text(file), "x=1\ny=2\nz=3\nother=5\nw=4\n");
  }
  // At most the last 1000 lines are kept, in the file too.
  std::string many;
  for (int i = 0; i < 1200; ++i) many += "x=" + std::to_string(i) + "\n";
  write_text(file, many);
  Workspace ws(console, clock);
  prepare_workspace(ws);
  ws.terminal_input = true;
  load_history(ws);
  ASSERT_EQ(ws.history.size(), 1000u);
  EXPECT_EQ(ws.history.front(), "x=200");
  console.type("y=1\n");
  read_line(ws);
  EXPECT_EQ(ws.history.back(), "y=1");
  ASSERT_EQ(ws.history.size(), 1000u);
  save_history(ws);
  const std::string text = file_text(file);
  EXPECT_EQ(text.substr(0, 6), "x=201\n");
  EXPECT_EQ(text.substr(text.size() - 11), "x=1199\ny=1\n");
}

TEST(LineHistory, AFileThatFailsCostsTheHistoryOnly) {
  test::ScratchFolder folder;
  ASSERT_TRUE(folder.ready());
  MemoryConsole console;
  HistoryClock clock;
  // A folder where the file should be cannot be read, and is left alone; a
  // file in a folder that does not exist cannot be written; no file at all.
  std::filesystem::create_directory(folder.path() / "taken");
  for (const std::string& name :
       {(folder.path() / "taken").string(), (folder.path() / "missing" / "history").string(),
        std::string()}) {
    clock.file = name;
    Workspace ws(console, clock);
    prepare_workspace(ws);
    ws.terminal_input = true;
    load_history(ws);
    EXPECT_TRUE(ws.history.empty()) << name;
    console.type("x=1\n");
    EXPECT_TRUE(read_line(ws)) << name;
    save_history(ws);
    EXPECT_EQ(ws.history, std::vector<std::string>{"x=1"}) << name;
    EXPECT_EQ(console.output().find("CHECK"), std::string::npos) << name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "taken"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));
}

}  // namespace
}  // namespace veskal
