// The DYNAMIC segment compiler and the portable engine, in process: a
// program's job-control part runs up to its STOP, the segment after the
// DYNAMIC line is compiled as a `drun` on the STOP line would compile it,
// and the compiled segment is evaluated directly.
#include "simulation/segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/keywords.h"
#include "core/program_record.h"
#include "core/symbol_table.h"
#include "simulation/emitter.h"
#include "simulation/slots.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// A session holding a program whose segment can be compiled and evaluated.
struct Model {
  test::Session s;
  Workspace& ws = *s.ws;

  // Loads the lines, runs the program to its STOP and compiles from there;
  // returns the error code of the compilation (0 when it succeeds).
  int compile(test::Lines lines) {
    test::load_program(s, lines);
    int stop = -1;
    for (ProgramRecord r = record_at(ws, kProgramStart); r.position < ws.program_end;
         r = record_at(ws, r.next())) {
      if (ws.at(r.statements()) == kw::kDynamic) ws.dynamic_line = r.number;
      if (ws.at(r.statements()) == kw::kStop && stop < 0) stop = r.position;
    }
    const std::string out = test::run_stored(s, true);
    EXPECT_NE(out.find("Stopped at Line"), std::string::npos) << out;
    return compile_at(stop + ProgramRecord::kHeaderBytes + 1);
  }

  // Compiles as a `drun` whose operand text starts at `operand`.
  int compile_at(int operand) {
    ws.pos = operand;
    ws.running = true;
    const int code = test::error_of([&] { compile_segment(ws); });
    ws.running = false;
    return code;
  }

  // One evaluation with the flags of an output pass of a fresh run, or as given.
  int evaluate(bool output_pass = true, bool fresh = true, bool step_start = true) {
    ws.real_store[sim::kOutputPass] = output_pass ? 1.0f : -1.0f;
    ws.real_store[sim::kFreshStart] = fresh ? 1.0f : -1.0f;
    ws.real_store[sim::kStepStart] = step_start ? 1.0f : -1.0f;
    return test::error_of([&] { run_segment(ws); });
  }

  float& value(std::string_view name) {
    SymbolEntry* e = find_symbol(ws, name);
    EXPECT_NE(e, nullptr) << name;
    static float none = 0.0f;
    return e ? ws.real_store[static_cast<std::size_t>(e->value_index)] : none;
  }
  int slot_of(std::string_view name) {
    SymbolEntry* e = find_symbol(ws, name);
    return e ? e->value_index : -1;
  }
  float derivative(std::string_view name) {
    return ws.real_store[static_cast<std::size_t>(slot_of(name) + sim::kDerivativeOffset)];
  }
};

TEST(Segment, StatesMoveIntoTheFirstSlotsAndDerivativesAreEvaluated) {
  Model m;
  ASSERT_EQ(m.compile({{10, "{=}x=2|{=}k=3"},
                       {20, "{STOP}"},
                       {30, "{DYNAMIC}"},
                       {40, "{d/dt}x=-k*x+v"},
                       {50, "{d/dt}v=x^2-v/4"}}),
            0);
  Workspace& ws = m.ws;
  EXPECT_EQ(m.slot_of("x"), 1);  // x keeps its value in its new slot
  EXPECT_EQ(m.slot_of("v"), 2);  // v is created in slot 2 with value 0
  EXPECT_EQ(ws.real_store[1], 2.0f);
  EXPECT_EQ(ws.real_store[2], 0.0f);
  EXPECT_EQ(ws.state_count, 2);
  EXPECT_EQ(ws.real_store[sim::kStateCount], 2.0f);
  m.value("v") = 0.5f;
  ASSERT_EQ(m.evaluate(), 0);
  EXPECT_FLOAT_EQ(m.derivative("x"), -3.0f * 2.0f + 0.5f);
  EXPECT_FLOAT_EQ(m.derivative("v"), 4.0f - 0.125f);
  EXPECT_EQ(ws.real_store[sim::kFreshStart], 1.0f);
}

// Values stay in double precision on the operand stack and are rounded once
// when stored.
TEST(Segment, IntermediateValuesAreKeptInDoublePrecision) {
  Model m;
  ASSERT_EQ(
      m.compile(
          {{10, "{=}a=16777216|{=}b=1"}, {20, "{STOP}"}, {30, "{DYNAMIC}"}, {40, "{=}y=a+b-a"}}),
      0);
  ASSERT_EQ(m.evaluate(), 0);
  // In single precision a + b would be a again and y would be 0.
  EXPECT_EQ(m.value("y"), 1.0f);
}

TEST(Segment, ExpressionPrecedence) {
  struct Case {
    const char* expr;
    double expected;
  } cases[] = {
      {"2^3^2", 512.0},     // right-associative
      {"8/4/2", 1.0},       // left-associative
      {"-(a+b)^2", -25.0},  // 0 - ((a+b)^2)
      {"-a*b+10", 4.0},     // 0 - a*b + 10
      {"1.5E+3", 1500.0},  {"+a-b", -1.0},    {"a*(b+(a-1))", 8.0},
      {"2*3^2", 18.0},     {".5+1.25", 1.75}, {"4E-2*100", 4.0},
  };
  for (const Case& c : cases) {
    Model m;
    ASSERT_EQ(m.compile({{10, "{=}a=2|{=}b=3"},
                         {20, "{STOP}"},
                         {30, "{DYNAMIC}"},
                         {40, std::string("{=}y=") + c.expr}}),
              0)
        << c.expr;
    ASSERT_EQ(m.evaluate(), 0) << c.expr;
    EXPECT_FLOAT_EQ(m.value("y"), static_cast<float>(c.expected)) << c.expr;
  }
}

TEST(Segment, EmptySegmentHasLengthFourAndTheSizeReportShowsTheRest) {
  Model m;
  ASSERT_EQ(m.compile({{10, "{STOP}"}, {20, "{DYNAMIC}"}}), 0);
  EXPECT_EQ(m.ws.code_bytes, 4);
  EXPECT_EQ(m.ws.irule, 0);  // no state variable: no integration
  EXPECT_EQ(dump_segment(m.ws), "0 4 end\n");
  const std::string out = test::command(m.s, "{size}");
  EXPECT_NE(out.find("DYNAMIC segment:           15996 bytes left"), std::string::npos) << out;
}

// The loads of g and h need 8 values at once: they spill; the two innermost
// additions bring the spilled values back.
TEST(Segment, DeepExpressionsTakeTheSpillForms) {
  Model m;
  ASSERT_EQ(m.compile({{10, "{=}a=1|{=}b=2|{=}c=3|{=}d=4|{=}e=5|{=}f=6|{=}g=7|{=}h=8"},
                       {20, "{STOP}"},
                       {30, "{DYNAMIC}"},
                       {40, "{=}y=a+(b+(c+(d+(e+(f+(g+h))))))"}}),
            0);
  const int a = m.slot_of("a");
  std::string expected;
  int offset = 0;
  auto piece = [&](int bytes, const std::string& text) {
    expected += std::to_string(offset) + " " + std::to_string(bytes) + " " + text + "\n";
    offset += bytes;
  };
  for (int k = 0; k < 8; ++k) piece(k < 6 ? 5 : 20, "load " + std::to_string(a + k));
  piece(15, "add");
  piece(15, "add");
  for (int k = 0; k < 5; ++k) piece(3, "add");
  piece(5, "store_pop " + std::to_string(m.slot_of("y")));
  piece(4, "end");
  EXPECT_EQ(dump_segment(m.ws), expected);
  EXPECT_EQ(m.ws.code_bytes, 6 * 5 + 2 * 20 + 2 * 15 + 5 * 3 + 5 + 4);
  ASSERT_EQ(m.evaluate(), 0);
  EXPECT_EQ(m.value("y"), 36.0f);
}

}  // namespace
}  // namespace veskal
