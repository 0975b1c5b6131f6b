// The complex evaluator. A pending complex operand takes two slots below the
// REAL top (real part above imaginary part); the operator stack and its level
// markers are those of the REAL evaluator.
#include "language/complex_eval.h"

#include <cmath>
#include <cstdint>

#include "core/error.h"
#include "core/symbol_table.h"
#include "language/builtins.h"
#include "language/evaluator.h"
#include "language/expression_driver.h"
#include "language/function_call.h"
#include "language/keyboard_stop.h"

namespace veskal {

namespace {

float to_real(double v) {
  return static_cast<float>(v);
}

void push_complex(Workspace& ws, Complex z) {
  const int top = ws.real_top - 2;
  if (top <= ws.next_real) raise(kOutOfRealStorage);
  real_slot(ws, top + 1) = z.re;
  real_slot(ws, top) = z.im;
  ws.real_top = top;
}

Complex pop_complex(Workspace& ws) {
  Complex z;
  z.im = real_slot(ws, ws.real_top);
  z.re = real_slot(ws, ws.real_top + 1);
  ws.real_top += 2;
  return z;
}

// Pops a pending operator and its left operand a + jb and combines them
// with the current operand c + jd.
Complex reduce_complex(Workspace& ws, Complex r) {
  const char op = pop_operator(ws);
  const Complex l = pop_complex(ws);
  const double a = static_cast<double>(l.re), b = static_cast<double>(l.im);
  const double c = static_cast<double>(r.re), d = static_cast<double>(r.im);
  switch (op) {
    case '+':
      return {to_real(a + c), to_real(b + d)};
    case '-':
      return {to_real(a - c), to_real(b - d)};
    case '*':
      return {to_real(a * c - b * d), to_real(a * d + b * c)};
    case '/': {
      const double q = c * c + d * d;
      if (q == 0.0) raise(kDivideByZero);
      return {to_real((a * c + b * d) / q), to_real((b * c - a * d) / q)};
    }
    default:
      raise(kMatrixOrComplexSyntax);
  }
}

Complex complex_builtin(Workspace& ws, int code) {
  ++ws.pos;  // the `(`
  ++ws.builtin_depth;
  const Complex z = eval_complex(ws);
  const double re = static_cast<double>(z.re), im = static_cast<double>(z.im);
  Complex value;
  switch (code) {
    case fn::kExp: {
      const double m = std::exp(re);
      value = {to_real(m * std::cos(im)), to_real(m * std::sin(im))};
      break;
    }
    case fn::kExpj:
      value = {to_real(std::cos(re)), to_real(std::sin(re))};
      break;
    case fn::kConjug:
      value = {z.re, -z.im};
      break;
    default:
      raise(kNotDefined);
  }
  if (ws.ch() != ')') raise(kParenthesis);
  --ws.builtin_depth;
  ++ws.pos;
  return value;
}

// Tries the operand as a REAL one; true when it was, with its value.
bool real_operand(Workspace& ws, float& value) {
  const int pos = ws.pos;
  StackMark mark(ws);
  try {
    value = eval_operand(ws);
    mark.complete();
    return true;
  } catch (const VeskalError& e) {
    if (e.code != kRealOrIntegerOnly) throw;
  }
  // The operand is evaluated once more as a complex one: nested, this doubles
  // the work at each level.
  poll_keyboard(ws, false);
  ws.pos = pos;
  return false;
}

Complex complex_operand(Workspace& ws) {
  if (ws.ch() == '[') {
    ++ws.pos;
    Complex z;
    z.re = eval_real(ws);
    if (ws.ch() != ',') raise(kMatrixOrComplexSyntax);
    ++ws.pos;
    z.im = eval_real(ws);
    if (ws.ch() != ']') raise(kMatrixOrComplexSyntax);
    ++ws.pos;
    return z;
  }
  if (float v = 0.0f; real_operand(ws, v)) return {v, 0.0f};
  SymbolEntry* e = lookup_symbol(ws);
  if (!e) raise(ws.ch() == '[' ? kNotDimensioned : kNotDefined);
  int slot = e->value_index;
  switch (e->kind) {
    case kind::kComplexArray:
      slot = array_element_slot(ws, *e, element_offset(ws, *e));
      [[fallthrough]];
    case kind::kComplex:
      return load_complex(ws, slot);
    case kind::kFunction:
      if (e->value_index > 0) return call_complex_function(ws, *e);
      return complex_builtin(ws, e->value_index);
    default:
      raise(kIllegalVariableType);
  }
}

struct ComplexKind {
  using Value = Complex;
  static constexpr bool kHasPower = false;
  static Complex operand(Workspace& ws) { return complex_operand(ws); }
  static void push(Workspace& ws, Complex value) { push_complex(ws, value); }
  static Complex reduce(Workspace& ws, Complex right) { return reduce_complex(ws, right); }
};

}  // namespace

Complex eval_complex(Workspace& ws) {
  if (ws.ch() == '&') return {based_literal(ws), 0.0f};
  const Unfollowed unfollowed(ws);
  return evaluate_expression<ComplexKind>(ws);
}

}  // namespace veskal
