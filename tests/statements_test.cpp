// Statements run through the whole interpreter: typed lines in, screen out.
#include <gtest/gtest.h>

#include "core/symbol_table.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using test::Session;

// A missing symbol records a failure and returns -999, so the calling test carries on instead of
// dereferencing null. Use it only for symbols whose value_index points into real_store; an
// INTEGER's index belongs to integer_store.
float real_value(Session& s, const char* name) {
  SymbolEntry* e = find_symbol(*s.ws, name);
  EXPECT_NE(e, nullptr) << name;
  return e ? s.ws->real_store[static_cast<std::size_t>(e->value_index)] : -999.0f;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The whole screen is compared, so the expected text holds the prompts, the echo of each typed
// line and the last prompt waiting for more input. The second assignment must see the first: y = 1
// + 1 = 2.
TEST(Statements, SeparatedAssignmentsBothRun) {
  Session s;
  EXPECT_EQ(s.run("x=1|y=x+1\nprint y\n"), ">x=1|y=x+1\n>print y\n 2.00000E+00\n>");
}

TEST(Statements, CommandLineErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {"STOP\n", "\nError 22: this statement is illegal in command mode\n\n"},
      {"go\n", "\nError 43: GO without STOP, or program change before GO\n\n"},
      {"x=1)\n", "\nError 33: illegal termination of a statement or variable,\n"},
      {"term x\n", "\nError 300: statement illegal in job-control segment\n\n"},
      {"x(1)=2\n", "\nError 84: attempt to use an illegal type of variable, x     \n\n"},
      {"x+1=2\n", "\nError 29: missing equal sign, or unexpected char. before '=' \n\n"},
  };
  for (auto [line, report] : cases) {
    // A fresh session per case keeps variables and error state left by one line from changing the
    // report of the next.
    Session s;
    EXPECT_TRUE(contains(s.run(line), report)) << line << s.console.output();
  }
}

TEST(Statements, StopGoAndProgramEnd) {
  Session s;
  std::string out = s.run("10 x=1\n20 STOP\n30 x=2\nrun\nprint x\ngo\nprint x\ngo\n");
  EXPECT_EQ(out,
            ">10 x=1\n>20 STOP\n>30 x=2\n>run\n\n\n  Stopped at Line 20\n\n"
            ">print x\n 1.00000E+00\n>go\n\n\n  Stopped at Line 30\n\n"
            ">print x\n 2.00000E+00\n>go\n\nError 43: GO without STOP, or program change "
            "before GO\n\n>");
}

TEST(Statements, ChangingTheProgramForbidsGo) {
  Session s;
  std::string out = s.run("10 STOP\n20 x=2\nrun\n30 y=1\ngo\n");
  EXPECT_TRUE(contains(out, "Error 43")) << out;
}

TEST(Statements, RunOnEmptyProgramDoesNothing) {
  Session s;
  EXPECT_EQ(s.run("run\n"), ">run\n>");
}

// A variable set in command mode is gone once run starts, while those the program creates can
// still be read after it ends.
TEST(Statements, RunClearsVariables) {
  Session s;
  s.run("q=5\n10 x=1\nrun\n");
  EXPECT_EQ(find_symbol(*s.ws, "q"), nullptr);
  EXPECT_FLOAT_EQ(real_value(s, "x"), 1.0f);
}

// The two INTEGER stores pin down the rounding: 2.5 becomes 2 and 3.5 becomes 4, so ties go to the
// even neighbour. Truncation would give 2 and 3, rounding halves up 3 and 4.
TEST(Statements, TraceEchoesAssignments) {
  Session s;
  std::string out = s.run("trace 4\nx=2\nINTEGER k\nk=2.5\nk=3.5\nCOMPLEX z\nz=[1,-2]\n");
  EXPECT_TRUE(contains(out, "A: x     = 2.00000E+00\n")) << out;
  EXPECT_TRUE(contains(out, "A: k     =     2\n")) << out;
  EXPECT_TRUE(contains(out, "A: k     =     4\n")) << out;
  EXPECT_TRUE(contains(out, "A: z     =[ 1.00000E+00,-2.00000E+00]\n")) << out;
}

TEST(Statements, TraceOneListsEachLineAndKeyStopsStayQuiet) {
  Session s;
  std::string out = s.run("10 x=1\n20 y=2\ntrace 1\nrun\n");
  EXPECT_TRUE(contains(out, ">run\n\n   10\t x=1\n   20\t y=2\n\n  Stopped at Line 20\n")) << out;
}

TEST(Statements, SingleStepStopsAfterEveryLine) {
  Session s;
  std::string out = s.run("10 x=1\n20 x=2\n30 x=3\ntrace\nrun\nprint x\ngo\nprint x\ntrace\ngo\n");
  EXPECT_TRUE(contains(out, ">run\n\n\n  Stopped at Line 10\n\n>print x\n 1.00000E+00\n")) << out;
  EXPECT_TRUE(contains(out, ">go\n\n\n  Stopped at Line 20\n\n>print x\n 2.00000E+00\n")) << out;
  EXPECT_TRUE(contains(out, ">trace\n>go\n\n\n  Stopped at Line 30\n")) << out;
}

TEST(Statements, IntegerOverflowOnStore) {
  Session s;
  // 40000 exceeds the largest 16-bit value, 32767, and is refused; -32768 is the lowest value and
  // must be accepted. The error neither ends the session nor removes k.
  std::string out = s.run("INTEGER k\nk=40000\nk=-32768\n");
  EXPECT_TRUE(contains(out, "Error 20: INTEGER overflow")) << out;
  SymbolEntry* k = find_symbol(*s.ws, "k");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(s.ws->integer_store[static_cast<std::size_t>(k->value_index)], -32768);
}

TEST(Statements, DataCommentsAndProceedAreSkipped) {
  Session s;
  // A data statement ends at the `|`, so x=3 still runs, but a comment swallows its `|` and
  // everything after it. Had x=4 run, the print would show 4.
  std::string out = s.run("data 1,2|x=3\n-- a comment | x=4\nproceed\nprint x\n");
  EXPECT_TRUE(contains(out, ">print x\n 3.00000E+00\n")) << out;
}

// The slot accounting of declarations, read back through `size`.
struct SizeFigures {
  long real_left;
  long integer_left;
};

// Runs the declarations in a new session and reads the free slots from the screen. The text must
// be empty or end in a newline, or `size` would be joined to its last line.
SizeFigures size_after(const char* declarations) {
  Session s;
  std::string out = s.run(std::string(declarations) + "size\n");
  auto figure = [&](const std::string& label) {
    // Searching from the end finds the latest report. A missing label yields -1, which matches no
    // expected count; the blanks inside the label are part of the match.
    std::size_t p = out.rfind(label);
    return p == std::string::npos ? -1L : std::stol(out.substr(p + label.size(), 14));
  };
  return {figure("REAL:               "), figure("INTEGER:            ")};
}

TEST(Declarations, SlotAccounting) {
  // Both figures are slots still free, counted down from 2070 REAL and 299 INTEGER. For `COMPLEX
  // z`, z and the j that comes with it take two REAL slots each: 2070 - 4 = 2066.
  struct Case {
    const char* text;
    long real_left, integer_left;
  } cases[] = {
      {"", 2070, 299},
      {"dimension a[2]\n", 2067, 295},          // 2 elements and a spare; descriptor + spare
      {"dimension a[3,4]\n", 2057, 294},        // 12 + 1 REAL; 1 + 2 + 1 + 1 INTEGER
      {"COMPLEX c[3,4]\n", 2070 - 25 - 2, 294},  // 2*12 + 1, and j
      {"INTEGER k, m\n", 2070, 296},            // two slots and the spare
      {"INTEGER v[3]\n", 2070, 299 - 3 - 4},    // descriptor 2, elements 3 + 1, spare 1
      {"COMPLEX z\n", 2066, 298},
      {"x=1\n", 2069, 299},
  };
  for (const Case& c : cases) {
    SizeFigures f = size_after(c.text);
    EXPECT_EQ(f.real_left, c.real_left) << c.text;
    EXPECT_EQ(f.integer_left, c.integer_left) << c.text;
  }
}

TEST(Declarations, Errors) {
  // The size cases fail for different reasons. A single extent of 40000 is refused as such (80),
  // whereas 200 by 200 has acceptable extents but needs 40000 elements, far more than the REAL
  // store holds (40). `COMPLEX z` fails after `j=1` because it has to create j itself.
  const std::pair<const char*, const char*> cases[] = {
      {"dimension a[1]\n", "Error 80"},
      {"dimension a[2,2,2,2,2,2,2,2,2,2,2]\n", "Error 80"},
      {"dimension a[40000]\n", "Error 80"},
      {"dimension a\n", "Error 25"},
      {"dimension a[2\n", "Error 25"},
      {"COMPLEX j\n", "Error 28"},
      {"x=1\nINTEGER x\n", "Error 28"},
      {"dimension a[200,200]\n", "Error 40"},
      {"INTEGER v[300]\n", "Error 41"},
      {"j=1\nCOMPLEX z\n", "Error 28"},
  };
  for (auto [text, error] : cases) {
    Session s;
    EXPECT_TRUE(contains(s.run(text), error)) << text << s.console.output();
  }
}

TEST(Declarations, FailingItemIsUnlinkedEarlierItemsStay) {
  Session s;
  // Items are handled from left to right: k is complete before a[1] fails, a is taken out of the
  // symbol table again, and m is never reached.
  s.run("x=7\nINTEGER k, a[1], m\n");
  EXPECT_NE(find_symbol(*s.ws, "k"), nullptr);
  EXPECT_EQ(find_symbol(*s.ws, "a"), nullptr);
  EXPECT_EQ(find_symbol(*s.ws, "m"), nullptr);
  s.run("INTEGER x\n");
  EXPECT_FLOAT_EQ(real_value(s, "x"), 7.0f);  // unchanged by the refused declaration
}

TEST(Declarations, ComplexBringsTheImaginaryUnit) {
  Session s;
  // The INTEGER line follows in the same session to show that the COMPLEX type does not carry over
  // to later declarations.
  s.run("COMPLEX z\nINTEGER k, m\n");
  SymbolEntry* z = find_symbol(*s.ws, "z");
  SymbolEntry* j = find_symbol(*s.ws, "j");
  ASSERT_NE(z, nullptr);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->kind, kind::kComplex);
  // A complex value occupies two neighbouring REAL slots, real part first, so j must read 0 and
  // then 1.
  EXPECT_FLOAT_EQ(s.ws->real_store[static_cast<std::size_t>(j->value_index)], 0.0f);
  EXPECT_FLOAT_EQ(s.ws->real_store[static_cast<std::size_t>(j->value_index + 1)], 1.0f);
  EXPECT_EQ(find_symbol(*s.ws, "k")->kind, kind::kInteger);
  EXPECT_EQ(s.ws->integer_store[static_cast<std::size_t>(find_symbol(*s.ws, "m")->value_index)],
            0);
}

}  // namespace
}  // namespace veskal
