/*
 * Feeds one-line expressions to the complex evaluator and checks the values, the error codes and
 * the state left behind. The Complexes fixture declares the variables first, because j exists only
 * after a COMPLEX declaration. Its complex() and complex_error() go through the complex evaluator,
 * while error() shows how the real one rejects complex operands. Success and failure alike must
 * leave the operand and operator stacks as they were.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "core/error.h"
#include "core/keywords.h"
#include "core/symbol_table.h"
#include "language/complex_eval.h"
#include "language/declarations.h"
#include "language/evaluator.h"
#include "tests/expression_session.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

// A session with `COMPLEX z, c[3]` declared, which also brings `j`.
struct Complexes : test::ExpressionSession {
  Complexes() {
    set_line("z,c[3]", kw::kComplex);
    declare(w, DeclarationKind::kComplex);
  }
  // A complex value takes two neighbouring real slots, real part first. The name must already be
  // declared, since the lookup result is used directly.
  void set(std::string_view name, float re, float im) {
    const int slot = find_symbol(w, name)->value_index;
    real_slot(w, slot) = re;
    real_slot(w, slot + 1) = im;
  }
};

TEST(ComplexEval, Values) {
  const struct {
    const char* text;
    float re, im;
  } cases[] = {
      {"j*j", -1.0f, 0.0f},
      {"(1+j)/(1-j)", 0.0f, 1.0f},
      {"[3,4]", 3.0f, 4.0f},
      {"-[1,2]", -1.0f, -2.0f},
      {"2*[1,1]+3", 5.0f, 2.0f},
      {"3+4*j", 3.0f, 4.0f},
      {"[1,2]*[3,4]", -5.0f, 10.0f},
      {"[1,2]/[3,4]", 0.44f, 0.08f},  // (3+8)/25, (6-4)/25
      {"10-2-3*j-j", 8.0f, -4.0f},
      {"8/2/2", 2.0f, 0.0f},
      {"-(j+1)*2", -2.0f, -2.0f},
      {"([1+1,2*3])", 2.0f, 6.0f},
      {"Conjug([1,2])", 1.0f, -2.0f},
      {"Conjug(j)*j", 1.0f, 0.0f},
      {"Cabs([3,4])", 5.0f, 0.0f},
      {"Arg([0,0])", 0.0f, 0.0f},
      {"Re([3,4])+Im([3,4])*j", 3.0f, 4.0f},
      {"exp(0)+j", 1.0f, 1.0f},
      {"exp([0,0])", 1.0f, 0.0f},
      {"expj(0)", 1.0f, 0.0f},
      {"expj([0,5])", 1.0f, 0.0f},  // the imaginary part is ignored
      {"&17", 15.0f, 0.0f},
  };
  for (const auto& c : cases) {
    Complexes s;
    const Complex z = s.complex(c.text);
    EXPECT_FLOAT_EQ(z.re, c.re) << c.text;
    EXPECT_FLOAT_EQ(z.im, c.im) << c.text;
    // The scan stopped at the line end, so the whole text was consumed.
    EXPECT_EQ(s.w.ch(), kLineFeed) << c.text;
    // Pending operands lower real_top, so kRealSlots means that none is left.
    EXPECT_EQ(s.w.real_top, kRealSlots) << c.text;
    EXPECT_EQ(s.w.operator_top, 0) << c.text;
    EXPECT_EQ(s.w.builtin_depth, 0) << c.text;
  }
}

TEST(ComplexEval, ExponentialsAroundTheCircle) {
  Complexes s;
  // PI holds 3.141593, so the imaginary parts are tiny rather than 0.
  Complex z = s.complex("exp(j*PI)");
  EXPECT_FLOAT_EQ(z.re, -1.0f);
  // Near zero a relative comparison would reject the rounding error, hence the absolute tolerance.
  EXPECT_NEAR(z.im, 0.0f, 1e-6f);
  z = s.complex("expj(PI/2)");
  EXPECT_NEAR(z.re, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(z.im, 1.0f);
  z = s.complex("exp([1,PI/2])");
  EXPECT_NEAR(z.re, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(z.im, 2.7182818f);
}

TEST(ComplexEval, VariablesAndElements) {
  Complexes s;
  s.set("z", 1.0f, -1.0f);
  const SymbolEntry& c = *find_symbol(s.w, "c");
  // The index here counts from 0, so 1 is the element written c[2].
  const int second = array_element_slot(s.w, c, 1);
  real_slot(s.w, second) = 5.0f;
  real_slot(s.w, second + 1) = 6.0f;
  s.set_line("x");
  // The lookup comes first because create_real_scalar is given no name of its own.
  lookup_symbol(s.w);
  real_slot(s.w, create_real_scalar(s.w)->value_index) = 2.0f;

  // (1-j)*2 + (5+6j) = 7+4j.
  Complex v = s.complex("z*x+c[2]");
  EXPECT_FLOAT_EQ(v.re, 7.0f);
  EXPECT_FLOAT_EQ(v.im, 4.0f);
  // With x = 2 the subscript is 1+2/2 = 2; c[1] was never set and counts as zero.
  v = s.complex("c[1+x/2]-c[1]");
  EXPECT_FLOAT_EQ(v.re, 5.0f);
  EXPECT_FLOAT_EQ(v.im, 6.0f);
  EXPECT_EQ(s.complex_error("c[4]"), 2);
  EXPECT_EQ(s.complex_error("c[1,1]"), 53);
}

TEST(ComplexEval, Errors) {
  Complexes s;
  // L and m exist but are of the wrong kind, which gives 84, while the unknown q gives 200.
  new_named_entry(s.w, "L", kind::kLabel, 1);
  s.set_line("m[2]", kw::kInteger);
  declare(s.w, DeclarationKind::kInteger);
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"1/[0,0]", 5},
      {"j/(j-j)", 5},
      {"j^2", 75},
      {"[1,2", 75},
      {"[1;2]", 75},
      {"[1]", 75},
      {"sin(j)", 200},
      {"ln([1,1])", 200},
      {"(j", 7},
      {"((j)", 7},
      {"exp(j", 7},
      {"q", 200},
      {"q[1]", 19},
      {"L", 84},
      {"m[j]", 84},
      {"j*-1", 14},
      {"[1E+38,0]*[1E+38,0]", 3},
      {"z+", 14},
  };
  // One session serves all cases, so anything a failure left behind would reach the next.
  for (const auto& c : cases) {
    EXPECT_EQ(s.complex_error(c.text), c.code) << c.text;
    EXPECT_EQ(s.w.real_top, kRealSlots) << c.text;
    EXPECT_EQ(s.w.operator_top, 0) << c.text;
    EXPECT_EQ(s.w.builtin_depth, 0) << c.text;
  }
}

TEST(ComplexEval, ComplexInRealExpressions) {
  Complexes s;
  for (const char* text : {"j", "1+2*j", "[1,2]", "Conjug([1,2])", "expj(1)", "(z)"}) {
    EXPECT_EQ(s.error(text), 31) << text;
    EXPECT_EQ(s.w.real_top, kRealSlots) << text;  // the pending operands are given back
    EXPECT_EQ(s.w.operator_top, 0) << text;
  }
  // The complex evaluator reports 200 for this same text.
  EXPECT_EQ(s.error("sin(j)"), 31);
}

TEST(ComplexEval, WithoutDeclarationThereIsNoJ) {
  // A plain session, because Complexes would bring j with it.
  test::Session s;
  s.set_line("j");
  try {
    eval_complex(*s.ws);
    FAIL();
  } catch (const VeskalError& e) {
    EXPECT_EQ(e.code, 200);
  }
}

TEST(ComplexEval, OperandStackTakesTwoSlots) {
  Complexes s;
  // In "j+2" only j is pending, taking two of the three slots. In "1+j*3" the product binds
  // tighter, so 1 and j are both pending and need four, which gives error 40.
  s.w.real_top = s.w.next_real + 3;  // room for one pending complex operand
  Complex z = s.complex("j+2");
  EXPECT_FLOAT_EQ(z.re, 2.0f);
  EXPECT_FLOAT_EQ(z.im, 1.0f);
  EXPECT_EQ(s.complex_error("1+j*3"), 40);
  EXPECT_EQ(s.w.real_top, s.w.next_real + 3);
}

}  // namespace
}  // namespace veskal
