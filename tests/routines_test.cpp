// FUNCTION, PROCEDURE and MACRO definitions, CALL and its argument binding,
// the binding of `invoke`, and the return, on hand-made tokenised records.
#include "language/routines.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "core/keywords.h"
#include "core/symbol_table.h"
#include "session/dispatcher.h"
#include "session/error_report.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// Runs the stored program from its first line, symbols cleared as `run` does.
std::string run(test::Session& s) {
  return test::run_stored(s, true);
}

// Reads the slot of the real store that the symbol's value_index names. An unknown name is
// recorded as a failure and gives -1, so the test goes on without following a null entry.
float real(test::Session& s, std::string_view name) {
  SymbolEntry* e = find_symbol(*s.ws, name);
  EXPECT_NE(e, nullptr) << name;
  return e ? s.ws->real_store[static_cast<std::size_t>(e->value_index)] : -1.0f;
}

bool has(const std::string& out, std::string_view piece) {
  return out.find(piece) != std::string::npos;
}

TEST(Definitions, ProcedureAndFunctionEntriesAndDummyChains) {
  test::Session s;
  test::load_program(s, {{10, "{INTEGER}k|{COMPLEX}w"},
                         {20, "{PROCEDURE}p(a,k;w,b)"},
                         {30, "{=}b=a"},
                         {40, "{end}|{--}done"},
                         {50, "{FUNCTION}f(x,y)=x*y"},
                         {60, "{MACRO}m(;c)"},
                         {70, "{end}"},
                         {80, "{STOP}"}});
  EXPECT_TRUE(has(run(s), "Stopped at Line 80"));
  Workspace& ws = *s.ws;
  SymbolEntry* p = find_symbol(ws, "p");
  ASSERT_NE(p, nullptr);
  // The kind is a base plus the number of dummies before the semicolon: p(a,k;w,b) has two, hence
  // 8 + 2. A MACRO counts from -100 in the same way.
  EXPECT_EQ(p->kind, 8 + 2);
  // The body follows the header's terminator.
  EXPECT_EQ(ws.at(p->value_index), kLineFeed);
  EXPECT_EQ(ws.at(p->value_index + 4), kw::kAssign);
  std::string chain;
  // The dummies hang from the routine's entry in header order, those before the semicolon first.
  // Each adds its name and its kind digit, 1 for REAL, 2 for INTEGER and 3 for COMPLEX. They are
  // inactive because no call has bound them.
  for (SymbolEntry* d = p->dummy_link; d; d = d->dummy_link) {
    chain += std::string(trimmed_name(d->name)) + std::to_string(d->kind);
    EXPECT_EQ(d->active, 0);
  }
  EXPECT_EQ(chain, "a1k2w3b1");

  SymbolEntry* f = find_symbol(ws, "f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->kind, kind::kFunction);
  // A function's value_index points at the expression itself, just after the equals sign, not at a
  // line feed as for a procedure.
  EXPECT_EQ(ws.at(f->value_index), 'x');
  EXPECT_EQ(ws.at(f->value_index - 1), '=');
  ASSERT_NE(f->dummy_link, nullptr);
  EXPECT_EQ(trimmed_name(f->dummy_link->name), "x");
  EXPECT_EQ(trimmed_name(f->dummy_link->dummy_link->name), "y");

  SymbolEntry* m = find_symbol(ws, "m");
  ASSERT_NE(m, nullptr);
  // No dummy stands before the semicolon in m(;c), so nothing is added to the base of -100.
  EXPECT_EQ(m->kind, -100);
}

TEST(Definitions, ErrorsAndTheEntryIsNotKept) {
  struct Case {
    const char* name;
    test::Lines lines;
    int code;
    int line;
  };
  const Case cases[] = {
      {"function without a body", {{10, "{FUNCTION}f(x)="}}, 46, 10},
      {"function without =", {{10, "{FUNCTION}f(x)"}}, 46, 10},
      {"function with ;", {{10, "{FUNCTION}f(x;y)=x"}}, 196, 10},
      {"header not alone", {{10, "{PROCEDURE}f(a)x=1"}, {20, "{end}"}}, 33, 10},
      {"no end", {{10, "{PROCEDURE}f(a)"}, {20, "{--}x"}}, 58, 10},
      {"wrong closer", {{10, "{PROCEDURE}f(a)"}, {20, "{next}"}, {30, "{end}"}}, 58, 10},
      {"statement after end", {{10, "{PROCEDURE}f(a)"}, {20, "{end}|{trace}0"}}, 62, 20},
      {"two ;", {{10, "{PROCEDURE}f(a;b;c)"}, {20, "{end}"}}, 196, 10},
      {"subscripted dummy", {{10, "{PROCEDURE}f(a[1])"}, {20, "{end}"}}, 196, 10},
      {"dummy of a variable", {{10, "{=}a=1"}, {20, "{FUNCTION}f(a)=a"}}, 71, 20},
      {"dummy of an array", {{10, "{dimension}a[2]"}, {20, "{FUNCTION}f(a)=1"}}, 73, 20},
      {"bad separator", {{10, "{FUNCTION}f(a+b)=1"}}, 36, 10},
      {"no (", {{10, "{FUNCTION}f=1"}}, 37, 10},
      {"defined twice", {{10, "{FUNCTION}f(x)=x"}, {20, "{FUNCTION}f(y)=y"}}, 55, 20},
      {"a built-in's name", {{10, "{FUNCTION}sin(x)=x"}}, 55, 10},
      {"definition in a procedure",
       {{10, "{PROCEDURE}p()"}, {20, "{FUNCTION}g(x)=x"}, {30, "{end}"}, {40, "{call}p()"}},
       88,
       20},
  };
  for (const Case& c : cases) {
    test::Session s;
    test::load_program(s, c.lines);
    const std::string out = run(s);
    EXPECT_TRUE(
        has(out, "Error " + std::to_string(c.code) + " at Line " + std::to_string(c.line) + ":"))
        << c.name << out;
    // Code 55 is left out because in "defined twice" the first f is valid and stays. The case with
    // code 88 defines p and g, so looking for f would tell nothing there.
    if (c.code != 55 && c.code != 88) {
      SymbolEntry* f = find_symbol(*s.ws, "f");
      // An entry named f may remain after the error, but it must not have the kind of a function
      // or a procedure, or later lines could call a half-made definition.
      EXPECT_TRUE(f == nullptr || f->kind != kind::kFunction) << c.name;
      EXPECT_TRUE(f == nullptr || f->kind < kind::kProcedureBase) << c.name;
    }
  }
  test::Session s;
  // Typed as a command instead of stored in a program line, the same definition is refused and
  // leaves no entry at all.
  EXPECT_TRUE(has(command(s, "{FUNCTION}f(x)=x"), "Error 37:"));
  EXPECT_EQ(find_symbol(*s.ws, "f"), nullptr);
}

TEST(Definitions, FunctionIsCalledInExpressions) {
  test::Session s;
  test::load_program(s, {{10, "{FUNCTION}f(x)=x*x"}, {20, "{=}y=f(3)"}, {30, "{=}u=x"}});
  const std::string out = run(s);
  EXPECT_EQ(real(s, "y"), 9.0f);
  // The dummy's name belongs to the function only.
  EXPECT_TRUE(has(out, "Error 71 at Line 30:")) << out;
}

TEST(Call, ValueAndReferenceArguments) {
  test::Session s;
  test::load_program(s, {{10, "{dimension}q[3]|{INTEGER}k|{COMPLEX}w,u,zz"},
                         {20, "{PROCEDURE}p(a;b)"},
                         {30, "{=}b=a*2"},
                         {40, "{end}"},
                         {50, "{PROCEDURE}ip(k;r)"},
                         {60, "{=}r=k"},
                         {70, "{end}"},
                         {80, "{PROCEDURE}cp(w;u)"},
                         {90, "{=}u=w*j"},
                         {100, "{end}"},
                         {110, "{call}p(5;z)|{call}p(z+1;q[2])"},
                         {120, "{call}ip(2.5;r1)|{call}ip(3.5;r2)|{call}ip(-2.5;r3)"},
                         {130, "{call}cp([1,2];zz)"},
                         {140, "{STOP}"}});
  EXPECT_TRUE(has(run(s), "Stopped at Line 140"));
  Workspace& ws = *s.ws;
  EXPECT_EQ(real(s, "z"), 10.0f);
  SymbolEntry* q = find_symbol(ws, "q");
  // The element offset counts from 0, so 1 means q[2].
  EXPECT_EQ(ws.real_store[static_cast<std::size_t>(array_element_slot(ws, *q, 1))], 22.0f);
  // INTEGER dummies round to the nearest integer, halves to even.
  EXPECT_EQ(real(s, "r1"), 2.0f);
  // This case rules out plain truncation, which would also turn 2.5 into 2 and -2.5 into -2 but
  // would make 3 of 3.5.
  EXPECT_EQ(real(s, "r2"), 4.0f);
  EXPECT_EQ(real(s, "r3"), -2.0f);
  // (1 + 2j) * j = -2 + 1j
  SymbolEntry* zz = find_symbol(ws, "zz");
  EXPECT_EQ(ws.real_store[static_cast<std::size_t>(zz->value_index)], -2.0f);
  // A COMPLEX value takes two neighbouring slots, the real part first and the imaginary part after
  // it.
  EXPECT_EQ(ws.real_store[static_cast<std::size_t>(zz->value_index) + 1], 1.0f);
  EXPECT_FALSE(ws.in_procedure);
  EXPECT_EQ(ws.frame_count, 0);
  // An entry with active at 1 can be called. It is 0 while the routine runs, so finding 1 here
  // shows that the return restored it.
  EXPECT_EQ(find_symbol(ws, "p")->active, 1);
}

TEST(Call, ArgumentErrors) {
  struct Case {
    const char* call;
    int code;
  };
  // Code 56 covers a wrong number of arguments on either side of the semicolon as well as a wrong
  // type: in p(5;kk) the INTEGER kk meets the REAL dummy b. An expression such as z+1 cannot be a
  // reference argument and gives 33. In ip(40000;r) the value does not fit the INTEGER dummy k.
  const Case cases[] = {
      {"{call}p(5)", 56},     {"{call}p(;z)", 56},       {"{call}p(5;z,y)", 56},
      {"{call}p()", 56},      {"{call}p(5,6;z)", 56},    {"{call}p(5;kk)", 56},
      {"{call}p(5;z+1)", 33}, {"{call}ip(40000;r)", 20}, {"{call}nop(1)", 201},
      {"{call}f(1)", 201},    {"{call}nop2(5)", 56},     {"{call}p(5;q[1])", 19},
  };
  for (const Case& c : cases) {
    test::Session s;
    test::load_program(s, {{10, "{INTEGER}k,kk"},
                           {20, "{PROCEDURE}p(a;b)"},
                           {30, "{=}b=a*2"},
                           {40, "{end}"},
                           {50, "{PROCEDURE}ip(k;r)"},
                           {60, "{end}"},
                           {70, "{FUNCTION}f(x)=x"},
                           {80, "{PROCEDURE}nop2()"},
                           {90, "{end}"},
                           {100, c.call},
                           {110, "{call}p(1;z)|{STOP}"}});
    const std::string out = run(s);
    EXPECT_TRUE(has(out, "Error " + std::to_string(c.code) + " at Line 100:")) << c.call << out;
    // A failed binding leaves the procedure callable and its dummies unbound.
    SymbolEntry* p = find_symbol(*s.ws, "p");
    EXPECT_EQ(p->active, 1) << c.call;
    // A binding can fail at a late argument, as in p(5;kk), so the dummies before it must be left
    // unbound too.
    for (SymbolEntry* d = p->dummy_link; d; d = d->dummy_link) EXPECT_EQ(d->active, 0) << c.call;
  }
}

TEST(Call, RecursionAndRecoveryAfterAnError) {
  test::Session s;
  test::load_program(s, {{10, "{PROCEDURE}p(a;b)"},
                         {20, "{=}b=1/a"},
                         {30, "{if}a=2~{then}{call}p(a;b)|{else}{proceed}"},
                         {40, "{end}"},
                         {50, "{call}p(0;z)"},
                         {60, "{call}p(4;z)|{STOP}"},
                         {70, "{call}p(2;z)"}});
  std::string out = run(s);
  EXPECT_TRUE(has(out, "Error 5 at Line 20:")) << out;
  // The report freed the call frame: the procedure may be called again.
  EXPECT_FALSE(s.ws->in_procedure);
  out = command(s, "{go to}60");
  EXPECT_TRUE(has(out, "Stopped at Line 60")) << out;
  EXPECT_EQ(real(s, "z"), 0.25f);
  out = command(s, "{go to}70");
  EXPECT_TRUE(has(out, "Error 52 at Line 30:")) << out;
}

TEST(Call, TraceExitAndEnd) {
  test::Session s;
  test::load_program(s, {{10, "{PROCEDURE}p(;b)"},
                         {20, "{=}b=1|{exit}"},
                         {30, "{=}b=2"},
                         {40, "{end}"},
                         {50, "{trace}2|{call}p(;z)|{trace}0"},
                         {60, "{STOP}"}});
  const std::string out = run(s);
  // Comparing the whole output shows that tracing prints one line for the call, with the name
  // padded to six characters, and nothing else before the stop message.
  EXPECT_EQ(out, "\nG: EXECUTING PROCEDURE p     \n\n  Stopped at Line 60\n\n");
  EXPECT_EQ(real(s, "z"), 1.0f);

  const std::string c1 = command(s, "{call}p(;z)");
  EXPECT_TRUE(has(c1, "Error 22:")) << c1;
  EXPECT_TRUE(has(command(s, "{end}"), "Error 22:"));
  struct Case {
    const char* name;
    test::Lines lines;
    int line;
  };
  const Case cases[] = {
      {"no call", {{10, "{end}"}}, 10},
      {"a loop frame on top",
       {{10, "{PROCEDURE}p()"},
        {20, "{repeat}"},
        {30, "{go to}out"},
        {40, "{until}~{eof}0"},
        {50, "{label}out"},
        {60, "{end}"},
        {70, "{call}p()"}},
       60},
  };
  for (const Case& c : cases) {
    test::Session t;
    test::load_program(t, c.lines);
    const std::string o = run(t);
    EXPECT_TRUE(has(o, "Error 4 at Line " + std::to_string(c.line) + ":")) << c.name << o;
  }
}

TEST(Invoke, BindsEveryArgumentByReference) {
  test::Session s;
  test::load_program(s, {{10, "{INTEGER}n|{dimension}v[3]"},
                         {20, "{MACRO}m(a,n;c)"},
                         {30, "{end}"},
                         {40, "{PROCEDURE}p(x)"},
                         {50, "{end}"},
                         {60, "{MACRO}m0(;d)"},
                         {70, "{end}"},
                         {80, "{INTEGER}kk|{STOP}"}});
  // The run is needed for what it leaves behind: the definitions and the variables v and kk. The
  // binding is then tested by calling call_routine directly.
  ASSERT_TRUE(has(run(s), "Stopped at Line 80"));
  Workspace& ws = *s.ws;
  SymbolEntry* m = find_symbol(ws, "m");
  ASSERT_EQ(m->kind, -100 + 2);
  ws.real_top = kRealSlots;
  s.set_line("m(v[2],kk;y)", kw::kInvoke);
  call_routine(ws, CallMode::kInvoke);
  SymbolEntry* a = m->dummy_link;
  SymbolEntry* v = find_symbol(ws, "v");
  // A dummy takes over the slot index of its argument, so nothing is copied and an assignment to a
  // would change v[2] itself.
  EXPECT_EQ(a->value_index, array_element_slot(ws, *v, 1));
  EXPECT_EQ(a->dummy_link->value_index, find_symbol(ws, "kk")->value_index);
  // The stored program does not mention y, so its entry is made by the binding.
  EXPECT_EQ(a->dummy_link->dummy_link->value_index, find_symbol(ws, "y")->value_index);
  EXPECT_EQ(a->active, 1);
  // The routine is inactive and its dummies active while it runs. The return below swaps the two
  // back, which keeps a routine from being entered twice.
  EXPECT_EQ(m->active, 0);
  EXPECT_TRUE(ws.in_procedure);
  ASSERT_EQ(ws.frame_count, 1);
  EXPECT_EQ(top_frame(ws)->kind, FrameKind::kCall);
  // The frame remembers the end of the calling line as the place to resume, while pos has already
  // moved to the routine's body.
  EXPECT_EQ(ws.text[static_cast<std::size_t>(top_frame(ws)->resume)], kLineFeed);
  EXPECT_EQ(ws.pos, m->value_index);
  return_from_routine(ws);
  EXPECT_EQ(m->active, 1);
  EXPECT_EQ(a->active, 0);
  EXPECT_FALSE(ws.in_procedure);

  struct Case {
    const char* text;
    int code;
  };
  // Code 0 means that the call binds. Here a comma may stand in place of the semicolon, as in
  // m(z,kk,y), but m0(y) lacks its semicolon and gives 56. A PROCEDURE cannot be invoked, hence
  // 201 for p(z), and the REAL z does not suit the INTEGER dummy n in m(z,z;y).
  const Case cases[] = {
      {"p(z)", 201}, {"m(z;y)", 33},      {"m(z,kk,y)", 0},    {"m(z,z;y)", 56}, {"m0(;y)", 0},
      {"m0(y)", 56}, {"m(z,kk;y,y)", 56}, {"m(z,kk;y+1)", 33}, {"nope(y)", 201},
  };
  for (const Case& c : cases) {
    s.set_line(c.text, kw::kInvoke);
    int code = 0;
    try {
      call_routine(ws, CallMode::kInvoke);
    } catch (const VeskalError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code) << c.text;
    // A case that binds leaves its call frame open and its macro inactive. Freeing the frames lets
    // the next case invoke the same macro again.
    free_all_frames(ws);
  }
}

}  // namespace
}  // namespace veskal
