#include "language/builtins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/keywords.h"
#include "language/declarations.h"
#include "language/evaluator.h"
#include "tests/expression_session.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

constexpr float kPi = 3.14159265358979f;

using Builtins = test::ExpressionSession;

TEST(Builtins, Values) {
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {"sgn(0)", 0.0f},
      {"sgn(-3)", -1.0f},
      {"sgn(0.001)", 1.0f},
      {"lim(-3)", 0.0f},
      {"lim(0)", 0.0f},
      {"lim(2.5)", 2.5f},
      {"swtch(0)", 0.0f},
      {"swtch(0.1)", 1.0f},
      {"swtch(-1)", 0.0f},
      {"sat(0.5)", 0.5f},
      {"sat(3)", 1.0f},
      {"sat(-3)", -1.0f},
      {"deadz(2.5)", 1.5f},
      {"deadz(-2.5)", -1.5f},
      {"deadz(1)", 0.0f},
      {"deadz(-1)", 0.0f},
      {"deadc(-1.5)", -1.0f},
      {"deadc(1)", 0.0f},
      {"deadc(2)", 1.0f},
      {"trnc(-2.7)", -2.0f},
      {"trnc(2.7)", 2.0f},
      {"trnc(32767)", 32767.0f},
      {"trnc(-32767)", -32767.0f},
      {"round(2.5)", 2.0f},
      {"round(3.5)", 4.0f},
      {"round(-2.5)", -2.0f},
      {"round(-2.6)", -3.0f},
      {"round(32766.5)", 32766.0f},
      {"atan2(0,0)", 0.0f},
      {"atan2(1,0)", kPi / 2},
      {"atan2(0,-1)", kPi},
      {"atan2(-1,-1)", -3 * kPi / 4},
      {"atan2(2*3,(1+1))", std::atan(3.0f)},
      {"abs(-2)", 2.0f},
      {"sqrt(16)", 4.0f},
      {"sqrt(0)", 0.0f},
      {"ln(1)", 0.0f},
      {"ln(2.718282)", 1.0f},
      {"log(1000)", 3.0f},
      {"exp(0)", 1.0f},
      {"exp(1)", 2.7182818f},
      {"sin(PI/2)", 1.0f},
      {"cos(0)", 1.0f},
      {"tan(PI/4)", 1.0f},
      {"sinh(0)", 0.0f},
      {"cosh(0)", 1.0f},
      {"tanh(100)", 1.0f},
      {"acos(-1)", kPi},
      {"asin(1)", kPi / 2},
      {"atan(1)", kPi / 4},
      {"peek(12345)", 0.0f},
      {"peek(-1E+30)", 0.0f},
      {"tim(0)", 30.25f},
      {"1+sin(0)*2", 1.0f},
  };
  for (const auto& c : cases) {
    Builtins s;
    EXPECT_FLOAT_EQ(s.real(c.text), c.value) << c.text;
    EXPECT_EQ(s.w.ch(), kLineFeed) << c.text;
    EXPECT_EQ(s.w.builtin_depth, 0) << c.text;
  }
}

TEST(Builtins, Errors) {
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"sqrt(-1)", 47},      {"ln(0)", 9},        {"ln(-1)", 9},        {"log(-1)", 9},
      {"log(0)", 9},         {"trnc(32768)", 20}, {"trnc(-32768)", 20}, {"round(32767)", 20},
      {"round(-32767)", 20}, {"exp(100)", 3},     {"asin(2)", 3},       {"cosh(100)", 3},
      {"atan2(1)", 44},      {"sin(2", 7},        {"sin(2,3)", 7},      {"expj(1)", 31},
      {"Conjug(1)", 31},     {"sin(zz)", 200},
  };
  for (const auto& c : cases) {
    Builtins s;
    EXPECT_EQ(s.error(c.text), c.code) << c.text;
    EXPECT_EQ(s.w.builtin_depth, 0) << c.text;
  }
}

TEST(Builtins, ComplexArgumentsInRealExpressions) {
  Builtins s;
  s.set_line("z", kw::kComplex);
  declare(s.w, DeclarationKind::kComplex);
  EXPECT_FLOAT_EQ(s.real("Cabs([3,4])"), 5.0f);
  EXPECT_FLOAT_EQ(s.real("Arg([0,0])"), 0.0f);
  EXPECT_FLOAT_EQ(s.real("Arg([3,4])"), std::atan2(4.0f, 3.0f));
  EXPECT_FLOAT_EQ(s.real("Arg([-1,0])"), kPi);
  EXPECT_FLOAT_EQ(s.real("Re([3,4])+10*Im(2*j+1)"), 23.0f);
  EXPECT_FLOAT_EQ(s.real("Im(j*j)"), 0.0f);
  EXPECT_EQ(s.error("Re([3,4)"), 75);
}

TEST(Builtins, ApplyDirectly) {
  Builtins s;
  EXPECT_FLOAT_EQ(apply_builtin(s.w, fn::kAtan2, 1.0f, 0.0f), kPi / 2);
  EXPECT_FLOAT_EQ(apply_builtin(s.w, fn::kCabs, 3.0f, -4.0f), 5.0f);
  EXPECT_FLOAT_EQ(apply_builtin(s.w, fn::kIm, 3.0f, -4.0f), -4.0f);
  for (int code : {0, -33}) {
    try {
      apply_builtin(s.w, code, 1.0f);
      ADD_FAILURE() << code;
    } catch (const VeskalError& e) {
      EXPECT_EQ(e.code, 200);
    }
  }
}

// Expected values by hand: state := state * 69069 (mod 2^32), then the low
// 16 bits + 1 (mod 2^16) with the high 16 bits kept; value = state / 2^31,
// rounded to single precision.
TEST(RandomGenerator, HandComputedSequence) {
  Builtins s;
  // From state 0: 0 * 69069 = 0; low half 0 + 1 -> state 1; value 2^-31.
  EXPECT_FLOAT_EQ(random_next(s.w), std::ldexp(1.0f, -31));
  EXPECT_EQ(s.w.random_state, 1);

  // ran(1): 1.0 is the pattern 0x3F800000 = 0x3F8 * 2^20.
  // 0x3F8 * 69069 = 1016 * 69069 = 70174104; mod 2^12 = 1432 = 0x598,
  // so the product is 0x59800000 (mod 2^32); + 1 -> 0x59800001.
  // 0x59800001 / 2^31 rounds to 0x598 / 2^11 = 0.69921875.
  EXPECT_EQ(s.real("ran(1)"), 0.69921875f);
  EXPECT_EQ(s.w.random_state, 0x59800001);
  EXPECT_EQ(s.real("ran(1)"), 0.69921875f);  // the same argument restarts the same sequence

  // ran(0) continues: 0x59800001 * 69069 = 0x59800000 * 69069 + 69069;
  // 1432 * 69069 = 98906808, mod 2^12 = 696 = 0x2B8 -> 0x2B800000;
  // + 69069 (0x10DCD) = 0x2B810DCD; low half + 1 -> 0x2B810DCE.
  // 0x2B810DCE has its top bit at 29: 24 bits keep down to bit 6, the rest
  // (0x0E) is below half, so the value is 0x2B810DC0 / 2^31.
  EXPECT_EQ(s.real("ran(0)"), std::ldexp(static_cast<float>(0x2B810DC0), -31));
  EXPECT_EQ(s.w.random_state, 0x2B810DCE);

  // ran(-1): 0xBF800000; 0xBF8 * 69069 = 3064 * 69069 = 211627416, mod 2^12
  // = 3480 = 0xD98 -> 0xD9800000; + 1 -> 0xD9800001 = -645922815 as int32;
  // the value rounds to -(0x1000 - 0xD98) / 2^11 = -616 / 2048 = -0.30078125.
  EXPECT_EQ(s.real("ran(-1)"), -0.30078125f);
  EXPECT_EQ(s.w.random_state, static_cast<int32_t>(0xD9800001u));
}

TEST(RandomGenerator, NoCarryIntoTheHighHalf) {
  Builtins s;
  // 0x482658FB * 69069 = 0x1234FFFF (mod 2^32); the low half wraps from
  // 0xFFFF to 0 and the high half stays 0x1234 (a carry would give 0x1235).
  s.w.random_state = 0x482658FB;
  EXPECT_EQ(random_next(s.w), 0x1234 / 32768.0f);
  EXPECT_EQ(s.w.random_state, 0x12340000);
}

}  // namespace
}  // namespace veskal
