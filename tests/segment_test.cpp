// The DYNAMIC segment compiler and the portable engine, in process: a
// program's job-control part runs up to its STOP, the segment after the
// DYNAMIC line is compiled as a `drun` on the STOP line would compile it,
// and the compiled segment is evaluated directly.
#include "simulation/segment.h"

#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/keywords.h"
#include "core/program_record.h"
#include "core/symbol_table.h"
#include "language/evaluator.h"
#include "simulation/emitter.h"
#include "simulation/operations.h"
#include "simulation/runtime_routines.h"
#include "simulation/segment_lists.h"
#include "simulation/slots.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using LineList = std::vector<std::pair<int, std::string>>;

// Stores lines built at run time as program records, as load_program does.
void store_lines(Workspace& ws, const LineList& lines) {
  int p = kProgramStart;
  for (const auto& [number, text] : lines) {
    const std::string body = test::tokenised(text);
    const int length = static_cast<int>(body.size()) + 4;
    ws.text[p] = static_cast<uint8_t>(number >> 8);
    ws.text[p + 1] = static_cast<uint8_t>(number & 255);
    ws.text[p + 2] = static_cast<uint8_t>(length);
    for (std::size_t k = 0; k < body.size(); ++k) ws.text[p + 3 + k] = uint8_t(body[k]);
    ws.text[p + length - 1] = kLineFeed;
    p += length;
  }
  ws.program_end = p;
}

// A session holding a program whose segment can be compiled and evaluated.
struct Model {
  Model() { clear_fp_exceptions(); }  // left by an earlier test's special values
  test::Session s;
  Workspace& ws = *s.ws;

  // Loads the lines, runs the program to its STOP and compiles from there;
  // returns the error code of the compilation (0 when it succeeds).
  int compile(test::Lines lines) {
    test::load_program(s, lines);
    return compile_loaded();
  }
  int compile(const LineList& lines) {
    store_lines(ws, lines);
    return compile_loaded();
  }
  int compile_loaded() { return compile_at(prepare()); }
  // Runs the loaded program to its STOP; returns where a `drun` there has its operand.
  int prepare() {
    int stop = -1;
    for (ProgramRecord r = record_at(ws, kProgramStart); r.position < ws.program_end;
         r = record_at(ws, r.next())) {
      if (ws.at(r.statements()) == kw::kDynamic) ws.dynamic_line = r.number;
      if (ws.at(r.statements()) == kw::kStop && stop < 0) stop = r.position;
    }
    const std::string out = test::run_stored(s, true);
    EXPECT_NE(out.find("Stopped at Line"), std::string::npos) << out;
    return stop + ProgramRecord::kHeaderBytes + 1;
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

// The job-control part defines the variables; the segment is one line.
int compile_one(Model& m, std::string_view setup, std::string_view segment) {
  return m.compile({{10, setup}, {20, "{STOP}"}, {30, "{DYNAMIC}"}, {40, segment}});
}

TEST(Segment, CompilerErrors) {
  struct Case {
    const char* what;
    test::Lines lines;
    int code;
  } cases[] = {
      {"unbalanced parenthesis", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{=}y=(1+2"}}, 7},
      {"built-in without )", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{=}y=sin(1"}}, 7},
      {"invoke without (", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{invoke}m"}}, 7},
      {"second display list", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{dispt}t|{type}t"}}, 8},
      {"second stash list", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{stash}t|{stash}t"}}, 8},
      {"second recover list",
       {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{recover}t|{recover}t"}},
       8},
      {"second SAMPLE", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{SAMPLE}t|{SAMPLE}t"}}, 8},
      {"five display items",
       {{10, "{=}x=1|{=}y=1|{=}z=1|{=}w=1|{=}v=1"},
        {20, "{STOP}"},
        {30, "{DYNAMIC}"},
        {40, "{dispt}x,y,z,w,v"}},
       17},
      {"21 stash items",
       {{10, "{STOP}"},
        {20, "{DYNAMIC}"},
        {30, "{stash}t,t,t,t,t,t,t,t,t,t,t,t,t,t,t,t,t,t,t,t,t"}},
       17},
      {"no = after the target", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{d/dt}x-1"}}, 29},
      {"statement not ended", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{OUT}x"}}, 33},
      {"bad invoke separator", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{invoke}m(a+b)"}}, 33},
      {"atan2 without ,", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{=}y=atan2(1)"}}, 44},
      {"recursive FUNCTION",
       {{10, "{FUNCTION}f(u)=f(u)"}, {20, "{STOP}"}, {30, "{DYNAMIC}"}, {40, "{=}y=f(1)"}},
       52},
      {"E without sign", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{=}y=1.5E3"}}, 54},
      {"FUNCTION argument count",
       {{10, "{FUNCTION}f(u,w)=u*w"}, {20, "{STOP}"}, {30, "{DYNAMIC}"}, {40, "{=}y=f(1)"}},
       56},
      {"operation items", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{comp}y=t,t"}}, 56},
      {"array item that is no REAL array",
       {{10, "{INTEGER}N[2]"}, {20, "{STOP}"}, {30, "{DYNAMIC}"}, {40, "{store}N=t"}},
       70},
      {"function form as target", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{=}f(1)=2"}}, 84},
      {"two-dimensional store array",
       {{10, "{dimension}A[2,2]"}, {20, "{STOP}"}, {30, "{DYNAMIC}"}, {40, "{store}A=t"}},
       84},
      {"array after the scalar",
       {{10, "{dimension}A[4]"}, {20, "{STOP}"}, {30, "{DYNAMIC}"}, {40, "{store}t=A"}},
       73},
      {"element in a stash list",
       {{10, "{dimension}A[4]"}, {20, "{STOP}"}, {30, "{DYNAMIC}"}, {40, "{stash}A[1]"}},
       96},
      {"state declared twice",
       {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{d/dt}x=1"}, {40, "{d/dt}x=2"}},
       101},
      {"state assigned", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{d/dt}x=1|{=}x=2*x"}}, 101},
      {"undefined name", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{=}y=q"}}, 200},
      {"undefined display item", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{type}q"}}, 200},
      {"built-in not in the segment",
       {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{=}y=tan(1)"}},
       200},
      {"undefined after =", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{comp}y=q,t,t"}}, 200},
      {"INTEGER operand",
       {{10, "{INTEGER}n"}, {20, "{STOP}"}, {30, "{DYNAMIC}"}, {40, "{=}y=n"}},
       218},
      {"INTEGER state",
       {{10, "{INTEGER}n"}, {20, "{STOP}"}, {30, "{DYNAMIC}"}, {40, "{d/dt}n=1"}},
       218},
      {"illegal statement", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{proceed}"}}, 219},
      {"MACRO in the segment", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{MACRO}m(a)"}}, 219},
      {"end without invoke", {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{end}"}}, 4},
      {"no DYNAMIC after the STOP", {{10, "{DYNAMIC}"}, {20, "{=}y=1"}, {30, "{STOP}"}}, 215},
      {"element of an undeclared array",
       {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{=}B[1]=2"}},
       19},
  };
  for (const Case& c : cases) {
    Model m;
    EXPECT_EQ(m.compile(c.lines), c.code) << c.what;
    EXPECT_EQ(m.ws.code_bytes, 0) << c.what;
    EXPECT_EQ(segment_lists(m.ws).display_position, 0) << c.what;
  }
}

TEST(Segment, TooManyStateEquations) {
  // 25 derivatives to a line.
  auto model = [](int states) {
    LineList lines = {{10, "{STOP}"}, {20, "{DYNAMIC}"}};
    std::string line;
    for (int k = 1; k <= states; ++k) {
      line += (line.empty() ? "{d/dt}x" : "|{d/dt}x") + std::to_string(k) + "=1";
      if (k % 25 == 0 || k == states) {
        lines.emplace_back(30 + k, line);
        line.clear();
      }
    }
    return lines;
  };
  Model m;
  EXPECT_EQ(m.compile(model(kMaxStateVariables + 1)), kTooManyStates);
  Model fits;
  EXPECT_EQ(fits.compile(model(kMaxStateVariables)), 0);
  EXPECT_EQ(fits.ws.state_count, kMaxStateVariables);
  EXPECT_EQ(fits.slot_of("x100"), 100);
  EXPECT_EQ(fits.ws.real_store[sim::kStateCount], 100.0f);
}

TEST(Segment, CompilingAgainWithoutClearingFindsTheStatesDeclared) {
  Model m;
  ASSERT_EQ(compile_one(m, "{=}x=1", "{d/dt}x=-x"), 0);
  m.ws.code_bytes = 0;  // as a program change leaves it
  EXPECT_EQ(m.compile_at(record_at(m.ws, kProgramStart).next() + 4), kStateRedefined);
}

// The segment's code area: nothing is emitted once 15 980 bytes are in use.
// Each line `y=x+...+x` with m operands takes 5 + 8 (m - 1) + 5 bytes;
// every abs adds 3.
TEST(Segment, CodeAreaOverflowAtTheExactEdge) {
  auto model = [](int abs_count) {
    std::string full = "{=}y=x";
    for (int k = 1; k < 20; ++k) full += "+x";  // 162 bytes
    std::string last = "x";
    for (int k = 1; k < 12; ++k) last += "+x";  // with the y= and store: 98 bytes
    for (int k = 0; k < abs_count; ++k) last = "abs(" + last + ")";
    LineList lines = {{10, "{=}x=1"}, {20, "{STOP}"}, {30, "{DYNAMIC}"}};
    for (int k = 0; k < 98; ++k) lines.emplace_back(40 + k, full);  // 15 876 bytes
    lines.emplace_back(200, "{=}y=" + last);
    Model m;
    const int code = m.compile(lines);
    return std::make_pair(code, m.ws.code_bytes);
  };
  // 15 876 + 98 + 3 = 15 977 in use: `end` still fits.
  EXPECT_EQ(model(1), std::make_pair(0, 15977 + 4));
  // 15 980 in use: `end` is refused.
  EXPECT_EQ(model(2).first, kDynamicTooLarge);
  EXPECT_EQ(model(2).second, 0);
}

TEST(Segment, MacroIsExpandedInLineWithItsStatesDeclared) {
  Model m;
  ASSERT_EQ(m.compile({{10, "{MACRO}osc(p,q;w)"},
                       {20, "{d/dt}p=q|{d/dt}q=-w*w*p"},
                       {30, "{end}"},
                       {40, "{=}x=1|{=}om=2"},
                       {50, "{STOP}"},
                       {60, "{DYNAMIC}"},
                       {70, "{invoke}osc(x,v;om)|{=}e=x*x+v*v"},
                       {80, "{d/dt}z=e"}}),
            0);
  EXPECT_EQ(m.slot_of("x"), 1);
  EXPECT_EQ(m.slot_of("v"), 2);
  EXPECT_EQ(m.slot_of("z"), 3);
  EXPECT_EQ(m.ws.frame_count, 0);  // the macro's `end` took its frame back
  m.value("v") = 0.5f;
  ASSERT_EQ(m.evaluate(), 0);
  EXPECT_EQ(m.derivative("x"), 0.5f);
  EXPECT_EQ(m.derivative("v"), -4.0f);
  EXPECT_EQ(m.derivative("z"), 1.25f);
}

TEST(Segment, FunctionIsExpandedInLine) {
  Model m;
  ASSERT_EQ(m.compile({{10, "{FUNCTION}f(u,w)=u*w+c"},
                       {20, "{FUNCTION}g(s)=f(s,s)-1"},
                       {30, "{=}c=10|{=}a=3"},
                       {40, "{STOP}"},
                       {50, "{DYNAMIC}"},
                       {60, "{=}y=f(a+1,2)*g(a)"}}),
            0);
  ASSERT_EQ(m.evaluate(), 0);
  // f(4, 2) = 18; g(3) = f(3, 3) - 1 = 18.
  EXPECT_EQ(m.value("y"), 324.0f);
  // The functions are callable again and their dummies inactive.
  EXPECT_EQ(find_symbol(m.ws, "f")->active, 1);
  EXPECT_EQ(find_symbol(m.ws, "u")->active, 0);
  // The body is compiled, not its value: c changed later is seen.
  m.value("c") = 0.0f;
  ASSERT_EQ(m.evaluate(), 0);
  EXPECT_EQ(m.value("y"), 8.0f * 8.0f);
}

// Subscripts are evaluated once, when the segment is compiled.
TEST(Segment, ArrayElementsAreChosenAtCompileTime) {
  Model m;
  ASSERT_EQ(compile_one(m, "{dimension}A[3]|{=}i=2|{=}A[2]=5|{=}A[3]=7", "{=}y=A[i]|{=}A[1]=y+1"),
            0);
  m.value("i") = 3.0f;
  ASSERT_EQ(m.evaluate(), 0);
  EXPECT_EQ(m.value("y"), 5.0f);
}

TEST(Segment, BuiltinFunctions) {
  struct Case {
    const char* expr;
    double expected;
  } cases[] = {
      {"ln(2)", std::log(2.0)},
      {"sin(1)+cos(1)", std::sin(1.0) + std::cos(1.0)},
      {"exp(-2)", std::exp(-2.0)},
      {"abs(-3)+sqrt(16)", 7.0},
      {"lim(-2)+lim(3)", 3.0},
      {"sgn(-4)+10*sgn(0)+100*sgn(2)", 99.0},
      {"sat(.5)+sat(3)+sat(-7)", 0.5},
      {"deadz(2.5)+deadz(-.5)", 1.5},
      {"deadc(.5)+deadc(-2)", -1.0},
      {"atan(1)", std::atan(1.0)},
      {"swtch(0)+swtch(.1)", 1.0},
      {"round(2.5)+round(3.5)+round(-1.5)", 4.0},
      {"atan2(1,0)", std::acos(0.0)},
      {"atan2(0,-1)", std::acos(-1.0)},
      {"atan2(0-0,-1)", std::acos(-1.0)},  // a zero without a sign bit
      {"atan2(-1,-1)", -0.75 * std::acos(-1.0)},
      {"atan2(0,0)", 0.0},
  };
  for (const Case& c : cases) {
    Model m;
    ASSERT_EQ(compile_one(m, "{=}a=1", std::string("{=}y=") + c.expr), 0) << c.expr;
    ASSERT_EQ(m.evaluate(), 0) << c.expr;
    EXPECT_EQ(m.value("y"), static_cast<float>(c.expected)) << c.expr;
  }
}

// e^x for negative x is 1 / e^-x; where e^-x is beyond a double the result
// is 0, without the overflow flag that computing e^-x would raise.
TEST(Segment, ExpBeyondTheRangeOfADoubleIsZeroWithoutAFlag) {
  // The bound is the last argument whose e^x a double holds.
  EXPECT_TRUE(std::isfinite(std::exp(kLargestExpArgument)));
  EXPECT_TRUE(std::isinf(std::exp(std::nextafter(kLargestExpArgument, 1000.0))));
  const struct {
    float a;
    float expected;
  } cases[] = {{-700.0f, 0.0f},  {-709.78f, 0.0f},
               {-709.79f, 0.0f}, {-710.0f, 0.0f},
               {-1e30f, 0.0f},   {-50.0f, static_cast<float>(1.0 / std::exp(50.0))}};
  for (const auto& c : cases) {
    Model m;
    ASSERT_EQ(compile_one(m, "{=}a=0", "{=}y=exp(a)"), 0);
    m.value("a") = c.a;
    clear_fp_exceptions();
    ASSERT_EQ(m.evaluate(), 0) << c.a;
    EXPECT_EQ(std::fetestexcept(kReportedFlags), 0) << c.a;
    EXPECT_EQ(m.value("y"), c.expected) << c.a;
  }
}

TEST(Segment, RunTimeErrorsExitTheSegment) {
  struct Case {
    const char* segment;
    int code;
  } cases[] = {
      {"{=}y=ln(a-1)|{=}z=1", 9},
      {"{=}y=(0-2)^2|{=}z=1", 9},
      {"{=}y=sin(a*1E+20)|{=}z=1", 3},
      {"{=}y=cos(0-a*1E+20)|{=}z=1", 3},
  };
  for (const Case& c : cases) {
    Model m;
    ASSERT_EQ(compile_one(m, "{=}a=1|{=}z=0", c.segment), 0) << c.segment;
    EXPECT_EQ(m.evaluate(), c.code) << c.segment;
    EXPECT_EQ(m.value("z"), 0.0f) << c.segment;  // nothing after the failure ran
  }
  // Below the limit the argument is reduced.
  Model m;
  ASSERT_EQ(compile_one(m, "{=}a=1", "{=}y=sin(a*1E+18)"), 0);
  EXPECT_EQ(m.evaluate(), 0);
  EXPECT_EQ(m.value("y"), static_cast<float>(std::sin(static_cast<double>(1e18f))));
}

TEST(Segment, CompTrkhldAndFunc) {
  Model m;
  ASSERT_EQ(compile_one(m,
                        "{dimension}F[6]|{=}F[2]=1|{=}F[3]=2|{=}F[5]=10|{=}F[6]=20|{=}c=1|{=}a="
                        "4|{=}b=5|{=}x=.5",
                        "{comp}y=c,a,b|{trkhld}w,h,c,a|{func}g=F,x"),
            0);
  ASSERT_EQ(m.evaluate(), 0);
  EXPECT_EQ(m.value("y"), 4.0f);
  EXPECT_EQ(m.value("w"), 0.0f);  // the held value before
  EXPECT_EQ(m.value("h"), 4.0f);  // tracks a
  EXPECT_EQ(m.value("g"), 5.0f);
  m.value("c") = 0.0f;
  m.value("a") = 9.0f;
  m.value("x") = -1.0f;
  ASSERT_EQ(m.evaluate(), 0);
  EXPECT_EQ(m.value("y"), 5.0f);
  EXPECT_EQ(m.value("w"), 0.0f);  // held
  EXPECT_EQ(m.value("h"), 4.0f);
  EXPECT_EQ(m.value("g"), 0.0f);
  m.value("c") = 2.0f;
  m.value("x") = 3.0f;
  ASSERT_EQ(m.evaluate(false, false, false), 0);  // at every evaluation
  EXPECT_EQ(m.value("w"), 4.0f);
  EXPECT_EQ(m.value("h"), 9.0f);
  EXPECT_EQ(m.value("g"), 20.0f);
  m.value("x") = 1.5f;
  ASSERT_EQ(m.evaluate(), 0);
  EXPECT_EQ(m.value("g"), 15.0f);  // 20 + (20 - 10) / (2 - 1) * (1.5 - 2)
}

TEST(Segment, StoreAndGetRunInOutputPassesOnly) {
  Model m;
  ASSERT_EQ(
      compile_one(m, "{dimension}A[3]|{dimension}B[2]|{=}B[1]=7|{=}B[2]=8", "{store}A=t|{get}g=B"),
      0);
  Workspace& ws = m.ws;
  auto element = [&](std::string_view array, int k) {
    return ws.real_store[static_cast<std::size_t>(
        array_element_slot(ws, *find_symbol(ws, array), k - 1))];
  };
  float& t = ws.real_store[slot::kT];
  t = 1.0f;
  ASSERT_EQ(m.evaluate(true, true), 0);
  t = 2.0f;
  ASSERT_EQ(m.evaluate(false, false), 0);  // not an output pass: skipped
  ASSERT_EQ(m.evaluate(true, false), 0);
  EXPECT_EQ(m.value("g"), 8.0f);
  t = 3.0f;
  ASSERT_EQ(m.evaluate(true, false), 0);
  t = 4.0f;
  ASSERT_EQ(m.evaluate(true, false), 0);  // A is full, B read out
  EXPECT_EQ(element("A", 1), 1.0f);
  EXPECT_EQ(element("A", 2), 2.0f);
  EXPECT_EQ(element("A", 3), 3.0f);
  EXPECT_EQ(m.value("g"), 8.0f);
  // A fresh start begins again at the first element.
  t = 5.0f;
  ASSERT_EQ(m.evaluate(true, true), 0);
  EXPECT_EQ(element("A", 1), 5.0f);
  EXPECT_EQ(m.value("g"), 7.0f);
}

TEST(Segment, DelayByCommunicationPoints) {
  Model m;
  ASSERT_EQ(compile_one(m, "{dimension}A[300]|{=}T=.5", "{delay}y=A,t,T"), 0);
  Workspace& ws = m.ws;
  ws.real_store[sim::kCommunicationInterval] = 0.01f;
  for (int k = 0; k < 2000; ++k) {
    ws.real_store[slot::kT] = static_cast<float>(k);
    ASSERT_EQ(m.evaluate(true, k == 0), 0);
    if (k >= 50) {
      ASSERT_EQ(m.value("y"), static_cast<float>(k - 50)) << k;
    }
    ASSERT_EQ(m.evaluate(false, false), 0);  // stages between points change nothing
  }
  m.value("T") = 3.0f;
  EXPECT_EQ(m.evaluate(true, false), kBadDelay);

  Model small;
  ASSERT_EQ(compile_one(small, "{dimension}A[255]", "{delay}y=A,t,t"), 0);
  small.ws.real_store[sim::kCommunicationInterval] = 0.01f;
  EXPECT_EQ(small.evaluate(true, true), kSubscriptOutOfBounds);
  EXPECT_EQ(small.evaluate(true, false), 0);  // checked only at a fresh start
}

TEST(Segment, TdelayRunsAtStepStartsAndNeedsAConstantDt) {
  Model m;
  ASSERT_EQ(compile_one(m, "{dimension}A[256]|{=}T=.3|{=}DT=.1", "{tdelay}y=A,t,T"), 0);
  Workspace& ws = m.ws;
  ws.real_store[sim::kSavedDt] = 0.1f;
  for (int k = 0; k < 10; ++k) {
    ws.real_store[slot::kT] = static_cast<float>(k);
    ASSERT_EQ(m.evaluate(false, k == 0, true), 0);
    if (k >= 3) {
      EXPECT_EQ(m.value("y"), static_cast<float>(k - 3)) << k;
    }
    ASSERT_EQ(m.evaluate(false, false, false), 0);  // inside a step: skipped
  }
  ws.real_store[slot::kDT] = 0.2f;
  EXPECT_EQ(m.evaluate(false, false, true), kDtNotConstant);
  EXPECT_EQ(m.evaluate(false, false, false), 0);
}

TEST(Segment, SampleAndOutEndTheEvaluationEarly) {
  Model m;
  ASSERT_EQ(compile_one(m, "{=}n=3", "{=}a=a+1|{SAMPLE}n|{=}b=b+1|{OUT}|{=}c=c+1"), 0);
  int outputs = 0;
  for (int k = 0; k < 7; ++k) {
    ASSERT_EQ(m.evaluate(true, k == 0), 0);
    ++outputs;
    ASSERT_EQ(m.evaluate(false, false), 0);
  }
  EXPECT_EQ(outputs, 7);
  EXPECT_EQ(m.value("a"), 14.0f);  // before SAMPLE: every evaluation
  EXPECT_EQ(m.value("b"), 2.0f);   // the 3rd and 6th output pass
  EXPECT_EQ(m.value("c"), 2.0f);   // and OUT lets those through
  Model none;
  ASSERT_EQ(compile_one(none, "{=}n=0", "{SAMPLE}n"), 0);
  EXPECT_EQ(none.evaluate(true, true), kIntegerOverflow);
}

TEST(Segment, TermStopsTheRunAfterTheEvaluation) {
  Model m;
  ASSERT_EQ(compile_one(m, "{=}x=0", "{term}t-1|{=}y=y+1"), 0);
  Workspace& ws = m.ws;
  ws.real_store[slot::kT] = 0.5f;
  EXPECT_EQ(m.evaluate(true, false), 0);
  ws.real_store[slot::kT] = 1.0f;
  EXPECT_EQ(m.evaluate(false, false, false), 0);  // inside a step: not tested
  EXPECT_EQ(ws.real_store[sim::kFreshStart], -1.0f);
  EXPECT_EQ(m.evaluate(false, false, true), kStopTerm);
  EXPECT_EQ(m.value("y"), 3.0f);  // the segment ran to its end
  EXPECT_EQ(ws.real_store[sim::kFreshStart], 1.0f);
}

TEST(Segment, CompiledRanRestartsAtFreshStarts) {
  Model m;
  ASSERT_EQ(compile_one(m, "{=}s=1", "{=}y=ran(s)"), 0);
  Workspace& ws = m.ws;
  // From the seed: 69069 * 1, then 1 added to the low 16 bits.
  ASSERT_EQ(m.evaluate(true, true), 0);
  EXPECT_EQ(m.value("y"), static_cast<float>(std::ldexp(69070.0, -31)));
  ASSERT_EQ(m.evaluate(false, false), 0);
  const uint32_t next = (69070u * 69069u & 0xFFFF0000u) | ((69070u * 69069u + 1u) & 0xFFFFu);
  EXPECT_EQ(m.value("y"), static_cast<float>(std::ldexp(double(int32_t(next)), -31)));
  // Inside a step the value is repeated without advancing.
  ASSERT_EQ(m.evaluate(false, false, false), 0);
  EXPECT_EQ(m.value("y"), static_cast<float>(std::ldexp(double(int32_t(next)), -31)));
  EXPECT_EQ(ws.random_state, int32_t(next));
  // A fresh start repeats the sequence; a negative seed continues it.
  ASSERT_EQ(m.evaluate(true, true), 0);
  EXPECT_EQ(m.value("y"), static_cast<float>(std::ldexp(69070.0, -31)));
  m.value("s") = -1.0f;
  ASSERT_EQ(m.evaluate(true, true), 0);
  EXPECT_EQ(ws.random_state, int32_t(next));
}

TEST(Segment, ListsAreRecorded) {
  Model m;
  ASSERT_EQ(
      compile_one(m, "{dimension}A[2]|{=}x=1|{=}z=2", "{dispxy}x,A[2]|{stash}x,z|{recover}r=x,z"),
      0);
  const SegmentLists& l = segment_lists(m.ws);
  EXPECT_EQ(l.display_kind, DisplayKind::kXY);
  EXPECT_EQ(l.display[0], m.slot_of("x"));
  EXPECT_EQ(l.display[1], array_element_slot(m.ws, *find_symbol(m.ws, "A"), 1));
  EXPECT_EQ(l.display[2], 0);
  EXPECT_EQ(l.stash[0], m.slot_of("x"));
  EXPECT_EQ(l.stash[1], m.slot_of("z"));
  EXPECT_EQ(l.stash[2], 0);
  EXPECT_EQ(l.recover[0], m.slot_of("r"));  // created before the `=`
  EXPECT_EQ(l.recover[2], m.slot_of("z"));
  EXPECT_EQ(m.s.text_from(l.display_position).substr(0, 7), "x,A[2]|");
  EXPECT_EQ(m.s.text_from(l.stash_position).substr(0, 3), "x,z");
  EXPECT_TRUE(l.no_stash);
}

// `drun` without an operand keeps a compiled segment; with a line operand
// it compiles from that line and keeps nothing.
TEST(Segment, DrunOperands) {
  Model m;
  ASSERT_EQ(m.compile({{10, "{=}x=1"},
                       {20, "{STOP}"},
                       {30, "{DYNAMIC}"},
                       {40, "{d/dt}x=-x"},
                       {50, "{STOP}"},
                       {60, "{=}y=2*t"},
                       {70, "{label}here"},
                       {80, "{=}y=3*t"}}),
            0);
  Workspace& ws = m.ws;
  const int length = ws.code_bytes;
  EXPECT_EQ(length, 3 + 5 + 3 + 5 + 4);  // push_zero load subtract store_pop end
  // Command mode reuses it; `*` clears the no-stash flag.
  m.s.set_line("*", kw::kDrun);
  ASSERT_EQ(test::error_of([&] { compile_segment(ws); }), 0);
  EXPECT_EQ(ws.code_bytes, length);
  EXPECT_FALSE(segment_lists(ws).no_stash);
  EXPECT_EQ(ws.pos, 6);  // the end of the statement
  // From line 60: up to the label.
  m.s.set_line("60", kw::kDrun);
  EXPECT_EQ(m.compile_at(5), 0);
  EXPECT_EQ(ws.code_bytes, 0);
  EXPECT_EQ(ws.pos, 7);
  EXPECT_TRUE(segment_lists(ws).no_stash);
  ws.real_store[slot::kT] = 4.0f;
  ASSERT_EQ(m.evaluate(), 0);
  EXPECT_EQ(m.value("y"), 8.0f);
  // From a label: the line after it.
  m.s.set_line("here", kw::kDrun);
  EXPECT_EQ(m.compile_at(5), 0);
  ASSERT_EQ(m.evaluate(), 0);
  EXPECT_EQ(m.value("y"), 12.0f);
  // Nothing compiled and not running.
  m.s.set_line("", kw::kDrun);
  EXPECT_EQ(test::error_of([&] { compile_segment(ws); }), kNoCompileInCommandMode);
  m.s.set_line("60", kw::kDrun);
  EXPECT_EQ(test::error_of([&] { compile_segment(ws); }), kNoCompileInCommandMode);
}

TEST(Segment, KeyDuringCompilationStops) {
  Model m;
  test::load_program(m.s, {{10, "{STOP}"}, {20, "{DYNAMIC}"}, {30, "{=}y=1"}, {40, "{=}z=1"}});
  const int operand = m.prepare();
  m.s.console.interrupt();
  EXPECT_EQ(m.compile_at(operand), kStopEnd);
  EXPECT_EQ(m.ws.code_bytes, 0);
}

// A straightforward evaluation of the operation records on an operand stack
// of doubles, as the operations are defined: the engine's register form must
// leave every slot bit for bit as this leaves it.
void reference_evaluation(Workspace& ws) {
  std::vector<double> stack;
  float* r = ws.real_store.data();
  const auto pop = [&] {
    const double v = stack.back();
    stack.pop_back();
    return v;
  };
  const auto sgn = [](double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); };
  const auto sat = [&](double x) { return std::fabs(x) < 1.0 ? x : sgn(x); };
  for (const CodeRecord& c : ws.code) {
    const Op op = static_cast<Op>(c.op);
    if (op == Op::kEnd) return;
    if (op == Op::kPushZero) {
      stack.push_back(0.0);
      continue;
    }
    if (op == Op::kLoad) {
      stack.push_back(static_cast<double>(r[c.slot]));
      continue;
    }
    if (op == Op::kStorePop) {
      r[c.slot] = static_cast<float>(pop());
      continue;
    }
    if (op_info(op).stack < 0) {
      const double b = pop();
      const double a = pop();
      double v = 0.0;
      switch (op) {
        case Op::kAdd:
          v = a + b;
          break;
        case Op::kSubtract:
          v = a - b;
          break;
        case Op::kMultiply:
          v = a * b;
          break;
        case Op::kDivide:
          v = a / b;
          break;
        case Op::kPower:
          ASSERT_GT(a, 0.0);
          v = std::exp(b * std::log(a));
          break;
        case Op::kAtan2: {  // y = a, x = b
          const double pi = std::acos(-1.0);
          if (a == 0.0) {
            v = (b >= 0.0 || std::isnan(b)) ? 0.0 : pi;
          } else {
            v = b == 0.0 ? pi / 2.0 : std::atan(std::fabs(a) / std::fabs(b));
            if (b < 0.0) v = pi - v;
          }
          if (std::signbit(a)) v = -v;
          break;
        }
        default:
          FAIL() << op_info(op).name;
      }
      stack.push_back(v);
      continue;
    }
    const double x = pop();
    double v = 0.0;
    switch (op) {
      case Op::kAbs:
        v = std::fabs(x);
        break;
      case Op::kSqrt:
        v = std::sqrt(x);
        break;
      case Op::kRound:
        v = std::nearbyint(x);
        break;
      case Op::kSin:
        v = std::sin(x);
        break;
      case Op::kCos:
        v = std::cos(x);
        break;
      case Op::kLn:
        v = std::log(x);
        break;
      case Op::kExp:
        v = x < 0.0 ? 1.0 / std::exp(-x) : std::exp(x);
        break;
      case Op::kAtan:
        v = std::atan(x);
        break;
      case Op::kSwtch:
        v = x > 0.0 ? 1.0 : 0.0;
        break;
      case Op::kSgn:
        v = sgn(x);
        break;
      case Op::kLim:
        v = x > 0.0 ? x : 0.0;
        break;
      case Op::kSat:
        v = sat(x);
        break;
      case Op::kDeadc:
        v = std::fabs(x) < 1.0 ? 0.0 : sgn(x);
        break;
      case Op::kDeadz:
        v = x - sat(x);
        break;
      default:
        FAIL() << op_info(op).name;
    }
    stack.push_back(v);
  }
}

// Every arithmetic operation with each operand a loaded slot or a computed
// value, results stored straight or after further work, precedence, spills
// past the register stack, power and every built-in; later statements read
// what earlier ones stored.
TEST(Segment, RegisterFormMatchesAStackEvaluationBitForBit) {
  const char* const setup =
      "{=}a=1.1|{=}b=-2.3|{=}c=.7|{=}d=3.9|{=}e=1E-3|{=}f=16777216|{=}g=1|{=}h=5.5";
  const char* const segments[] = {
      "{=}y=a+b",
      "{=}y=a",
      "{=}y=-a",
      "{=}y=-(a*b)+c",
      "{=}y=a+b*c-d/e",
      "{=}y=(a+b)*(c-d)",
      "{=}y=a*(b+c)|{=}z=(a+b)*c|{=}w=(a-b)/(c+d)",
      "{=}y=a-b-c-d|{=}z=a/(b/(c/d))|{=}w=a/b/c/d",
      "{=}y=f+g-f|{=}z=y*a|{=}y=z-y+y*y",
      "{=}y=d^(a+c)|{=}z=2^3^2|{=}w=a*d^c/h",
      "{=}y=a+(b+(c+(d+(e+(f+(g+h))))))",
      "{=}y=a*(b-(c*(d-(e*(f-(g*(h-a*(b+c/(d-e)))))))))",
      "{=}y=(a+b)*((c+d)*((e+f)*((g+h)*((a-b)*((c-d)*((e-f)*(g-h)))))))",
      "{=}y=sin(a*b)+cos(c)-ln(d)*exp(b)+atan(a/b)|{=}z=exp(e*h)",
      "{=}y=abs(b)+sqrt(d)+round(h)+sqrt(a*b)",
      "{=}y=swtch(b)+sgn(b)+lim(a)+sat(c)+deadc(d)+deadz(b)+deadz(h)",
      "{=}y=atan2(b,a*c)+atan2(a+b,c-d)|{=}z=a+atan2(0-b,0-a)",
  };
  for (const char* segment : segments) {
    Model m;
    ASSERT_EQ(compile_one(m, setup, segment), 0) << segment;
    Workspace& ws = m.ws;
    const std::array<float, kRealSlots> before = ws.real_store;
    ASSERT_EQ(m.evaluate(), 0) << segment;
    const std::array<float, kRealSlots> engine = ws.real_store;
    ws.real_store = before;  // with the flags the engine saw
    ws.real_store[sim::kOutputPass] = engine[sim::kOutputPass];
    ws.real_store[sim::kFreshStart] = engine[sim::kFreshStart];
    ws.real_store[sim::kStepStart] = engine[sim::kStepStart];
    reference_evaluation(ws);
    for (int k = 0; k < kRealSlots; ++k)
      EXPECT_EQ(std::memcmp(&engine[k], &ws.real_store[k], sizeof(float)), 0)
          << segment << ": slot " << k << " " << engine[k] << " " << ws.real_store[k];
    // A second run takes the translation already made.
    ws.real_store = before;
    ASSERT_EQ(m.evaluate(), 0) << segment;
    EXPECT_EQ(std::memcmp(ws.real_store.data(), engine.data(), sizeof(engine)), 0) << segment;
  }
}

// The same against arithmetic written out by hand, in double precision on
// the single-precision values, rounded once.
TEST(Segment, RegisterFormMatchesHandWrittenDoubleArithmetic) {
  Model m;
  ASSERT_EQ(compile_one(m, "{=}a=1.1|{=}b=-2.3|{=}c=.7|{=}d=3.9",
                        "{=}y=a+b*c-d/a|{=}z=(a+b)*(c-d)|{=}w=0-a*(b-(c*(d-a*b)))|{=}v=y*z+w"),
            0);
  ASSERT_EQ(m.evaluate(), 0);
  const double a = static_cast<double>(1.1f), b = static_cast<double>(-2.3f),
               c = static_cast<double>(0.7f), d = static_cast<double>(3.9f);
  const float y = static_cast<float>(a + b * c - d / a);
  const float z = static_cast<float>((a + b) * (c - d));
  const float w = static_cast<float>(0.0 - a * (b - (c * (d - a * b))));
  const float v =
      static_cast<float>(static_cast<double>(y) * static_cast<double>(z) + static_cast<double>(w));
  EXPECT_EQ(m.value("y"), y);
  EXPECT_EQ(m.value("z"), z);
  EXPECT_EQ(m.value("w"), w);
  EXPECT_EQ(m.value("v"), v);
}

}  // namespace
}  // namespace veskal
