// Control flow on hand-made tokenised records: the block search, conditions
// built from `eof` relations, the loops' frames, EXIT, GO TO and LABEL.
#include "language/control_flow.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/keywords.h"
#include "core/program_record.h"
#include "core/symbol_table.h"
#include "language/evaluator.h"
#include "session/dispatcher.h"
#include "session/error_report.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// Position of the first record of line `number`.
int record_of(const Workspace& ws, int number) {
  for (const ProgramRecord& rec : records(ws))
    if (rec.number == number) return rec.position;
  return -1;
}

// Runs the stored program from its first line, keeping the symbols.
std::string run(test::Session& s) {
  return test::run_stored(s, false);
}

// A run's output when it stops at `line`: run_program ends the current
// screen line first, the report ends it again before its own line.
std::string stopped_at(int line) {
  return "\n\n  Stopped at Line " + std::to_string(line) + "\n\n";
}

TEST(BlockSearch, CountsNestingAndStopsOnTheBalancingKeyword) {
  struct Case {
    const char* name;
    test::Lines lines;
    int start_line;     // the search starts on this line's line feed
    int found_line;     // the line holding the keyword found
    int found_keyword;  // the code found
  };
  const Case cases[] = {
      {"next after a nested loop",
       {{10, "{for}i=1~{to}2"}, {20, "{repeat}"}, {30, "{until}~{eof}1"}, {40, "{next}"}},
       10,
       40,
       kw::kNext},
      {"else at depth 1, not the inner one",
       {{10, "{if}~{eof}1~{then}{if}~{eof}2~{then}{trace}1|{else}{trace}2|{proceed}"},
        {20, "{else}{proceed}"}},
       0,
       20,
       kw::kElse},
      // Line 18's low byte is the code of `next` and its length 20 that of
      // `end`; line 3342's bytes are the codes of `if` and `while`: header
      // bytes are never keywords.
      {"record headers are skipped",
       {{10, "{while}~{eof}1"},
        {18, "{--}abcdefghijklmno"},
        {13 * 256 + 14, "{--}x"},
        {4000, "{end while}"}},
       10,
       4000,
       kw::kEndWhile},
      {"a comment's | and text are not statements",
       {{10, "{for}i=1~{to}2"}, {20, "{--}a|\x12|\x10"}, {30, "{next}"}},
       10,
       30,
       kw::kNext},
      {"PROCEDURE opens and end closes",
       {{10, "{repeat}"}, {20, "{PROCEDURE}p()"}, {30, "{end}"}, {40, "{until}~{eof}0"}},
       10,
       40,
       kw::kUntil},
      {"a closer of another kind balances first",
       {{10, "{for}i=1~{to}2"}, {20, "{end while}"}, {30, "{next}"}},
       10,
       20,
       kw::kEndWhile},
  };
  for (const Case& c : cases) {
    test::Session s;
    test::load_program(s, c.lines);
    Workspace& ws = *s.ws;
    if (c.start_line == 0) {
      // Search from the statement after the first `then` of line 10.
      int p = record_of(ws, 10);
      while (!(ws.at(p) == '~' && ws.at(p + 1) == kw::kThen)) ++p;
      ws.pos = p + 2;
    } else {
      ws.pos = record_at(ws, record_of(ws, c.start_line)).line_feed();
    }
    find_block_end(ws);
    const int r = record_of(ws, c.found_line);
    EXPECT_EQ(ws.ch(), c.found_keyword) << c.name;
    EXPECT_GT(ws.pos, r) << c.name;
    EXPECT_LT(ws.pos, record_at(ws, r).next()) << c.name;
  }
}

TEST(BlockSearch, EndOfProgramAndEndOfCommandLineAreError24) {
  test::Session s;
  test::load_program(s, {{10, "{for}i=1~{to}2"}, {20, "{--}no next"}});
  s.ws->pos = record_at(*s.ws, record_of(*s.ws, 10)).line_feed();
  ASSERT_EQ(s.ws->ch(), kLineFeed);
  EXPECT_EQ(test::error_of([&] { find_block_end(*s.ws); }), 24);
  // A command line is not continued into the program.
  test::load_program(s, {{10, "{next}"}});
  s.set_line(test::tokenised("|{trace}1"), kw::kRepeat);
  EXPECT_EQ(test::error_of([&] { find_block_end(*s.ws); }), 24);
}

TEST(Condition, EofRelationsAndOnlyOneAndOr) {
  struct Case {
    const char* text;
    int result;  // -1: error 50
  };
  const Case cases[] = {
      {"~{eof}3", 1},
      {"~{eof}-3", 0},
      {"~{eof}-4", 1},
      {"~{eof}0", 1},
      {"~{eof}-0", 1},
      {"~{eof}2", 0},
      {"~{eof}11", -1},
      {"~{eof}2~{or}~{eof}3", 1},
      {"~{eof}2~{and}~{eof}3", 0},
      {"~{eof}3~{and}~{eof}-4", 1},
      // The first decides: the second relation is not evaluated.
      {"~{eof}3~{or}~{eof}11", 1},
      {"~{eof}2~{and}~{eof}11", 0},
      // A third relation is skipped unevaluated.
      {"~{eof}2~{or}~{eof}3~{or}~{eof}11", 1},
      {"~{eof}2~{or}~{eof}5~{or}~{eof}3", 0},
  };
  for (const Case& c : cases) {
    test::Session s;
    s.ws->text_channels[3].end_seen = true;
    s.ws->data_channels[4].end_seen = true;
    const std::string text = test::tokenised(c.text) + test::tokenised("~{then}{trace}1");
    s.set_line(text, kw::kIf);
    int code = test::error_of([&] { condition(*s.ws); });
    if (c.result < 0) {
      EXPECT_EQ(code, 50) << c.text;
      continue;
    }
    ASSERT_EQ(code, 0) << c.text;
    EXPECT_EQ(s.ws->condition_result, c.result) << c.text;
    EXPECT_EQ(s.ws->ch(), '~') << c.text;
    EXPECT_EQ(s.ws->at(s.ws->pos + 1), kw::kThen) << c.text;
  }
  test::Session s;
  s.set_line(test::tokenised("~{eof}0"), kw::kWhile);
  condition(*s.ws);
  EXPECT_EQ(s.ws->condition_result, 0);  // no channel has seen its end
  EXPECT_EQ(s.ws->ch(), kLineFeed);
}

// The right side of a relation that is a lone variable or number does no
// arithmetic and skips its flag test after the left side's; error 3 must
// still come from every flag the left side's test did not see.
TEST(Condition, ArithmeticFlagsOnEitherSide) {
  struct Case {
    const char* condition;
    bool flag_before;  // an overflow flagged before the statement
    int error;
    int result;
  };
  const Case cases[] = {
      {"x<2", false, 0, 1},
      {"x<2", true, 3, 0},    // the left side's test
      {"&17=x", true, 3, 0},  // a based literal has no test: the right side's
      {"&17=x", false, 0, 0},
      {"1<1E+39", false, 3, 0},  // the number itself overflows
      {"1<x*1E+38*10", false, 3, 0},
      {"x=1~{and}2<x", false, 0, 0},
      {"x<2~{and}1E+38*10>x", false, 3, 0},
      {"x<2~{and}x>1E+39", false, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    test::Session s;
    real_slot(*s.ws, new_named_entry(*s.ws, "x", kind::kReal, 330)->value_index) = 1.0f;
    s.set_line(test::tokenised(c.condition), kw::kIf);
    clear_fp_exceptions();
    if (c.flag_before) std::feraiseexcept(FE_OVERFLOW);
    s.ws->condition_result = 9;
    EXPECT_EQ(test::error_of([&] { condition(*s.ws); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(s.ws->condition_result, c.result);
    }
    clear_fp_exceptions();
  }
}

TEST(If, ChoosesTheBranchOnOneLineAndOverSeveral) {
  test::Session s;
  s.ws->text_channels[1].end_seen = true;
  // One line: `trace 3` for true, `trace 5` for false; the other branch is skipped.
  command(s, "{if}~{eof}1~{then}{trace}3|{else}{trace}5|{proceed}");
  EXPECT_EQ(s.ws->trace_level, 3);
  command(s, "{if}~{eof}2~{then}{trace}3|{else}{trace}5|{proceed}");
  EXPECT_EQ(s.ws->trace_level, 5);
  command(s, "{if}~{eof}2~{then}{trace}6|{else}{proceed}");
  EXPECT_EQ(s.ws->trace_level, 5);

  s.ws->trace_level = 0;
  test::load_program(s, {{10, "{if}~{eof}1~{then}{trace}2"},
                         {20, "{trace}6"},
                         {30, "{else}{trace}4"},
                         {40, "{trace}0"},
                         {50, "{proceed}"},
                         {60, "{STOP}"}});
  s.ws->running = true;
  EXPECT_EQ(run(s), stopped_at(60));
  EXPECT_EQ(s.ws->trace_level, 6);
  s.ws->text_channels[1].end_seen = false;
  s.ws->running = true;
  EXPECT_EQ(run(s), stopped_at(60));
  EXPECT_EQ(s.ws->trace_level, 0);
}

TEST(If, MissingElseOrProceedIsError78AndMissingThenError10) {
  struct Case {
    const char* line;
    int code;
  };
  const Case cases[] = {
      {"{if}~{eof}1~{then}{trace}3|{proceed}", 78},
      {"{if}~{eof}0~{then}{trace}3|{else}{trace}2|{else}{proceed}", 78},
      {"{if}~{eof}0{trace}3", 10},
      {"{if}~{eof}0~{then}{trace}3", 24},
  };
  for (const Case& c : cases) {
    test::Session s;
    s.ws->text_channels[1].end_seen = c.code == 78;
    const std::string line = test::tokenised(c.line);
    s.set_line(line.substr(1), static_cast<uint8_t>(line[0]));
    try {
      execute_line(*s.ws);
      ADD_FAILURE() << c.line;
    } catch (const VeskalError& e) {
      EXPECT_EQ(e.code, c.code) << c.line;
    }
  }
}

TEST(Loops, RepeatAndWhileWithFramesAndTheCommandLineNotice) {
  test::Session s;
  s.ws->text_channels[2].end_seen = true;
  EXPECT_EQ(command(s, "{repeat}|{trace}7|{until}~{eof}2"), "one-line command-mode loop!!\n\n");
  EXPECT_EQ(s.ws->trace_level, 7);
  EXPECT_EQ(s.ws->frame_count, 0);
  EXPECT_EQ(command(s, "{while}~{eof}1|{trace}1|{end while}|{trace}4"),
            "one-line command-mode loop!!\n\n");
  EXPECT_EQ(s.ws->trace_level, 4);  // the body never ran
  EXPECT_EQ(s.ws->frame_count, 0);

  // In a program the notice is not written; WHILE with a true condition
  // pushes its frame and runs the body.
  test::load_program(
      s, {{10, "{while}~{eof}2"}, {20, "{trace}2|{exit}"}, {30, "{end while}"}, {40, "{STOP}"}});
  s.ws->running = true;
  EXPECT_EQ(run(s), stopped_at(40));
  EXPECT_EQ(s.ws->trace_level, 2);
}

// A key stops a loop at one of its lines, wherever the polls fall: the
// closing statement's, the body's, the opening one's; `go` goes on from
// there, and every pass is made exactly once; a key is never missed. Loops over lines and a loop
// inside one line, each stopped after 1, 2, ... polls again and again.
TEST(Loops, KeyStopsThemAtTheirLinesAndGoMakesEveryPassOnce) {
  const std::initializer_list<test::Lines> programs = {
      {{10, "{=}c=0"}, {20, "{for}i=1~{to}5"}, {30, "{=}c=c+1"}, {40, "{next}"}, {50, "{--}"}},
      {{10, "{=}c=0"}, {20, "{while}c<5"}, {30, "{=}c=c+1"}, {40, "{end while}"}, {50, "{--}"}},
      {{10, "{=}c=0"}, {20, "{repeat}"}, {30, "{=}c=c+1"}, {40, "{until}c=5"}, {50, "{--}"}},
      {{10, "{=}c=0"}, {20, "{for}i=1~{to}5|{=}c=c+1|{next}"}, {50, "{--}"}},
  };
  for (const test::Lines& lines : programs) {
    for (int polls = 1; polls <= 12; ++polls) {
      SCOPED_TRACE(std::string(lines.begin()[1].second) + ", polls " + std::to_string(polls));
      test::Session s;
      test::load_program(s, lines);
      s.console.interrupt_after(polls);
      std::string out = test::run_stored(s, true);
      int stops = 0;
      while (out.find("Stopped at Line 50") == std::string::npos && stops < 40) {
        ++stops;
        ASSERT_EQ(out.find("Error"), std::string::npos) << out;
        const std::size_t at = out.find("Stopped at Line ");
        ASSERT_NE(at, std::string::npos) << out;
        const int line = std::stoi(out.substr(at + 16));
        EXPECT_TRUE(line >= 10 && line <= 40) << out;
        s.console.interrupt_after(polls);
        out = s.run("go\n");
      }
      if (polls <= 3) {
        EXPECT_GT(stops, 0);  // every program polls more often
      }
      EXPECT_EQ(s.ws->real_store[static_cast<std::size_t>(find_symbol(*s.ws, "c")->value_index)],
                5.0f);
    }
  }
}

TEST(Loops, ClosingKeywordWithoutItsFrameIsError27) {
  struct Case {
    const char* name;
    test::Lines lines;
  };
  const Case cases[] = {
      {"next without a loop", {{10, "{next}"}}},
      {"until without a loop", {{10, "{until}~{eof}0"}}},
      {"end while without a loop", {{10, "{end while}"}}},
      // GO TO leaves the REPEAT's frame on top, where a NEXT meets it.
      {"go to out of a loop",
       {{10, "{repeat}"},
        {20, "{go to}out"},
        {30, "{until}~{eof}0"},
        {40, "{label}out"},
        {50, "{next}"}}},
  };
  for (const Case& c : cases) {
    test::Session s;
    test::load_program(s, c.lines);
    s.ws->running = true;
    const std::string out = run(s);
    EXPECT_NE(out.find("Error 27 at Line"), std::string::npos) << c.name << out;
    EXPECT_EQ(s.ws->frame_count, 0) << c.name;  // the report freed the frames
  }
  // Another closing keyword met first by the search: the opening statement fails.
  test::Session s;
  test::load_program(s, {{10, "{repeat}"}, {20, "{next}"}, {30, "{until}~{eof}0"}});
  s.ws->running = true;
  const std::string out = run(s);
  EXPECT_NE(out.find("Error 24 at Line 10:"), std::string::npos) << out;
}

TEST(Exit, LeavesTheInnermostLoopAndChecksItsLine) {
  test::Session s;
  test::load_program(s, {{10, "{repeat}"},
                         {20, "{repeat}|{exit}|{--}out of the inner one"},
                         {30, "{until}~{eof}0"},
                         {40, "{trace}6|{exit}"},
                         {50, "{until}~{eof}0"},
                         {60, "{STOP}"}});
  s.ws->running = true;
  EXPECT_EQ(run(s), stopped_at(60));
  EXPECT_EQ(s.ws->trace_level, 6);

  struct Case {
    const char* name;
    test::Lines lines;
    int code;
  };
  const Case cases[] = {
      {"nothing open", {{10, "{exit}"}}, 98},
      {"a statement after it", {{10, "{repeat}|{exit}|{trace}1"}, {20, "{until}~{eof}0"}}, 81},
      {"text after it", {{10, "{repeat}|{exit}x"}, {20, "{until}~{eof}0"}}, 33},
  };
  for (const Case& c : cases) {
    test::Session t;
    test::load_program(t, c.lines);
    t.ws->running = true;
    EXPECT_NE(run(t).find("Error " + std::to_string(c.code) + " at Line 10:"), std::string::npos)
        << c.name;
  }
  test::Session t;
  EXPECT_NE(command(t, "{exit}").find("Error 22:"), std::string::npos);
}

TEST(GoTo, LabelsAreFoundRegisteredAndReachedAgain) {
  test::Session s;
  test::load_program(s, {{10, "{go to}twice"},
                         {20, "{trace}7"},
                         {30, "{label}twice|{--}a label with a comment"},
                         {40, "{trace}4|{go to}last|{--}c"},
                         {50, "{trace}0"},
                         {60, "{label}last"},
                         {70, "{label}twice"}});
  s.ws->running = true;
  const std::string out = run(s);
  // Line 70 is another line that holds the label `twice`.
  EXPECT_NE(out.find("Error 82 at Line 70:"), std::string::npos) << out;
  EXPECT_EQ(s.ws->trace_level, 4);
  SymbolEntry* twice = find_symbol(*s.ws, "twice");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->kind, kind::kLabel);
  EXPECT_EQ(integer_slot(*s.ws, twice->value_index),
            record_at(*s.ws, record_of(*s.ws, 30)).line_feed());
}

TEST(GoTo, ARegisteredLabelIsReachedThroughItsEntryAndTraced) {
  test::Session s;
  test::load_program(s, {{10, "{go to}a|{else}{proceed}"},
                         {20, "{label}b|{--}x"},
                         {30, "{STOP}"},
                         {40, "{label}a|{--}y"},
                         {50, "{trace}2|{go to}b"}});
  s.ws->running = true;
  const std::string trace_line = "G: GO TO LABEL b     \n";
  EXPECT_EQ(run(s), "\n" + trace_line + stopped_at(30).substr(1));
  const int entries = s.ws->entries_in_use;
  // `go` runs line 40 again: its label is registered for this very line.
  EXPECT_EQ(command(s, "{go}"), "\n" + trace_line + stopped_at(30).substr(1));
  EXPECT_EQ(s.ws->entries_in_use, entries);
}

TEST(GoTo, LabelErrors) {
  struct Case {
    const char* name;
    test::Lines lines;
    int line;
    int code;
  };
  const Case cases[] = {
      {"no such label", {{10, "{go to}nowher"}, {20, "{label}somewh"}}, 10, 68},
      {"subscripted", {{10, "{go to}a[1]"}, {20, "{label}a"}}, 10, 82},
      {"function-like", {{10, "{go to}a(1)"}}, 10, 82},
      {"a variable's name", {{10, "{go to}NN"}}, 10, 82},
      {"statement after go to", {{10, "{go to}a|{trace}1"}, {20, "{label}a"}}, 10, 81},
      {"label followed by a statement", {{10, "{label}a|{trace}0"}}, 10, 62},
      {"label not first", {{10, "{trace}0|{label}a"}}, 10, 79},
      {"label subscripted", {{10, "{label}a[1]"}}, 10, 82},
      {"label with text after", {{10, "{label}a+1"}}, 10, 33},
  };
  for (const Case& c : cases) {
    test::Session s;
    test::load_program(s, c.lines);
    s.ws->running = true;
    std::string expected =
        "Error " + std::to_string(c.code) + " at Line " + std::to_string(c.line) + ":";
    const std::string out = run(s);
    EXPECT_NE(out.find(expected), std::string::npos) << c.name << out;
  }
  test::Session s;
  EXPECT_NE(command(s, "{label}a").find("Error 22:"), std::string::npos);
}

TEST(GoTo, InCommandModeStartsTheProgramAtTheTarget) {
  test::Session s;
  test::load_program(s, {{10, "{trace}1"}, {20, "{label}here"}, {30, "{trace}6"}});
  EXPECT_EQ(command(s, "{go to}here"), stopped_at(30));
  EXPECT_EQ(s.ws->trace_level, 6);
}

float value_of(test::Session& s, std::string_view name) {
  SymbolEntry* e = find_symbol(*s.ws, name);
  EXPECT_NE(e, nullptr) << name;
  return e ? s.ws->real_store[static_cast<std::size_t>(e->value_index)] : -1.0f;
}

TEST(For, RunsTheBodyForEachValueAndKeepsTheLast) {
  struct Case {
    const char* header;
    float digits;  // the values the body saw, as decimal digits of 2*i
    float last;    // the control variable afterwards
  };
  const Case cases[] = {
      {"{for}i=1~{to}3", 246.0f, 3.0f},
      {"{for}i=3~{to}1~{step}-1", 642.0f, 1.0f},
      {"{for}i=1~{to}1", 2.0f, 1.0f},
      {"{for}i=2~{to}1", 0.0f, 2.0f},
      {"{for}i=1~{to}2~{step}0.5", 234.0f, 2.0f},
      {"{for}i=1~{to}0~{step}-0.5", 210.0f, 0.0f},
  };
  for (const Case& c : cases) {
    test::Session s;
    test::load_program(
        s, {{10, "{=}s=0"}, {20, c.header}, {30, "{=}s=s*10+2*i"}, {40, "{next}"}, {50, "{STOP}"}});
    s.ws->running = true;
    EXPECT_EQ(run(s), stopped_at(50)) << c.header;
    EXPECT_EQ(value_of(s, "s"), c.digits) << c.header;
    EXPECT_EQ(value_of(s, "i"), c.last) << c.header;
    EXPECT_EQ(s.ws->frame_count, 0) << c.header;
  }
}

// A step past the largest REAL is error 3 at the `next` that made it; the
// variable keeps its last finite value and later lines do not run.
TEST(For, OverflowOfTheVariableIsError3AtItsNext) {
  test::Session s;
  const std::string out =
      s.run("10 for i=3E+38 to 3.4E+38 step 1E+38\n20 next\n30 y=1\nrun\nprint i\n");
  EXPECT_NE(out.find("Error 3 at Line 20:"), std::string::npos) << out;
  EXPECT_FLOAT_EQ(value_of(s, "i"), 3e38f);  // the start value, as the literal was read
  EXPECT_EQ(find_symbol(*s.ws, "y"), nullptr);
  EXPECT_EQ(out.find("Error 3 at Line 30"), std::string::npos) << out;
}

TEST(For, HeaderErrors) {
  struct Case {
    test::Lines lines;
    int code;
  };
  const Case cases[] = {
      {{{10, "{for}i=1~{to}3"}, {20, "{--}no next"}}, 24},
      {{{10, "{for}i=1"}, {20, "{next}"}}, 23},
      {{{10, "{for}i=1~{to}3~{then}"}, {20, "{next}"}}, 23},
      {{{10, "{for}i1~{to}3"}, {20, "{next}"}}, 46},
      {{{10, "{for}q[1]=1~{to}3"}, {20, "{next}"}}, 48},
      {{{10, "{INTEGER}k|{for}k=1~{to}3"}, {20, "{next}"}}, 48},
      {{{10, "{for}i=1~{to}3)"}, {20, "{next}"}}, 33},
      {{{10, "{for}i=1~{to}3|{exit}"}, {20, "{next}"}, {30, "{exit}"}}, 98},
  };
  for (const Case& c : cases) {
    test::Session s;
    test::load_program(s, c.lines);
    s.ws->running = true;
    const std::string out = run(s);
    EXPECT_NE(out.find("Error " + std::to_string(c.code) + " at Line"), std::string::npos) << out;
  }
}

TEST(For, ExitKeepsTheVariableAndCommandLineLoopsWriteTheNotice) {
  test::Session s;
  test::load_program(s, {{10, "{for}i=1~{to}9"},
                         {20, "{if}i=4~{then}{exit}|{else}{proceed}"},
                         {30, "{next}"},
                         {40, "{STOP}"}});
  s.ws->running = true;
  EXPECT_EQ(run(s), stopped_at(40));
  EXPECT_EQ(value_of(s, "i"), 4.0f);
  EXPECT_EQ(command(s, "{for}i=1~{to}3|{print}i|{next}"),
            "one-line command-mode loop!!\n\n 1.00000E+00\n 2.00000E+00\n 3.00000E+00\n");
}

TEST(Condition, OnlyOneOrTakesPart) {
  // The third relation would divide by zero if it were evaluated.
  struct Case {
    const char* values;
    int result;
  };
  const Case cases[] = {{"{=}a=0|{=}b=0", 0}, {"{=}a=1|{=}b=0", 1}, {"{=}a=0|{=}b=1", 1}};
  for (const Case& c : cases) {
    test::Session s;
    test::load_program(s, {{10, c.values},
                           {20, "{if}a=1~{or}b=1~{or}1/0=1~{then}{=}r=1|{else}{=}r=0|{proceed}"},
                           {30, "{while}a=1~{and}b=0~{or}1/0=1"},
                           {40, "{=}a=2"},
                           {50, "{end while}|{STOP}"}});
    s.ws->running = true;
    EXPECT_EQ(run(s), stopped_at(50)) << c.values;
    EXPECT_EQ(value_of(s, "r"), static_cast<float>(c.result)) << c.values;
  }
  test::Session s;
  s.set_line("a<>1");
  EXPECT_EQ(test::error_of([&] { condition(*s.ws); }), 200);  // `a` is not defined
  struct Relation {
    const char* text;
    int result;
  };
  // Each operator once true, once false.
  const Relation relations[] = {{"1<>2", 1}, {"2<>2", 0}, {"2<=2", 1},   {"3<=2", 0},
                                {"2<2", 0},  {"-1<0", 1}, {"3>=2.5", 1}, {"2>=2.5", 0},
                                {"1>1", 0},  {"2>1", 1},  {"2=2", 1},    {"1.0000001=1", 0}};
  for (const Relation& r : relations) {
    s.set_line(r.text);
    condition(*s.ws);
    EXPECT_EQ(s.ws->condition_result, r.result) << r.text;
  }
  s.set_line("1+1");
  EXPECT_EQ(test::error_of([&] { condition(*s.ws); }), 10);
}

// RESTORE resolves its target as GO TO does: a label matches only the
// whole name, so `ab` is not the label `ab$`.
TEST(GoTo, RestoreFindsTheSameTargets) {
  struct Case {
    const char* jump;
    const char* label;
    const char* expected;  // in the output
  };
  const Case cases[] = {
      {"{go to}ab", "{label}ab", "Stopped at Line 40"},
      {"{go to}ab", "{label}ab$", "Error 68 at Line 10:"},
      {"{restore}ab", "{label}ab", "Stopped at Line 20"},
      {"{restore}ab", "{label}ab$", "Error 68 at Line 10:"},
      {"{restore}30", "{label}ab$", "Stopped at Line 20"},
      {"{restore}35", "{label}ab", "Error 68 at Line 10:"},
  };
  for (const Case& c : cases) {
    test::Session s;
    test::load_program(s, {{10, c.jump}, {20, "{STOP}"}, {30, c.label}, {40, "{STOP}"}});
    const std::string out = test::run_stored(s, true);
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.jump << " " << c.label << out;
  }
}

TEST(GoTo, LineNumbersByExpression) {
  struct Case {
    const char* jump;
    const char* expected;  // in the output
  };
  const Case cases[] = {
      {"{go to}0", "Error 13 at Line 20:"},          {"{go to}32768", "Error 13 at Line 20:"},
      {"{go to}100", "Error 68 at Line 20:"},        {"{go to}(n)", "Stopped at Line 50"},
      {"{go to}(n-10)|{--}c", "Stopped at Line 40"}, {"{go to}40.9", "Stopped at Line 40"},
      {"{go to}m", "Error 68 at Line 20:"},  // a label named m
      {"{go to}n", "Error 82 at Line 20:"},  // n is a variable, not a label
  };
  for (const Case& c : cases) {
    test::Session s;
    test::load_program(
        s, {{10, "{=}n=50"}, {20, c.jump}, {30, "{STOP}"}, {40, "{STOP}"}, {50, "{STOP}"}});
    s.ws->running = true;
    const std::string out = run(s);
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.jump << out;
  }
  test::Session s;
  test::load_program(s, {{10, "{trace}0"}, {20, "{STOP}"}, {30, "{STOP}"}});
  s.ws->trace_level = 2;
  EXPECT_EQ(command(s, "{go to}20"), "G:20\n" + stopped_at(20));
}

}  // namespace
}  // namespace veskal
