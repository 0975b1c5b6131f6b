#include "language/evaluator.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/keywords.h"
#include "core/symbol_table.h"
#include "language/complex_eval.h"
#include "language/declarations.h"
#include "tests/expression_session.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

struct Eval : test::ExpressionSession {
  char at_pos() const { return static_cast<char>(w.ch()); }

  // A case's outcome: the value of `text`, at the end of the line, when
  // `code` is 0, else the error code `code`.
  void expect_value_or_error(std::string_view text, int code, float value) {
    if (code == 0) {
      EXPECT_FLOAT_EQ(real(text), value);
      EXPECT_EQ(w.ch(), kLineFeed);
    } else {
      EXPECT_EQ(error(text), code);
    }
  }

  // FUNCTION f(y) = y*0.5+1 and the REAL array a[3] holding 10, 20, 30.
  void function_f_and_array_a() {
    function("f", 900, "y*0.5+1", {{"y", kind::kReal}});
    set_line("a[3]", kw::kDimension);
    declare(w, DeclarationKind::kReal);
    const SymbolEntry& a = *find_symbol(w, "a");
    for (int k = 0; k < 3; ++k)
      real_slot(w, array_element_slot(w, a, k)) = 10.0f * static_cast<float>(k + 1);
  }

  // Writes `body` and a line feed at `at`, standing in for a stored
  // definition, and makes FUNCTION `name` over it with inactive dummies of
  // the given kinds, each with a fresh slot.
  SymbolEntry* function(std::string_view name, int at, std::string_view body,
                        std::initializer_list<std::pair<std::string_view, int8_t>> dummies) {
    for (std::size_t i = 0; i < body.size(); ++i)
      w.text[static_cast<std::size_t>(at) + i] = static_cast<uint8_t>(body[i]);
    w.text[static_cast<std::size_t>(at) + body.size()] = kLineFeed;
    SymbolEntry* f = new_named_entry(w, name, kind::kFunction, static_cast<int16_t>(at));
    SymbolEntry** link = &f->dummy_link;
    for (auto [dummy_name, dummy_kind] : dummies) {
      int slot = 0;
      if (dummy_kind == kind::kInteger) {
        slot = w.next_integer++;
      } else {
        slot = w.next_real;
        w.next_real += dummy_kind == kind::kComplex ? 2 : 1;
      }
      SymbolEntry* d = new_named_entry(w, dummy_name, dummy_kind, static_cast<int16_t>(slot));
      d->active = 0;
      *link = d;
      link = &d->dummy_link;
    }
    return f;
  }
};

TEST(Evaluator, PrecedenceSignsAndLiterals) {
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {"2+3*4^2", 50.0f},    {"2^3^2", 512.0f},     {"-2^2", -4.0f},
      {"(-2)^2", 4.0f},      {"0^2", 0.0f},         {"-(3)", -3.0f},
      {"(-3)", -3.0f},       {"+5", 5.0f},          {"-3*2+1", -5.0f},
      {"10-4-3", 3.0f},      {"64/4/2", 8.0f},      {"2*3^2", 18.0f},
      {"2^3*4", 32.0f},      {"((1+2)*(3+4))", 21}, {"2^0.5", 1.41421356f},
      {"1E+5", 100000.0f},   {".5", 0.5f},          {"3.", 3.0f},
      {".", 0.0f},           {"1.25E+2", 125.0f},   {"1E-2", 0.01f},
      {"1E-30*1E-30", 0.0f}, {"PI", 3.141593f},     {"16777217", 16777216.0f},
  };
  for (const auto& c : cases) {
    Eval s;
    EXPECT_FLOAT_EQ(s.real(c.text), c.value) << c.text;
    EXPECT_EQ(s.w.ch(), kLineFeed) << c.text;
    EXPECT_EQ(s.w.real_top, kRealSlots) << c.text;
    EXPECT_EQ(s.w.operator_top, 0) << c.text;
  }
}

TEST(Evaluator, Errors) {
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"2*-3", 14},       {"2^-2", 14}, {"3+", 14},  {"--3", 14},   {"1/0", 5},    {"1/(2-2)", 5},
      {"1E+38*1E+38", 3}, {"1E+39", 3}, {"1E5", 54}, {"1E", 54},    {"(-2)^3", 9}, {"0^3", 9},
      {"(1+2", 7},        {"((1)", 7},  {"zz", 200}, {"zz[1]", 19}, {"sin", 73},   {"abcdefg", 15},
  };
  for (const auto& c : cases) {
    Eval s;
    EXPECT_EQ(s.error(c.text), c.code) << c.text;
    EXPECT_EQ(s.w.real_top, kRealSlots) << c.text;  // the stacks are put back
    EXPECT_EQ(s.w.operator_top, 0) << c.text;
  }
}

TEST(Evaluator, StopsOnTheFirstForeignCharacter) {
  const struct {
    const char* text;
    float value;
    char rest;
  } cases[] = {
      {"1+2)", 3.0f, ')'},  // a `)` the expression did not open is left for the caller
      {"(1+2))", 3.0f, ')'}, {"2e5", 2.0f, 'e'},     // lower-case e is no exponent
      {"4,5", 4.0f, ','},    {"&17+1", 15.0f, '+'},  // a based literal stands alone
      {"&&ff", 0.0f, 'f'},   {"&&FG", 15.0f, 'G'},
  };
  for (const auto& c : cases) {
    Eval s;
    EXPECT_FLOAT_EQ(s.real(c.text), c.value) << c.text;
    EXPECT_EQ(s.at_pos(), c.rest) << c.text;
  }
}

TEST(Evaluator, BasedLiterals) {
  const struct {
    const char* text;
    float value;
  } cases[] = {
      {"&17", 15.0f},        {"&&FF", 255.0f},     {"&&FFFF", -1.0f}, {"&177777", -1.0f},
      {"&&8000", -32768.0f}, {"&&7FFF", 32767.0f}, {"&", 0.0f},       {"&&", 0.0f},
  };
  for (const auto& c : cases) {
    Eval s;
    EXPECT_FLOAT_EQ(s.real(c.text), c.value) << c.text;
  }
  Eval s;
  EXPECT_EQ(s.error("&9"), 57);
  EXPECT_EQ(s.error("&18"), 57);
  EXPECT_EQ(s.error("&&10000"), 57);
  EXPECT_EQ(s.error("&200000"), 57);
}

TEST(Evaluator, ScalarsOfBothKinds) {
  Eval s;
  s.set_line("x");
  lookup_symbol(s.w);
  SymbolEntry* x = create_real_scalar(s.w);
  real_slot(s.w, x->value_index) = 2.5f;
  s.set_line("k", kw::kInteger);
  declare(s.w, DeclarationKind::kInteger);
  integer_slot(s.w, find_symbol(s.w, "k")->value_index) = -7;
  EXPECT_FLOAT_EQ(s.real("x*k+x"), -15.0f);
  EXPECT_EQ(s.error("x*-k"), 14);
}

TEST(Evaluator, ArrayElements) {
  Eval s;
  s.set_line("a[3,4]", kw::kDimension);
  declare(s.w, DeclarationKind::kReal);
  s.set_line("m[3]", kw::kInteger);
  declare(s.w, DeclarationKind::kInteger);
  const SymbolEntry& a = *find_symbol(s.w, "a");
  const SymbolEntry& m = *find_symbol(s.w, "m");
  for (int k = 0; k < 12; ++k)
    real_slot(s.w, array_element_slot(s.w, a, k)) = static_cast<float>(k);
  integer_slot(s.w, array_element_slot(s.w, m, 1)) = 42;

  const struct {
    const char* text;
    float value;
  } cases[] = {{"a[3,4]", 11.0f},   {"a[1,1]", 0.0f},          {"a[2,1]", 1.0f}, {"a[1,2]", 3.0f},
               {"a[2.99,1]", 1.0f}, {"a[1+1,a[2,1]+1]", 4.0f}, {"m[2]*2", 84.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(s.real(c.text), c.value) << c.text;

  const struct {
    const char* text;
    int code;
  } errors[] = {{"a[0.5,1]", 2},
                {"a[0,1]", 2},
                {"a[4,1]", 2},
                {"a[1,5]", 2},
                {"a[-1,1]", 2},
                {"a[40000,1]", 2},
                {"a[1]", 53},
                {"a[1,1,1]", 53},
                {"a[1,2", 53},
                {"a[1;2]", 53},
                {"m[4]", 2},
                {"a[1,1,1,1,1,1,1,1,1,1,1]", 53},
                {"a[1,1,1,1,1,1,1,1,1,1,1,1]", 69}};
  for (const auto& c : errors) EXPECT_EQ(s.error(c.text), c.code) << c.text;

  s.set_line("[3,4]+1");
  EXPECT_EQ(element_offset(s.w, a), 11);
  EXPECT_EQ(s.at_pos(), '+');
}

TEST(Evaluator, OperandStackMeetsTheVariables) {
  Eval s;
  s.w.real_top = s.w.next_real + 2;  // room for one pending operand
  EXPECT_FLOAT_EQ(s.real("1+2"), 3.0f);
  EXPECT_EQ(s.error("1+2*3"), 40);
  EXPECT_EQ(s.w.real_top, s.w.next_real + 2);
  s.w.real_top = s.w.next_real + 1;
  EXPECT_EQ(s.error("-1"), 40);
  EXPECT_FLOAT_EQ(s.real("7"), 7.0f);
}

TEST(Evaluator, OperatorStackOverflow) {
  Eval s;
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '(') + "1" +
           std::string(static_cast<std::size_t>(depth), ')');
  };
  // One marker for the expression and one per open parenthesis.
  EXPECT_FLOAT_EQ(s.real(nested(kOperatorStackSize - 1)), 1.0f);
  EXPECT_EQ(s.error(nested(kOperatorStackSize)), 42);
  EXPECT_EQ(s.w.operator_top, 0);
}

// An expression whose first operand is a scalar or a number: alone, and
// followed by more, with the operator stack nearly or quite full, with a
// flag raised before it, and with an error after the first operand.
TEST(Evaluator, FirstOperandScalarOrNumber) {
  struct Case {
    const char* text;
    int free_operators;  // operator stack entries left free
    bool flag_before;
    int error;
    float value;
  };
  const Case cases[] = {
      {"x", 1, false, 0, 4.0f},    {"7", 1, false, 0, 7.0f},   {"x", 0, false, 42, 0},
      {"7", 0, false, 42, 0},  // the marker fails first
      {"x+1", 2, false, 0, 5.0f},  {"x+1", 1, false, 42, 0},   {"n*x-1", 2, false, 0, 11.0f},
      {"x", 1, true, 3, 0},        {"n", 1, true, 3, 0},       {"x*2", 2, true, 3, 0},
      {"x/0", 2, false, 5, 0},     {"x+zz", 2, false, 200, 0}, {"x[1]", 2, false, 73, 0},
      {"1E+39+1", 2, false, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Eval s;
    real_slot(s.w, new_named_entry(s.w, "x", kind::kReal, 330)->value_index) = 4.0f;
    integer_slot(s.w, new_named_entry(s.w, "n", kind::kInteger, 20)->value_index) = 3;
    s.w.operator_top = kOperatorStackSize - c.free_operators;
    const int operators_before = s.w.operator_top;
    if (c.flag_before) std::feraiseexcept(FE_OVERFLOW);
    s.expect_value_or_error(c.text, c.error, c.value);
    EXPECT_EQ(s.w.operator_top, operators_before);  // put back either way
    EXPECT_EQ(s.w.real_top, kRealSlots);
    clear_fp_exceptions();
  }
}

// An expression whose first operand is an element, a FUNCTION call or a
// built-in call, whose entry the first lookup hands to the driver: alone
// and followed by more, with the operator stack nearly full, and with an
// error inside the operand and after it.
TEST(Evaluator, FirstOperandFoundEntry) {
  struct Case {
    const char* text;
    int free_operators;
    int error;
    float value;
  };
  const Case cases[] = {
      {"a[2]", 2, 0, 20.0f},        {"a[2]*2+1", 3, 0, 41.0f}, {"f(x)", 3, 0, 3.0f},
      {"f(x)*2-a[1]", 4, 0, -4.0f}, {"sin(0)+1", 3, 0, 1.0f},  {"f(a[3])", 3, 0, 16.0f},
      {"a[2]", 1, 42, 0},           {"f(x)", 1, 42, 0},        {"a[4]", 2, 2, 0},
      {"a[1,1]", 2, 53, 0},         {"f(x)+zz", 4, 200, 0},    {"f(x)/0", 4, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Eval s;
    real_slot(s.w, new_named_entry(s.w, "x", kind::kReal, 330)->value_index) = 4.0f;
    s.function_f_and_array_a();
    s.w.operator_top = kOperatorStackSize - c.free_operators;
    const int operators_before = s.w.operator_top;
    s.expect_value_or_error(c.text, c.error, c.value);
    EXPECT_EQ(s.w.operator_top, operators_before);
    EXPECT_EQ(s.w.real_top, kRealSlots);
    clear_fp_exceptions();
  }
}

// Expressions whose operands are scalars and numbers, applied as they
// come while each operator binds at least as tightly as the next, and
// anything else: the values of the precedence rules, errors where the
// driver meets them (a division by zero before the name after it), the
// room for the pushes, and the first pending operand's slot below the REAL
// top holding what the driver pushed there last.
TEST(Evaluator, ChainsOfScalarsAndNumbers) {
  struct Case {
    const char* text;
    int free_operators;
    int error;
    float value;
    float pushed;  // what the slot below the REAL top holds afterwards
  };
  const Case cases[] = {
      {"x*x", 3, 0, 16.0f, 4.0f},     {"x/2", 3, 0, 2.0f, 4.0f},
      {"x-1-1", 3, 0, 2.0f, 3.0f},    {"x-1+1", 3, 0, 4.0f, 3.0f},
      {"x*0.5+1", 3, 0, 3.0f, 2.0f},  {"x+1*2", 4, 0, 6.0f, 4.0f},
      {"x^2", 3, 0, 16.0f, 4.0f},     {"2^3^2", 4, 0, 512.0f, 2.0f},
      {"n*x", 3, 0, 12.0f, 3.0f},     {"x-n-n-n", 3, 0, -5.0f, -2.0f},
      {"1+2*3^2", 5, 0, 19.0f, 1.0f}, {"x*a[2]", 3, 0, 80.0f, 4.0f},
      {"x+f(x)", 6, 0, 7.0f, 4.0f},   {"x*f(x)*2", 6, 0, 24.0f, 12.0f},
      {"x+(1)", 4, 0, 5.0f, 4.0f},    {"x+sin(0)", 3, 0, 4.0f, 4.0f},
      {"x/0", 3, 5, 0, 4.0f},         {"x/0*zz", 3, 5, 0, 4.0f},
      {"x*zz/0", 3, 200, 0, 4.0f},    {"x-1/0", 4, 5, 0, 4.0f},
      {"0^3", 3, 9, 0, 0.0f},         {"x*-1", 3, 14, 0, 4.0f},
      {"x+", 3, 14, 0, 4.0f},         {"x*1E+38*1E+38", 3, 3, 0, 0},
      {"x+1", 2, 0, 5.0f, 4.0f},      {"x+1", 1, 42, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Eval s;
    real_slot(s.w, new_named_entry(s.w, "x", kind::kReal, 330)->value_index) = 4.0f;
    integer_slot(s.w, new_named_entry(s.w, "n", kind::kInteger, 20)->value_index) = 3;
    s.function_f_and_array_a();
    s.w.operator_top = kOperatorStackSize - c.free_operators;
    const int operators_before = s.w.operator_top;
    const int below_top = s.w.real_top - 1;
    real_slot(s.w, below_top) = -99.0f;
    s.expect_value_or_error(c.text, c.error, c.value);
    if (c.error != 3 && c.error != 42) {
      EXPECT_FLOAT_EQ(real_slot(s.w, below_top), c.pushed);
    }
    EXPECT_EQ(s.w.operator_top, operators_before);
    EXPECT_EQ(s.w.real_top, kRealSlots);
    clear_fp_exceptions();
  }
  // The operand stack meets the variables at the first push.
  Eval s;
  real_slot(s.w, new_named_entry(s.w, "x", kind::kReal, 330)->value_index) = 4.0f;
  s.w.next_real = s.w.real_top - 1;
  EXPECT_FLOAT_EQ(s.real("x"), 4.0f);
  EXPECT_EQ(s.error("x+1"), 40);
  EXPECT_EQ(s.error("x*zz"), 40);
}

// An expression that is a FUNCTION call alone ends with the test its
// body made, unless the body is a based literal, which makes none: a flag
// raised before the expression is then found at its end. Calls followed by
// more, and calls as arguments, with and without a flag raised before.
TEST(Evaluator, FirstOperandFunctionCall) {
  struct Case {
    const char* text;
    bool flag_before;
    int error;
    float value;
  };
  const Case cases[] = {
      {"f(x)", false, 0, 3.0f}, {"f(x)", true, 3, 0},       {"g()", false, 0, 15.0f},
      {"g()", true, 3, 0},      {"h()", true, 3, 0},        {"g()+1", false, 0, 16.0f},
      {"g()+1", true, 3, 0},    {"f(g())", false, 0, 8.5f}, {"f(g())", true, 3, 0},
      {"k(x)", false, 3, 0},    {"k(x)-1", false, 3, 0},    {"f(x)*f(x)", false, 0, 9.0f},
      {"sin(g())", true, 3, 0}, {"g()/0", false, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.flag_before ? ", flag before" : ""));
    Eval s;
    real_slot(s.w, new_named_entry(s.w, "x", kind::kReal, 330)->value_index) = 4.0f;
    s.function("f", 900, "y*0.5+1", {{"y", kind::kReal}});
    s.function("g", 920, "&17", {});
    s.function("h", 930, "2", {});
    s.function("k", 940, "z*1E+38*1E+38", {{"z", kind::kReal}});
    if (c.flag_before) std::feraiseexcept(FE_OVERFLOW);
    if (c.error == 0) {
      EXPECT_FLOAT_EQ(s.real(c.text), c.value);
      EXPECT_EQ(s.w.ch(), kLineFeed);
      EXPECT_EQ(s.w.operator_top, 0);
      EXPECT_EQ(s.w.real_top, kRealSlots);
    } else {
      EXPECT_EQ(s.error(c.text), c.error);
    }
    clear_fp_exceptions();
  }
}

// Decimal literals of every length around the int-gathered leading digits
// and the 2^24 limit of exact single precision, with fractions and
// exponents, give bit for bit the value of the digit-by-digit rule: each
// step rounded to single precision.
TEST(Evaluator, DecimalLiteralsFollowTheDigitByDigitRule) {
  const auto by_rule = [](std::string_view text) {
    float value = 0.0f;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      value = static_cast<float>(static_cast<double>(value) * 10.0 + (text[i] - '0'));
    if (i < text.size() && text[i] == '.') {
      float place = 1.0f;
      for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        place = static_cast<float>(static_cast<double>(place) * 0.1);
        value = static_cast<float>(static_cast<double>(value) +
                                   (text[i] - '0') * static_cast<double>(place));
      }
    }
    if (i < text.size() && text[i] == 'E') {
      const double multiplier = text[i + 1] == '+' ? 10.0 : 0.1;
      int count = 0;
      for (i += 2; i < text.size(); ++i) count = count * 10 + (text[i] - '0');
      for (int k = 0; k < count; ++k)
        value = static_cast<float>(static_cast<double>(value) * multiplier);
    }
    return value;
  };
  for (const char* text : {"0",        "7",         "12",           "999",         "1234567",
                           "9999999",  "12345678",  "16777216",     "16777217",    "16777219",
                           "99999999", "123456789", "987654321098", "0.5",         "1.25",
                           "3.14159",  "1234567.5", "16777217.5",   "0.1",         ".3",
                           "5.",       "1E+3",      "12345678E-2",  "9999999E+30", "1.5E-7",
                           "00000001"}) {
    SCOPED_TRACE(text);
    Eval s;
    const float got = s.real(text);
    const float want = by_rule(text);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " " << want;
    EXPECT_EQ(s.w.ch(), kLineFeed);
  }
  // The rule rounds where the decimal value would not: 16777217 is odd.
  EXPECT_EQ(Eval().real("16777217"), 16777216.0f);
}

TEST(Evaluator, FloatingPointFlagsAreTestedAndCleared) {
  Eval s;
  EXPECT_EQ(s.error("1E+38*10"), 3);
  EXPECT_FLOAT_EQ(s.real("1"), 1.0f);  // the flags were cleared with the report
  volatile float huge = 3e38f;
  volatile float r = huge * huge;  // overflow outside any expression
  (void)r;
  EXPECT_EQ(s.error("2"), 3);
  EXPECT_FLOAT_EQ(s.real("2"), 2.0f);
}

TEST(FunctionCall, BindsEvaluatesAndRestores) {
  Eval s;
  SymbolEntry* f = s.function("f", 400, "x*2", {{"x", kind::kReal}});
  SymbolEntry* p = s.function("p", 420, "a-b", {{"a", kind::kReal}, {"b", kind::kReal}});
  EXPECT_FLOAT_EQ(s.real("f(3)+1"), 7.0f);
  EXPECT_EQ(s.w.ch(), kLineFeed);
  EXPECT_EQ(f->active, 1);
  EXPECT_EQ(f->dummy_link->active, 0);
  EXPECT_EQ(s.error("x"), 71);  // a dummy is not visible outside its call
  EXPECT_FLOAT_EQ(s.real("p(5,2)"), 3.0f);
  EXPECT_FLOAT_EQ(s.real("p(5,a)"), 0.0f);  // a bound dummy serves the next argument
  EXPECT_FLOAT_EQ(s.real("f(p(4,1))*f(1)"), 12.0f);
  EXPECT_EQ(p->active, 1);
}

TEST(FunctionCall, ArgumentCountAndRecursion) {
  Eval s;
  SymbolEntry* f = s.function("f", 400, "x*2", {{"x", kind::kReal}});
  SymbolEntry* g = s.function("g", 420, "g(x)", {{"x2", kind::kReal}});
  SymbolEntry* h = s.function("h", 440, "1+f(1/0)", {});
  const struct {
    const char* text;
    int code;
  } cases[] = {{"f(1,2)", 56}, {"f()", 56},  {"f(1", 56},     {"f(1;2)", 56},
               {"h(1)", 56},   {"g(1)", 52}, {"f(f(1))", 52}, {"h()", 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(s.error(c.text), c.code) << c.text;
    EXPECT_EQ(f->active, 1) << c.text;
    EXPECT_EQ(g->active, 1) << c.text;
    EXPECT_EQ(h->active, 1) << c.text;
  }
}

TEST(FunctionCall, IntegerDummyRoundsHalfToEven) {
  Eval s;
  s.function("h", 400, "k", {{"k", kind::kInteger}});
  const struct {
    const char* text;
    float value;
  } cases[] = {{"h(2.5)", 2.0f}, {"h(3.5)", 4.0f},       {"h(-2.5)", -2.0f},
               {"h(2.6)", 3.0f}, {"h(32767)", 32767.0f}, {"h(-32767)", -32767.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(s.real(c.text), c.value) << c.text;
  EXPECT_EQ(s.error("h(40000)"), 20);
  EXPECT_EQ(s.error("h(-32768)"), 20);
}

TEST(FunctionCall, TraceLine) {
  for (int level : {0, 1, 2, 3, 4, 5, 6, 7}) {
    Eval s;
    s.function("fn", 400, "x+1", {{"x", kind::kReal}});
    s.w.trace_level = level;
    s.console.clear_output();
    EXPECT_FLOAT_EQ(s.real("fn(1)"), 2.0f);
    const bool traced = level == 2 || level == 3 || level == 6 || level == 7;
    EXPECT_EQ(s.console.output(), traced ? "G: EXECUTING DEFINED FUNCTION fn    \n" : "") << level;
  }
}

TEST(FunctionCall, ComplexDummiesAndBodies) {
  Eval s;
  s.set_line("z", kw::kComplex);
  declare(s.w, DeclarationKind::kComplex);
  SymbolEntry* w = s.function("w", 400, "u*j", {{"u", kind::kComplex}});
  s.function("v", 420, "x*j", {{"x", kind::kReal}});
  s.function("f", 440, "x2*2", {{"x2", kind::kReal}});
  SymbolEntry* h = s.function("h", 460, "k*j", {{"k", kind::kInteger}});
  s.function("r", 480, "Re(u2)*2", {{"u2", kind::kComplex}});
  const struct {
    const char* text;
    float re, im;
  } cases[] = {{"w([1,2])", -2.0f, 1.0f},
               {"v(2)+1", 1.0f, 2.0f},
               {"f(3)+j", 6.0f, 1.0f},
               {"r([3,4])", 6.0f, 0.0f}};
  for (const auto& c : cases) {
    s.set_line(c.text);
    const Complex z = eval_complex(s.w);
    EXPECT_FLOAT_EQ(z.re, c.re) << c.text;
    EXPECT_FLOAT_EQ(z.im, c.im) << c.text;
    EXPECT_EQ(s.w.real_top, kRealSlots) << c.text;
  }
  EXPECT_EQ(s.complex_error("h(1)"), 56);
  EXPECT_EQ(s.complex_error("w(w(1))"), 52);
  EXPECT_EQ(h->active, 1);
  EXPECT_EQ(w->active, 1);
  EXPECT_EQ(s.error("w([1,2])"), 31);  // a complex-valued call in a REAL expression
  EXPECT_EQ(s.error("r(j)"), 31);
}

}  // namespace
}  // namespace veskal
