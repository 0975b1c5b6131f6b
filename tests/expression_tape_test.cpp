// Kept expressions and conditions. A program runs in fresh sessions that
// carry out its expressions as kept machine code, as kept operations one by
// one, and as the evaluator reads them every time: the screens and the
// variables afterwards must be the same. The programs loop, so that each
// expression is carried out from what was kept at least once. The
// invalidation tests change what a kept expression depends on between two
// uses at the same text position and check the values against the
// arithmetic.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/symbol_table.h"
#include "language/kept_expressions.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using test::ScratchFolder;
using test::Session;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A data file of 32-bit little-endian REALs, as `input #-n` reads them.
void put_reals(const char* name, std::initializer_list<uint32_t> bits) {
  std::ofstream f(name, std::ios::binary);
  for (uint32_t b : bits) {
    const char bytes[4] = {static_cast<char>(b), static_cast<char>(b >> 8),
                           static_cast<char>(b >> 16), static_cast<char>(b >> 24)};
    f.write(bytes, 4);
  }
}
constexpr uint32_t kOne = 0x3F800000u;
constexpr uint32_t kTwo = 0x40000000u;
constexpr uint32_t kNaN = 0x7FC00000u;
constexpr uint32_t kInfinity = 0x7F800000u;

// The value of a REAL or INTEGER scalar, exactly (its bits), or that the
// name is missing or of another kind.
std::string value_text(Session& s, const std::string& name) {
  const SymbolEntry* e = find_symbol(*s.ws, name);
  if (!e) return name + " missing";
  char text[40];
  const auto slot = static_cast<std::size_t>(e->value_index);
  if (e->kind == kind::kReal)
    std::snprintf(text, sizeof text, "%08x", std::bit_cast<uint32_t>(s.ws->real_store[slot]));
  else if (e->kind == kind::kInteger)
    std::snprintf(text, sizeof text, "%d", s.ws->integer_store[slot]);
  else
    std::snprintf(text, sizeof text, "kind %d", e->kind);
  return name + "=" + text;
}

float value_of(Session& s, const char* name) {
  const SymbolEntry* e = find_symbol(*s.ws, name);
  EXPECT_NE(e, nullptr) << name;
  if (!e) return -999.0f;
  const auto slot = static_cast<std::size_t>(e->value_index);
  return e->kind == kind::kInteger ? static_cast<float>(s.ws->integer_store[slot])
                                   : s.ws->real_store[slot];
}

// The ways an expression is carried out: kept as machine code (where the
// machine has an engine for it), kept as operations carried out one by
// one, or read by the evaluator every time.
enum class Way { kMachineCode, kOperations, kEvaluator };
constexpr Way kKeptWays[] = {Way::kMachineCode, Way::kOperations};

const char* way_name(Way w) {
  return w == Way::kMachineCode  ? "machine code"
         : w == Way::kOperations ? "operations"
                                 : "evaluator";
}

void choose(Session& s, Way w) {
  s.ws->keep_expressions = w != Way::kEvaluator;
  s.ws->native_engine = w == Way::kMachineCode;
}

// Whether a tape was compiled, and whether one of them has machine code.
bool kept_any(const Session& s) {
  if (!s.ws->tapes) return false;
  for (int i = 0; i < kept_tapes(*s.ws)->tape_count; ++i)
    if (kept_tapes(*s.ws)->tapes[static_cast<std::size_t>(i)].compiled) return true;
  return false;
}
bool machine_code_any(const Session& s) {
  if (!s.ws->tapes) return false;
  for (int i = 0; i < kept_tapes(*s.ws)->tape_count; ++i)
    if (kept_tapes(*s.ws)->tapes[static_cast<std::size_t>(i)].entry) return true;
  return false;
}

struct Outcome {
  std::string screen;
  std::string values;
  bool kept = false;
  bool machine_code = false;
};

// Types `keys` into a fresh session that carries out expressions `way`.
Outcome typed(const std::string& keys, Way way, const std::vector<std::string>& names) {
  Session s;
  choose(s, way);
  Outcome o;
  o.screen = s.run(keys);
  for (const std::string& n : names) o.values += value_text(s, n) + " ";
  o.kept = kept_any(s);
  o.machine_code = machine_code_any(s);
  return o;
}

// Every way gives the evaluator's screen and values; `expected` is a part
// of the screen worked out by hand (a value, or the error and its line).
void expect_same_every_way(const std::string& keys, const std::vector<std::string>& names,
                           const std::string& expected) {
  const Outcome read = typed(keys, Way::kEvaluator, names);
  EXPECT_FALSE(read.kept);
  EXPECT_TRUE(contains(read.screen, expected)) << read.screen;
  for (Way w : kKeptWays) {
    SCOPED_TRACE(way_name(w));
    const Outcome kept = typed(keys, w, names);
    EXPECT_EQ(kept.screen, read.screen);
    EXPECT_EQ(kept.values, read.values);
    EXPECT_TRUE(kept.kept) << "nothing was kept";
#if VESKAL_MACHINE_CODE
    EXPECT_EQ(kept.machine_code, w == Way::kMachineCode);
#endif
  }
}

// a+(a+(...(inner)...)) with `depth` pending additions.
std::string nested(int depth, const std::string& inner) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "a+(";
  return text + inner + std::string(static_cast<std::size_t>(depth), ')');
}

struct Program {
  const char* what;
  std::string keys;  // numbered lines and `run`
  std::vector<std::string> names;
  std::string expected;
};

TEST(KeptExpressions, SameResultsAsTheEvaluator) {
  const Program programs[] = {
      {"precedence and associativity",
       "10 a=5|b=2|c=0.5\n20 for i=1 to 3\n"
       "30 print a-b-c, a/b/c, 2^3^2, -a^2, -a*b, (a+b)*c\n"
       "40 y=a*(b-(c+a)/2)-b^(1)+(-(a))\n50 next\nrun\n",
       {"y", "i"},
       // 2.5, 5, 512, -25, -10, 3.5
       " 2.50000E+00\t 5.00000E+00\t 5.12000E+02\t-2.50000E+01\t-1.00000E+01\t 3.50000E+00\n"},
      {"INTEGER variables mixed with REAL, literals",
       "10 INTEGER k, m, j1, j2\n20 a=5|b=2|k=3|m=-7|j1=-32767|j2=32767\n30 for i=1 to 3\n"
       "40 print a-k*b, k/b-a, k^2, -k, m/k, 0.1+.5, 1234567.8, 3.\n"
       "45 print j1*j2-j1, j1/j2, j2+j2*a\n50 m=m+k\n60 next\nrun\n",
       {"m", "k", "a"},
       // -1, -3.5, 9, -3, -7/3; the literals as REALs
       "-1.00000E+00\t-3.50000E+00\t 9.00000E+00\t-3.00000E+00\t-2.33333E+00\t 6.00000E-01\t "
       "1.23457E+06\t 3.00000E+00\n"},
      {"built-in functions",
       "10 a=5|c=0.5\n20 for i=1 to 3\n"
       "30 print trnc(-2.7), abs(-a), sqrt(16), sgn(-c), round(2.5), lim(-3), sat(c), deadz(2.5)\n"
       "40 print deadc(-1.5), swtch(0), sin(0), cos(0), exp(0), ln(1), atan(0), log(100)\n"
       "50 print tan(0)+sinh(0)+asin(0)+tanh(0)+acos(1), cosh(0), peek(3), round(3.5)\n"
       "60 y=sqrt(abs(-16))+trnc(sin(0)+2.5)*sgn(a)-lim(sat(deadz(i)))\n70 next\nrun\n",
       {"y"},
       "-2.00000E+00\t 5.00000E+00\t 4.00000E+00\t-1.00000E+00\t 2.00000E+00\t 0.00000E+00\t "
       "5.00000E-01\t 1.50000E+00\n"},
      {"conditions with and, or, both outcomes of each; while, until, if",
       "10 n=0|w=0\n20 for i=1 to 6\n"
       "30 if i<3 and i<>1 then n=n+1 | else n=n+10 | proceed\n"
       "40 if i>4 or i=2 then n=n+100 | else proceed\n"
       "50 if i>=2 and i<=5 or i=9 then n=n+1000 | else proceed\n"
       "60 if i*2-1>=i+2 or i/2=1 then n=n+10000 | else proceed\n70 next\n"
       "80 while w<5\n90 w=w+1.5\n100 end while\n110 repeat\n120 w=w-1\n130 until w<=2\n"
       "140 print n, w\nrun\n",
       {"n", "w"},
       // 1+50, 3*100, 4*1000; i*2-1>=i+2 for i>=3, i/2=1 for i=2: 5*10000
       " 5.43510E+04\t 2.00000E+00\n"},
      {"FUNCTION calls alone, inside expressions, nested",
       "10 FUNCTION f(x)=x*x+1\n20 FUNCTION g(p,q)=f(p)-q\n30 INTEGER m\n"
       "40 FUNCTION h(m)=m/2\n50 for i=1 to 3\n60 y=f(i)\n70 z=2*f(i)+g(i,1)\n80 u=g(f(i),1)\n"
       "90 v=h(i+0.4)\n100 if f(i)>g(i,2) then print y, z, u, v | else proceed\n110 next\nrun\n",
       {"y", "z", "u", "v"},
       // i = 3: 10, 2*10+9, f(10)-1, h(3) with m = 3
       " 1.00000E+01\t 2.90000E+01\t 1.00000E+02\t 1.50000E+00\n"},
      {"subscripts, FOR bounds, a computed go to, PROCEDURE arguments",
       "10 dimension q[4]|s=0\n20 PROCEDURE p(u;v)\n30 v=u*2+q[trnc(u/2)+1]\n40 end\n"
       "50 for i=1 to 4 step 0.5*2\n60 q[i]=i*i\n70 call p(i+1; r)\n80 s=s+r\n"
       "90 if i<4 then go to (100+i*0) | else go to 120 | proceed\n100 next\n110 print 0\n"
       "120 print s, r\nrun\n",
       {"s", "r", "i"},
       // r = 2(i+1) + q[trnc((i+1)/2)+1] = 4+0, 6+4, 8+9, 10+9
       "\n 5.00000E+01\t 1.90000E+01\n"},
      {"FUNCTION calls traced",
       "10 trace 2\n20 FUNCTION f(x)=x+1\n30 for i=1 to 2\n40 y=f(i)*f(1)\n50 z=f(y)\n60 next\n"
       "70 trace 0\nrun\n",
       {"y", "z"},
       "G: EXECUTING DEFINED FUNCTION f"},
      {"overflow at the first flag test",
       "10 x=1\n20 for i=1 to 4\n30 y=x*x+1\n40 x=x*1E+10\n50 next\nrun\n",
       {"x", "y", "i"},
       "Error 3 at Line 30:"},
      {"overflow at a later flag test of the same condition",
       "10 x=1|a=2\n20 for i=1 to 4\n"
       "30 if abs(a)<10 and x*x>1 then print 'big' | else print 'small' | proceed\n"
       "40 x=x*1E+10\n50 next\nrun\n",
       {"x", "i"},
       "small\nbig\n\nError 3 at Line 30:"},
      {"overflow in the second relation after an or",
       "10 x=1|a=2\n20 for i=1 to 4\n"
       "30 if a>10 or x*x>1 then print 'big' | else print 'small' | proceed\n"
       "40 x=x*1E+10\n50 next\nrun\n",
       {"x", "i"},
       "small\nbig\n\nError 3 at Line 30:"},
      {"division by zero",
       "10 a=1|b=3\n20 for i=1 to 4\n30 y=a+a/(b-i)\n40 next\nrun\n",
       {"y", "i"},
       "Error 5 at Line 30:"},
      {"trnc of a value above 32767",
       "10 x=0\n20 for i=1 to 5\n30 y=1+trnc(x)\n40 x=x+10000\n50 next\nrun\n",
       {"x", "y"},
       "Error 20 at Line 30:"},
      {"trnc of an argument that overflowed",
       "10 x=1\n20 for i=1 to 4\n30 y=1+trnc(x*x)\n40 x=x*1E+20\n50 next\nrun\n",
       {"x", "y"},
       "Error 3 at Line 30:"},
      {"trnc of a large value after an overflow earlier in the expression",
       "10 x=1\n20 for i=1 to 4\n30 z=i*i*5000\n40 y=x*x-trnc(z)\n50 x=x*1E+10\n60 next\nrun\n",
       {"x", "y", "z"},
       // at i = 3 both x*x overflows and z is 45000: the overflow comes first
       "Error 3 at Line 40:"},
      {"an overflow met by the flag test of a later argument",
       "10 x=1|a=4\n20 for i=1 to 3\n30 y=sqrt(a)+trnc(x*x)\n40 z=sqrt(a)+sqrt(a-x*x)\n"
       "50 x=x*1E+20\n60 next\nrun\n",
       {"x", "y", "z"},
       // x = 1: y = 3, z = 2+sqrt(3); x = 1E+20: x*x overflows before trnc sees it
       "Error 3 at Line 30:"},
      {"an overflow, then a zero divisor before any flag test",
       "10 x=1|a=4\n20 for i=1 to 3\n30 y=sqrt(a)+x*x+1/(x-1E+20)\n40 x=x*1E+20\n50 next\n"
       "run\n",
       {"x", "y"},
       "Error 5 at Line 30:"},
      {"sqrt of a negative value",
       "10 c=2.5\n20 for i=1 to 4\n30 y=2*sqrt(c-i)\n40 next\nrun\n",
       {"y"},
       "Error 47 at Line 30:"},
      {"ln of 0", "10 for i=1 to 4\n20 y=1+ln(3-i)\n30 next\nrun\n", {"y"}, "Error 9 at Line 20:"},
      {"power of a negative base",
       "10 for i=1 to 4\n20 y=(2-i)^3+(2-i)^2\n30 next\nrun\n",
       {"y"},
       "Error 9 at Line 20:"},
      {"a dummy used outside its FUNCTION",
       "10 FUNCTION f(x,p)=x+p\n20 FUNCTION h(y)=y+x\n30 w=0\n40 for i=1 to 3\n50 w=f(i,h(i))\n"
       "60 next\n70 print w\n80 w=h(1)\nrun\n",
       {"w"},
       // x is bound to i while h runs in f's second argument: w = 3*i; then
       // h alone meets x inactive in its body, on line 20
       " 9.00000E+00\n\nError 71 at Line 20: dummy variable x"},
      {"a loop variable changed in the body, so that next overflows comparing it with the limit",
       "10 x=1|m=3E+38|d=0|n=0\n20 for i=0 to 3E+38 step 1E+38\n30 y=x+n\n40 n=n+1\n"
       "50 i=i-d\n60 d=m\n70 next\nrun\n",
       {"y", "n", "i"},
       // i = 1E+38 - 3E+38 steps to -1E+38, and -1E+38 - 3E+38 overflows:
       // the flag is pending when line 30 runs again
       "Error 3 at Line 30:"},
      {"an overflow of the evaluator's own before a FUNCTION's argument, traced",
       "10 FUNCTION f(x)=x+1\n20 a=1|k=1E+10|y=0\n30 trace 2\n40 for i=1 to 4\n"
       "50 y=a*a+f(i)\n60 a=a*k\n70 next\nrun\n",
       {"y", "a"},
       // a*a overflows at i = 3: the argument's test reports it, before the
       // body runs (the trace shows the calls of i = 1 and 2 alone)
       "Error 3 at Line 50:"},
      {"trnc by the sign of a zero result and at its limits",
       "10 c=0.5|x=32766.5\n20 for i=1 to 3\n30 y=trnc(-c)\n40 z=trnc(x)+trnc(-x)+trnc(c-x)\n"
       "50 x=x+0.5\n60 next\nrun\n",
       {"y", "z", "x"},
       // y = -0; z = -32766, -32766; trnc(32767.5) is beyond 32767
       "Error 20 at Line 40:"},
      {"a FUNCTION's INTEGER argument out of range",
       "10 INTEGER m\n20 FUNCTION h(m)=m/2\n30 for i=1 to 3\n40 y=h(i*20000)\n50 next\nrun\n",
       {"y", "i"},
       "Error 20 at Line 40:"},
      {"a FUNCTION that calls itself",
       "10 FUNCTION f(x)=x+1\n20 FUNCTION g(p)=f(p)*g(p-1)\n30 for i=1 to 3\n40 y=f(i)\n"
       "50 next\n60 z=g(y)\nrun\n",
       {"y", "z"},
       "Error 52 at Line 20:"},
      {"an expression deeper than the kept ones may be",
       "10 a=1\n20 for i=1 to 3\n30 y=" + nested(36, "i") + "\n40 next\nrun\nprint y\n",
       {"y"},
       " 3.90000E+01\n"},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.what);
    expect_same_every_way(p.keys, p.names, p.expected);
  }
}

// Values that came from a data file: a NaN compared leaves the invalid
// operation pending, an infinity passes through.
TEST(KeptExpressions, SameResultsWithValuesFromAFile) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  put_reals("v.DAT", {kOne, kTwo, kOne, kInfinity, kNaN, kInfinity});
  put_reals("w.DAT", {kOne, kTwo, kNaN, kTwo});
  const Program programs[] = {
      {"a NaN compared, then a kept expression on the next line",
       "10 connect 'v' as input -2\n20 for i=1 to 3\n30 input #-2, a, b\n"
       "40 if a<2 then print 'lt' | else print 'ge' | proceed\n50 y=b+1\n60 print y\n70 next\n"
       "run\n",
       {"y", "i"},
       // 1 < 2, y = 3; 1 < 2, y = Inf; NaN < 2 is false and raises the flag
       "lt\n 3.00000E+00\nlt\n Inf        \nge\n\nError 3 at Line 50:"},
      {"a NaN compared with a FUNCTION's value between two kept expressions",
       "10 connect 'w' as input -2\n20 n=0|y=0|z=0|a=0|b=0|FUNCTION f(x)=x\n30 for i=1 to 2\n"
       "40 input #-2, a, b\n50 z=b+1\n60 if a<f(2) then n=n+1 | else proceed\n70 y=b+1\n"
       "80 next\nrun\n",
       {"y", "z", "n"},
       // 1 < 2: n = 1, y = 3; then NaN < 2 raises the flag, which the
       // expression after it reports
       "\nError 3 at Line 70:"},
      {"an infinity compared raises nothing",
       "10 connect 'v' as input -2\n20 n=0\n30 for i=1 to 2\n40 input #-2, a, b\n"
       "50 if b>1 and a<b then n=n+1 | else proceed\n60 next\n70 print n\nrun\n",
       {"n"},
       " 2.00000E+00\n"},
  };
  for (const Program& p : programs) {
    SCOPED_TRACE(p.what);
    expect_same_every_way(p.keys, p.names, p.expected);
  }
}

// a+(a-(2*(a/(...(inner)...)))) with `depth` pending operators of each
// level in turn.
std::string mixed(int depth, const std::string& inner) {
  constexpr const char* kTerms[] = {"a+(", "a-(", "2*(", "a/("};
  std::string text;
  for (int i = 0; i < depth; ++i) text += kTerms[i % 4];
  return text + inner + std::string(static_cast<std::size_t>(depth), ')');
}

// Many values pending while built-in functions are called and flags are
// tested, at depths around what a machine keeps in its registers; and an
// overflow deep inside at the third loop.
TEST(KeptExpressions, DeepExpressionsGiveTheEvaluatorsValues) {
  for (int depth : {1, 4, 7, 8, 9, 12, 15, 16, 17, 20, 24, 28, 31}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    expect_same_every_way(
        "10 a=3|x=1\n20 for i=1 to 4\n30 y=" + mixed(depth, "sin(a)*cos(i)+sqrt(a+i)") +
            "\n40 z=" + mixed(depth, "sqrt(a+i)*x*x") + "\n50 x=x*1E+10\n60 next\nrun\n",
        {"y", "z", "x", "i"}, "Error 3 at Line 40:");
  }
}

// A built-in function that compares its argument raises the invalid
// operation on a NaN (sgn, deadz, deadc and swtch give a finite value, lim
// and sat the NaN): the flag test at the end of the expression reports it,
// on the line of the call.
TEST(KeptExpressions, BuiltinOfANaNIsReportedAtItsLine) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  put_reals("v.DAT", {kOne, kTwo, kNaN});
  for (const char* f : {"sgn", "lim", "sat", "deadz", "deadc", "swtch"}) {
    SCOPED_TRACE(f);
    expect_same_every_way(std::string("10 connect 'v' as input -2\n20 for i=1 to 3\n") +
                              "30 input #-2, a\n40 y=" + f + "(a)\n50 print y\n60 next\nrun\n",
                          {"y", "i"}, "\nError 3 at Line 40:");
  }
}

// The first relation compares a NaN and is false: the second relation's
// flag test reports the invalid operation, before the branch runs.
TEST(KeptExpressions, NaNComparedBeforeOrIsReportedByTheSecondRelation) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  put_reals("v.DAT", {kTwo, kTwo, kNaN});
  expect_same_every_way(
      "10 connect 'v' as input -2\n20 c=1\n30 for i=1 to 3\n40 input #-2, a\n"
      "50 if a<1 or c<2 then print 'yes' | else print 'no' | proceed\n60 y=c+1\n70 next\nrun\n",
      {"y", "i"}, "yes\nyes\n\nError 3 at Line 50:");
}

// A FUNCTION body kept from calls at the top level, then called where
// the REAL store is nearly full: every size of the array before it gives
// the error (or the value) the evaluator gives, and the largest fail.
TEST(KeptExpressions, NearlyFullRealStoreGivesTheEvaluatorsError) {
  // The array leaves a few REAL slots, down to none, below the top that
  // `run` sets; f's body has four pending operands, line 70 ten more.
  bool full = false;
  for (int size = 540; size <= 566; ++size) {
    SCOPED_TRACE("an array of " + std::to_string(size));
    const std::string keys = "10 a=1|w=0|i=0\n20 dimension big[" + std::to_string(size) +
                             "]\n30 FUNCTION f(x)=x+(x+(x+(x+x)))\n40 for i=1 to 3\n50 w=f(i)\n" +
                             "60 next\n70 w=" + nested(10, "f(1)") + "\nrun\n";
    const Outcome read = typed(keys, Way::kEvaluator, {"w", "i"});
    for (Way w : kKeptWays) {
      SCOPED_TRACE(way_name(w));
      const Outcome kept = typed(keys, w, {"w", "i"});
      EXPECT_EQ(kept.screen, read.screen);
      EXPECT_EQ(kept.values, read.values);
    }
    full |= contains(read.screen, "Error 40 at Line");
  }
  EXPECT_TRUE(full);
}

// The same with the operator stack: lone scalars and a lone call kept from
// calls at the top level, then reached below 70 open parentheses and the
// `depth` of d's body. The evaluator's level marker for a lone operand
// needs a place on the stack too.
TEST(KeptExpressions, NearlyFullOperatorStackGivesTheEvaluatorsError) {
  const auto parens = [](int n, const std::string& inner) {
    return std::string(static_cast<std::size_t>(n), '(') + inner +
           std::string(static_cast<std::size_t>(n), ')');
  };
  bool overflowed = false;
  for (int depth = 40; depth <= 70; ++depth) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    // f's argument and body are lone scalars, g's body a lone call.
    const std::string keys =
        "10 FUNCTION f(x)=x\n20 FUNCTION g(y)=f(y)\n30 FUNCTION d(z)=" + parens(depth, "g(z)") +
        "\n40 for i=1 to 3\n50 w=g(i)+d(i)\n60 next\n" + "70 w=" + parens(70, "d(1)") + "\nrun\n";
    const Outcome read = typed(keys, Way::kEvaluator, {"w"});
    for (Way w : kKeptWays) {
      SCOPED_TRACE(way_name(w));
      const Outcome kept = typed(keys, w, {"w"});
      EXPECT_EQ(kept.screen, read.screen);
      EXPECT_EQ(kept.values, read.values);
    }
    overflowed |= contains(read.screen, "Error 42 at Line");
  }
  EXPECT_TRUE(overflowed);
}

// Run after run, each run keeps every expression again (the symbols are
// new): the store of kept expressions and their machine code fill up and
// are emptied while a program runs, and every run still prints the sums.
TEST(KeptExpressions, FullStoreIsEmptiedAndFilledAgain) {
  std::string program = "10 a=2|b=3|s=0\n20 for i=1 to 3\n";
  for (int n = 1; n <= 40; ++n) {
    const std::string k = std::to_string(n);
    program += std::to_string(20 + n) + " s=s+a*" + k + "-b/" + k + "+sqrt(a+" + k + ")\n";
  }
  program += "70 next\n80 if s>0 and s<>1 then print s | else print 0 | proceed\n";
  for (Way w : kKeptWays) {
    SCOPED_TRACE(way_name(w));
    Session kept;
    choose(kept, w);
    Session read;
    choose(read, Way::kEvaluator);
    kept.run(program);
    read.run(program);
    bool emptied = false;
    int before = 0;
    for (int k = 0; k < 60; ++k) {
      const std::string a = kept.run("run\n");
      ASSERT_EQ(a, read.run("run\n")) << "run " << k;
      ASSERT_TRUE(kept.ws->tapes);
      emptied |= kept_tapes(*kept.ws)->tape_count < before;
      before = kept_tapes(*kept.ws)->tape_count;
    }
    EXPECT_TRUE(emptied);
    // Three times the sum over n of 2n - 3/n + sqrt(2+n).
    double sum = 0.0;
    for (int n = 1; n <= 40; ++n) sum += 2.0 * n - 3.0 / n + std::sqrt(2.0 + n);
    EXPECT_NEAR(value_of(kept, "s"), 3.0 * sum, 0.01);
  }
}

// ---------------------------------------------------------------------
// What a kept expression depends on, changed between two uses at the same
// text position.

// Command lines all start at the same position; the symbols stay the same
// (the generation does not change), so only the text tells them apart.
TEST(KeptExpressionsFollow, TheTextAtTheirPosition) {
  for (Way way : kKeptWays) {
    SCOPED_TRACE(way_name(way));
    Session s;
    choose(s, way);
    s.run("a=2|b=3|y=0|i=0\n");
    const uint64_t generation = s.ws->symbol_generation;
    struct Case {
      const char* line;
      float y;
    };
    const Case cases[] = {
        {"for i=1 to 2 | y=a+b | next", 5.0f},
        {"for i=1 to 2 | y=a*b | next", 6.0f},    // the same length
        {"for i=1 to 2 | y=a+b*a | next", 8.0f},  // the same beginning, longer
        {"for i=1 to 2 | y=a+b | next", 5.0f},
        {"for i=1 to 2 | y=b/a | next", 1.5f},
        {"for i=1 to 2 | y=sqrt(b+6) | next", 3.0f},
        {"for i=1 to 2 | y=sqrt(b+a) | next", std::sqrt(5.0f)},
        {"for i=1 to 2 | y=abs(b-6) | next", 3.0f},  // another function, the same length
        {"for i=1 to 2 | if a<b then y=1 | else y=2 | proceed | next", 1.0f},
        {"for i=1 to 2 | if a>b then y=1 | else y=2 | proceed | next", 2.0f},
        {"for i=1 to 2 | if a<b and b<a then y=1 | else y=2 | proceed | next", 2.0f},
        {"for i=1 to 2 | if a<b or b<a then y=1 | else y=2 | proceed | next", 1.0f},
        {"for i=1 to 2 | if a<b then y=1 | else y=2 | proceed | next", 1.0f},
        {"for i=1 to 2 | if a<b+a then y=1 | else y=2 | proceed | next", 1.0f},
        {"for i=1 to 2 | if a<b-a then y=1 | else y=2 | proceed | next", 2.0f},
    };
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string out = s.run(std::string(c.line) + "\n");
        EXPECT_FALSE(contains(out, "Error")) << out;
        EXPECT_EQ(value_of(s, "y"), c.y);
      }
    }
    EXPECT_EQ(s.ws->symbol_generation, generation);
    EXPECT_TRUE(kept_any(s));
  }
}

// A program line replaced by one of the same length: the run reads the
// new expressions at the old positions.
TEST(KeptExpressionsFollow, AnEditedProgramLine) {
  for (Way way : kKeptWays) {
    SCOPED_TRACE(way_name(way));
    Session s;
    choose(s, way);
    s.run(
        "10 a=2|b=3\n20 for i=1 to 3\n30 y=a+b\n40 if y>a then z=1 | else z=2 | proceed\n"
        "50 next\nrun\n");
    EXPECT_EQ(value_of(s, "y"), 5.0f);
    EXPECT_EQ(value_of(s, "z"), 1.0f);
    s.run("30 y=a*b\n40 if y<a then z=1 | else z=2 | proceed\nrun\n");
    EXPECT_EQ(value_of(s, "y"), 6.0f);
    EXPECT_EQ(value_of(s, "z"), 2.0f);
  }
}

// The names are chosen so that the entry of the REAL aaaa, freed by the
// clear, is given to the INTEGER aaaa again: what was kept of the REAL must
// not be read from it.
TEST(KeptExpressionsFollow, ARealVariableDeclaredInteger) {
  for (Way way : kKeptWays) {
    SCOPED_TRACE(way_name(way));
    Session s;
    choose(s, way);
    // Between runs: the same line length, aaaa declared the second time.
    s.run("10 INTEGER bbbb|aaaa=2.7|b1=1|b2=2\n20 for i=1 to 3\n30 y=aaaa*2\n40 next\nrun\n");
    EXPECT_FLOAT_EQ(value_of(s, "y"), 5.4f);
    s.run("10 INTEGER aaaa|aaaa=2.7|b1=1|b2=2\nrun\n");
    EXPECT_EQ(value_of(s, "y"), 6.0f);  // aaaa holds 3
    // In command mode, through `clear`.
    Session c;
    choose(c, way);
    const std::string loop = "for i=1 to 2 | y=aaaa*2 | next\n";
    c.run("aaaa=2.7|y=0|i=0|b1=1|b2=2\n" + loop);
    EXPECT_FLOAT_EQ(value_of(c, "y"), 5.4f);
    c.run("clear\nINTEGER aaaa\naaaa=2.7|y=0|i=0\n" + loop);
    EXPECT_EQ(value_of(c, "y"), 6.0f);
  }
}

// The symbols cleared and made again in another order, so that the names
// have each other's slots.
TEST(KeptExpressionsFollow, VariablesClearedAndMadeAgain) {
  for (Way way : kKeptWays) {
    SCOPED_TRACE(way_name(way));
    const std::string loop = "for i=1 to 2 | y=a-b | next\n";
    Session s;
    choose(s, way);
    s.run("a=2|b=3|y=0|i=0\n" + loop);
    EXPECT_EQ(value_of(s, "y"), -1.0f);
    s.run("clear\nb=30|a=20|y=0|i=0\n" + loop);
    EXPECT_EQ(value_of(s, "y"), -10.0f);
    const std::string out = s.run("new\ny\ni=0|y=0|b=7|a=4\n" + loop);
    EXPECT_TRUE(contains(out, "FROM MEMORY?")) << out;
    EXPECT_EQ(value_of(s, "y"), -3.0f);
    // A name that is gone is reported as the evaluator reports it.
    const std::string gone = s.run("clear\ni=0|y=0|a=1\n" + loop);
    EXPECT_TRUE(contains(gone, "Error 200: variable or function b")) << gone;
  }
}

TEST(KeptExpressionsFollow, AFunctionRedefined) {
  for (Way way : kKeptWays) {
    SCOPED_TRACE(way_name(way));
    Session s;
    choose(s, way);
    s.run("10 FUNCTION f(x)=x+1\n20 for i=1 to 3\n30 y=f(i)\n40 z=2*f(i)\n50 next\nrun\n");
    EXPECT_EQ(value_of(s, "y"), 4.0f);
    EXPECT_EQ(value_of(s, "z"), 8.0f);
    s.run("10 FUNCTION f(x)=x*3\nrun\n");
    EXPECT_EQ(value_of(s, "y"), 9.0f);
    EXPECT_EQ(value_of(s, "z"), 18.0f);
    s.run("10 FUNCTION f(w)=w-1\nrun\n");  // another dummy
    EXPECT_EQ(value_of(s, "y"), 2.0f);
    EXPECT_EQ(value_of(s, "z"), 4.0f);
  }
}

// The FUNCTION stays defined while its line is edited: the call kept at
// the command line's position reads the body the text holds now, a based
// literal included.
TEST(KeptExpressionsFollow, AFunctionBodyEditedAfterTheRun) {
  for (Way way : kKeptWays) {
    SCOPED_TRACE(way_name(way));
    Session s;
    choose(s, way);
    s.run("10 FUNCTION f(x)=x*2\n20 STOP\nrun\ny=0|i=0\n");
    const std::string loop = "for i=1 to 2 | y=f(i) | next\n";
    struct Case {
      const char* line;
      float y;  // f(2)
    };
    const Case cases[] = {
        {"10 FUNCTION f(x)=x*2\n", 4.0f},  {"10 FUNCTION f(x)=x+5\n", 7.0f},
        {"10 FUNCTION f(x)=&17\n", 15.0f}, {"10 FUNCTION f(x)=x/4+1\n", 1.5f},
        {"10 FUNCTION f(x)=x*x\n", 4.0f},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      const std::string out = s.run(c.line + loop + loop);
      EXPECT_FALSE(contains(out, "Error")) << out;
      EXPECT_EQ(value_of(s, "y"), c.y);
    }
  }
}

// An INTEGER used in a kept expression becomes the dummy of a FUNCTION:
// outside the function it may not be used any more.
TEST(KeptExpressionsFollow, ANameThatBecomesADummy) {
  for (Way way : kKeptWays) {
    SCOPED_TRACE(way_name(way));
    Session s;
    choose(s, way);
    const std::string out = s.run(
        "10 INTEGER k|k=3|n=0\n20 y=k+1\n30 n=n+1\n40 if n=3 then go to 60 | else proceed\n"
        "50 go to 20\n60 FUNCTION f(k)=k*2\n70 z=f(5)\n80 go to 20\nrun\n");
    EXPECT_EQ(value_of(s, "y"), 4.0f);
    EXPECT_EQ(value_of(s, "z"), 10.0f);
    EXPECT_EQ(value_of(s, "n"), 3.0f);
    EXPECT_TRUE(contains(out, "Error 71 at Line 20: dummy variable k")) << out;
  }
}

// `drun` makes x a state variable in another slot; `reset` puts x and t
// back to where the last run started (x = 3, t = 2 after three runs of
// d/dt x = 1 over TMAX = 1).
TEST(KeptExpressionsFollow, StateVariablesAndReset) {
  for (Way way : kKeptWays) {
    SCOPED_TRACE(way_name(way));
    Session s;
    choose(s, way);
    const std::string out = s.run(
        "10 x=1|TMAX=1|NN=3|DT=0.5\n20 for i=1 to 3\n30 y=x*10+t\n40 print y\n50 drun\n"
        "60 next\n70 for i=1 to 2\n80 reset\n90 y=x*10+t\n100 print y\n110 drun\n120 next\n"
        "130 STOP\n140 DYNAMIC\n150 d/dt x = 1\nrun\n");
    EXPECT_TRUE(contains(out,
                         "\n 1.00000E+01\n 2.10000E+01\n 3.20000E+01\n 3.20000E+01\n"
                         " 3.20000E+01\n\n  Stopped at Line 130"))
        << out;
    EXPECT_TRUE(kept_any(s));
  }
}

// ---------------------------------------------------------------------
// The flags.

// A NaN compared leaves the invalid operation pending; the next
// expression, kept, reports it on its own line and y keeps the value of
// the loop before.
TEST(KeptFlags, APendingFlagIsReportedByTheKeptExpression) {
  ScratchFolder folder(ScratchFolder::kEnter);
  ASSERT_TRUE(folder.ready());
  put_reals("v.DAT", {kOne, kTwo, kTwo, kTwo, kNaN, kOne});
  for (Way way : {Way::kMachineCode, Way::kOperations, Way::kEvaluator}) {
    SCOPED_TRACE(way_name(way));
    Session s;
    choose(s, way);
    const std::string out = s.run(
        "10 connect 'v' as input -2\n20 for i=1 to 3\n30 input #-2, a, b\n"
        "40 while a<b\n50 a=a+1\n60 end while\n70 y=b*3\n80 next\nrun\n");
    EXPECT_TRUE(contains(out, "\nError 3 at Line 70:")) << out;
    EXPECT_EQ(value_of(s, "y"), 6.0f);  // from the second loop
    EXPECT_EQ(value_of(s, "i"), 3.0f);
    EXPECT_EQ(kept_any(s), way != Way::kEvaluator);
  }
}

// An error stops a kept expression; the next use of it, with good values,
// runs clean: no flag is left over from the error.
TEST(KeptFlags, AKeptExpressionAfterAnErrorStartsClean) {
  for (Way way : {Way::kMachineCode, Way::kOperations, Way::kEvaluator}) {
    SCOPED_TRACE(way_name(way));
    Session s;
    choose(s, way);
    const std::string loop = "for i=1 to 2 | y=x*x/z | w=x+z | next\n";
    s.run("x=1|z=1|y=0|w=0|i=0\n" + loop);
    EXPECT_EQ(value_of(s, "y"), 1.0f);
    EXPECT_EQ(value_of(s, "w"), 2.0f);
    struct Case {
      const char* bad;  // values that make the loop fail
      const char* error;
      const char* good;  // then values that do not
      float y, w;
    };
    const Case cases[] = {
        {"x=1E+20|z=0\n", "Error 5:", "x=2|z=4\n", 1.0f, 6.0f},  // x*x overflowed first
        {"x=1E+20|z=1\n", "Error 3:", "x=3|z=9\n", 1.0f, 12.0f},
        {"x=1E+20|z=1E-30\n", "Error 3:", "x=4|z=2\n", 8.0f, 6.0f},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.bad);
      const std::string bad = s.run(c.bad + loop);
      EXPECT_TRUE(contains(bad, c.error)) << bad;
      const std::string good = s.run(c.good + loop);
      EXPECT_FALSE(contains(good, "Error")) << good;
      EXPECT_EQ(value_of(s, "y"), c.y);
      EXPECT_EQ(value_of(s, "w"), c.w);
    }
    EXPECT_EQ(kept_any(s), way != Way::kEvaluator);
  }
}

}  // namespace
}  // namespace veskal
