// The REAL expression evaluator. Pending operands live in the REAL store
// just below the REAL top, pending operators on the operator stack with a
// blank as the level marker of every expression and parenthesised group.
#include "language/evaluator.h"

#include <array>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/characters.h"
#include "core/error.h"
#include "core/symbol_table.h"
#include "language/builtins.h"
#include "language/complex_eval.h"
#include "language/expression_driver.h"
#include "language/expression_tape.h"
#include "language/function_call.h"
#include "language/real_arithmetic.h"

namespace veskal {

namespace {

constexpr int kMaxSubscripts = 11;

// Pops one pending operator and its left operand and combines them with r.
float reduce_real(Workspace& ws, float r) {
  const char op = pop_operator(ws);
  const float l = pop_operand(ws);
  return combine(op, l, r);
}

float builtin_call(Workspace& ws, int code) {
  if (code < -kBuiltinCount || code > -1) raise(kNotDefined);
  // The complex-valued functions have no REAL value: the complex evaluator
  // takes them over, so their argument is not evaluated here.
  if (code == fn::kExpj || code == fn::kConjug) raise(kRealOrIntegerOnly);
  ++ws.pos;  // the `(`
  ++ws.builtin_depth;
  float x = 0.0f;
  float y = 0.0f;
  switch (code) {
    case fn::kRe:
    case fn::kIm:
    case fn::kCabs:
    case fn::kArg: {
      const Complex z = eval_complex(ws);
      x = z.re;
      y = z.im;
      break;
    }
    case fn::kAtan2:
      x = eval_real(ws);
      if (ws.ch() != ',') raise(kArgumentDelimiter);
      ++ws.pos;
      y = eval_real(ws);
      break;
    default:
      x = eval_real(ws);
      break;
  }
  const float value = apply_builtin(ws, code, x, y);
  if (ws.ch() != ')') raise(kParenthesis);
  --ws.builtin_depth;
  ++ws.pos;
  return value;
}

// An unsigned decimal number, accumulated in single precision. Up to seven
// leading digits are gathered in an int first: every step of the single
// precision accumulation is exact below 2^24, so it gives the same value.
// A literal without exponent that fits a text word with the character
// after it is remembered at its position: it raises no reported flag (it
// has at most seven characters), so reading the remembered value is
// reading it again.
float read_number_literal(Workspace& ws) {
  const int from = ws.pos;
  const bool memo_usable = static_cast<unsigned>(from) <= kTextSize - kMemoBytes;
  const uint64_t word = memo_usable ? text_word(ws, from) : 0;
  int p = from;
  int whole = 0;
  int digits = 0;
  uint8_t c = ws.at(p);
  while (digits < 7 && is_digit(c)) {
    whole = whole * 10 + (c - '0');
    ++digits;
    c = ws.at(++p);
  }
  float value = static_cast<float>(whole);
  while (is_digit(c)) {
    value = static_cast<float>(static_cast<double>(value) * 10.0 + (c - '0'));
    c = ws.at(++p);
  }
  if (c == '.') {
    c = ws.at(++p);
    float place = 1.0f;
    while (is_digit(c)) {
      place = static_cast<float>(static_cast<double>(place) * 0.1);
      value =
          static_cast<float>(static_cast<double>(value) + (c - '0') * static_cast<double>(place));
      c = ws.at(++p);
    }
  }
  if (memo_usable && c != 'E' && p - from < kMemoBytes) {
    NumberMemo& m = ws.number_memo[static_cast<std::size_t>(from)];
    m.mask = leading_bytes(p - from + 1);
    m.text = word & m.mask;
    m.value = value;
    m.length = static_cast<uint8_t>(p - from);
  }
  ws.pos = p;
  if (c == 'E') {
    ++ws.pos;
    double multiplier = 0.0;
    if (ws.ch() == '+')
      multiplier = 10.0;
    else if (ws.ch() == '-')
      multiplier = 0.1;
    else
      raise(kExponentSign);
    ++ws.pos;
    uint16_t count = 0;
    while (is_digit(ws.ch())) {
      count = static_cast<uint16_t>(count * 10 + (ws.ch() - '0'));
      ++ws.pos;
    }
    for (uint16_t i = 0; i < count; ++i)
      value = static_cast<float>(static_cast<double>(value) * multiplier);
  }
  return value;
}

// The remembered literal at the text position, if any.
[[gnu::always_inline]] inline bool remembered_number(Workspace& ws, float& value) {
  const int from = ws.pos;
  if (static_cast<unsigned>(from) > kTextSize - kMemoBytes) return false;
  const NumberMemo& m = ws.number_memo[static_cast<std::size_t>(from)];
  if (m.mask == 0 || (text_word(ws, from) & m.mask) != m.text) return false;
  ws.pos = from + m.length;
  value = m.value;
  return true;
}

[[gnu::always_inline]] inline float number_at(Workspace& ws) {
  float value;
  if (remembered_number(ws, value)) return value;
  return read_number_literal(ws);
}

// One operand; the scalars and numbers read in place, the rest of the
// kinds by entry_operand.
[[gnu::always_inline]] inline float operand_at(Workspace& ws) {
  const uint8_t c = ws.ch();
  if (is_digit(c) || c == '.') return number_at(ws);
  SymbolEntry* e = lookup_symbol(ws);
  if (!e) raise(ws.ch() == '[' ? kNotDimensioned : kNotDefined);
  if (e->kind == kind::kReal) return real_slot(ws, e->value_index);
  if (e->kind == kind::kInteger) return static_cast<float>(integer_slot(ws, e->value_index));
  return entry_operand(ws, *e);
}

}  // namespace

float number_literal(Workspace& ws) {
  return number_at(ws);
}

namespace {

// Nothing with a left binding power follows: the expression ends here.
bool at_expression_end(const Workspace& ws) {
  return kLeftPower[ws.ch()] == 0;
}

struct RealKind {
  using Value = float;
  static constexpr bool kHasPower = true;
  static float operand(Workspace& ws) { return operand_at(ws); }
  static float operand(Workspace& ws, SymbolEntry& e) { return entry_operand(ws, e); }
  static void push(Workspace& ws, float value) { push_operand(ws, value); }
  static float reduce(Workspace& ws, float right) { return reduce_real(ws, right); }
};

}  // namespace

// When nothing follows the call the expression ends with no arithmetic
// since the body's flag test, so the flags are still clear and it returns
// without testing them again; otherwise the driver goes on with the call's
// value.
float first_function_call(Workspace& ws, SymbolEntry& function) {
  StackMark mark(ws);
  push_operator(ws, kLevelMarker);
  const float value = call_real_function(ws, function);
  pop_operator(ws);
  if (at_expression_end(ws)) {
    mark.complete();
    return value;
  }
  const Unfollowed unfollowed(ws);
  const float result = evaluate_expression<RealKind>(ws, &value);
  mark.complete();
  return result;
}

namespace {

enum class Lone { kNo, kVariable, kNumber, kEntry };

// Reads the expression's first operand when it is a REAL or INTEGER scalar
// or a number: its value goes to `value`, the position after it. Any other
// entry found (an array, a function) goes to `found` with kEntry and the
// position after its name, for the precedence driver to read from there.
// Anything else (and a full operator stack, which fails before the operand
// is read) gives kNo and leaves the position where it was for the driver.
// A lookup that fails here fails in the driver the same way, and neither
// touches the stacks before it.
[[gnu::always_inline]] inline Lone first_operand(Workspace& ws, float& value, SymbolEntry*& found) {
  const int from = ws.pos;
  const uint8_t c = ws.ch();
  if (ws.operator_top >= kOperatorStackSize) return Lone::kNo;
  Lone lone = Lone::kNo;
  if (is_digit(c) || c == '.') {
    value = number_at(ws);
    lone = Lone::kNumber;
  } else if (is_letter(c)) {
    if (SymbolEntry* e = lookup_symbol(ws)) {
      if (e->kind == kind::kReal) {
        value = real_slot(ws, e->value_index);
        lone = Lone::kVariable;
      } else if (e->kind == kind::kInteger) {
        value = static_cast<float>(integer_slot(ws, e->value_index));
        lone = Lone::kVariable;
      } else {
        found = e;
        return Lone::kEntry;
      }
    }
  }
  if (lone == Lone::kNo) ws.pos = from;
  return lone;
}

// The expression after its first operand, a scalar or a number read by
// first_operand, when an operator follows it. While the operands are
// scalars or numbers and each pending operator is one the driver reduces
// at the operator that follows (`a*b+c`, `a-b-c`), there is never more
// than one pending operand: the operators are applied here in the
// driver's order, at the points where it reduces, the pending operand left
// in the slot the driver pushes it to, and the expression ends with the
// flag test. At anything else the driver goes on from where this has got,
// each name read once. The driver checks the room for the level marker,
// the operand and the operator before the second operand, and the depth
// is the same at every operator here: without the room the driver does it
// all, and fails there.
[[gnu::noinline]] float after_first(Workspace& ws, float first) {
  const int top = ws.real_top - 1;
  if (top <= ws.next_real || ws.operator_top > kOperatorStackSize - 2)
    return evaluate_expression<RealKind>(ws, &first);
  float pending = first;
  for (;;) {
    const char op = static_cast<char>(ws.ch());
    const uint8_t c = ws.at(ws.pos + 1);
    float second;
    if (is_digit(c) || c == '.') {
      real_slot(ws, top) = pending;
      ++ws.pos;
      second = number_at(ws);
    } else if (is_letter(c)) {
      real_slot(ws, top) = pending;
      ++ws.pos;
      SymbolEntry* e = lookup_symbol(ws);
      if (!e) raise(ws.ch() == '[' ? kNotDimensioned : kNotDefined);
      if (e->kind == kind::kReal) {
        second = real_slot(ws, e->value_index);
      } else if (e->kind == kind::kInteger) {
        second = static_cast<float>(integer_slot(ws, e->value_index));
      } else {
        return evaluate_expression<RealKind>(ws, &pending, nullptr, op, nullptr, e);
      }
    } else {
      return evaluate_expression<RealKind>(ws, &pending);
    }
    const uint8_t next = kLeftPower[ws.ch()];
    if (next == 0) {
      const float value = combine(op, pending, second);
      check_fp_flags();
      return value;
    }
    if (!(kRightPower[static_cast<uint8_t>(op)] > next))
      return evaluate_expression<RealKind>(ws, &pending, nullptr, op, &second);
    pending = combine(op, pending, second);
  }
}

// The entry found for the first operand's name: a FUNCTION call that may
// end the expression, or anything else for the driver.
float first_entry(Workspace& ws, SymbolEntry& found) {
  if (body_ends_with_test(ws, found)) return first_function_call(ws, found);
  return evaluate_expression<RealKind>(ws, nullptr, &found);
}

}  // namespace

namespace {

// The evaluator's own reading of the expression at the text position.
float evaluate_real(Workspace& ws) {
  if (ws.ch() == '&') return based_literal(ws);
  // The driver would push and pop the level marker around the operand and
  // end with the same flag test.
  float value;
  SymbolEntry* found = nullptr;
  const Lone lone = first_operand(ws, value, found);
  if (lone == Lone::kNo) return evaluate_expression<RealKind>(ws);
  if (lone == Lone::kEntry) return first_entry(ws, *found);
  if (!at_expression_end(ws)) return after_first(ws, value);
  check_fp_flags();
  return value;
}

float evaluate_real_after_test(Workspace& ws) {
  float value;
  SymbolEntry* found = nullptr;
  const Lone lone = first_operand(ws, value, found);
  if (lone == Lone::kNo) return evaluate_real(ws);
  if (lone == Lone::kEntry) return first_entry(ws, *found);
  if (!at_expression_end(ws)) return after_first(ws, value);
  // Only text was read, unless a number too large for REAL became infinite
  // by an overflow.
  if (lone == Lone::kNumber && !std::isfinite(value)) check_fp_flags();
  return value;
}

// The expression kept at the text position, or the evaluator's reading,
// kept for the next time where it can be. Whatever the machine code does
// not carry out leaves nothing known of the flags.
template <bool kAfterTest>
[[gnu::noinline]] float real_expression_otherwise(Workspace& ws) {
  float value;
  const auto evaluate = kAfterTest ? evaluate_real_after_test : evaluate_real;
  const Unfollowed unfollowed(ws);
  const Kept kept = run_kept_expression(ws, value, kAfterTest);
  if (kept == Kept::kDone) return value;
  if (kept == Kept::kEvaluate) return evaluate(ws);
  const int from = ws.pos;
  const uint64_t generation = ws.symbol_generation;
  value = evaluate(ws);
  keep_expression(ws, from, generation);
  return value;
}

// The machine code kept for the expression, when it can run; the rest out
// of line.
template <bool kAfterTest>
float real_expression(Workspace& ws) {
  float value;
  const Kept kept = run_machine_code(ws, value, kAfterTest);
  if (kept == Kept::kDone) return value;
  if (kept == Kept::kEvaluate) {
    const Unfollowed unfollowed(ws);
    return kAfterTest ? evaluate_real_after_test(ws) : evaluate_real(ws);
  }
  return real_expression_otherwise<kAfterTest>(ws);
}

}  // namespace

float eval_real(Workspace& ws) {
  return real_expression<false>(ws);
}

float eval_real_after_test(Workspace& ws) {
  return real_expression<true>(ws);
}

float eval_operand(Workspace& ws) {
  return operand_at(ws);
}

float entry_operand(Workspace& ws, SymbolEntry& entry) {
  SymbolEntry* e = &entry;
  switch (e->kind) {
    case kind::kReal:
      return real_slot(ws, e->value_index);
    case kind::kInteger:
      return static_cast<float>(integer_slot(ws, e->value_index));
    case kind::kRealArray:
      return real_slot(ws, array_element_slot(ws, *e, element_offset(ws, *e)));
    case kind::kIntegerArray:
      return static_cast<float>(
          integer_slot(ws, array_element_slot(ws, *e, element_offset(ws, *e))));
    case kind::kFunction:
      if (e->value_index > 0) return call_real_function(ws, *e);
      return builtin_call(ws, e->value_index);
    default:
      raise(kRealOrIntegerOnly);
  }
}

int element_offset(Workspace& ws, const SymbolEntry& array) {
  const int d = array.value_index;
  const int dimensions = integer_slot(ws, d);
  int offset = 0;
  int stride = 1;
  int count = 0;
  int commas = 0;
  ++ws.pos;  // the `[`
  for (;;) {
    const float s = eval_real(ws);
    ++count;
    if (!(s > 0.0f && s <= 32767.0f)) raise(kSubscriptOutOfBounds);
    const int index = static_cast<int>(s);
    if (index < 1) raise(kSubscriptOutOfBounds);
    if (count <= dimensions) {
      const int size = integer_slot(ws, d + count);
      if (index > size) raise(kSubscriptOutOfBounds);
      offset += (index - 1) * stride;
      stride *= size;
    }
    if (ws.ch() != ',') break;
    if (++commas == kMaxSubscripts) raise(kTooManyDimensions);
    ++ws.pos;
  }
  if (ws.ch() != ']' || count != dimensions) raise(kWrongDimensionCount);
  ++ws.pos;
  return offset;
}

float based_literal(Workspace& ws) {
  ++ws.pos;  // the `&`
  const bool hex = ws.ch() == '&';
  if (hex) ++ws.pos;
  float value = 0.0f;
  for (;;) {
    const uint8_t c = ws.ch();
    int digit = -1;
    if (c >= '0' && c <= (hex ? '9' : '7'))
      digit = c - '0';
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0) break;
    value = value * (hex ? 16.0f : 8.0f) + static_cast<float>(digit);
    if (value > 65535.0f) raise(kBadOctalOrHex);
    ++ws.pos;
  }
  if (!hex && (ws.ch() == '8' || ws.ch() == '9')) raise(kBadOctalOrHex);
  if (value > 32767.0f) value -= 65536.0f;
  return value;
}

// Only the reported flags matter, and they are clear unless one is set, so
// the (costly) clearing is done only then; underflow and inexact may stay.
void check_fp_flags() {
  if (std::fetestexcept(kReportedFlags) == 0) return;
  clear_fp_exceptions();
  raise(kArithmeticOverflow);
}

void clear_fp_exceptions() {
  std::feclearexcept(FE_ALL_EXCEPT);
}

void push_operand(Workspace& ws, float value) {
  const int top = ws.real_top - 1;
  if (top <= ws.next_real) raise(kOutOfRealStorage);
  real_slot(ws, top) = value;
  ws.real_top = top;
}

float pop_operand(Workspace& ws) {
  return real_slot(ws, ws.real_top++);
}

void push_operator(Workspace& ws, char op) {
  if (ws.operator_top >= kOperatorStackSize) raise(kOperatorStackOverflow);
  ws.operator_stack[static_cast<std::size_t>(ws.operator_top++)] = op;
}

char pop_operator(Workspace& ws) {
  if (ws.operator_top <= 0) return kLevelMarker;
  return ws.operator_stack[static_cast<std::size_t>(--ws.operator_top)];
}

}  // namespace veskal
