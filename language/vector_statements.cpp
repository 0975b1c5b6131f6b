#include "language/vector_statements.h"

#include "core/characters.h"
#include "core/error.h"
#include "core/scoped_value.h"
#include "core/symbol_table.h"
#include "language/evaluator.h"

namespace veskal {

namespace {

bool is_vector_of(Workspace& ws, const SymbolEntry& a, int n) {
  return array_dimensions(ws, a) == 1 && array_dimension(ws, a, 1) == n;
}

// Stores the first term into v, adds or subtracts every later one. `term`
// gives the term's element i (0-based) and `factor` a coefficient it is
// multiplied by before the sum is rounded.
template <typename Term>
void combine(Workspace& ws, int v_base, int n, bool first, bool negative, float factor, Term term) {
  const float sign = negative ? -factor : factor;
  for (int i = 0; i < n; ++i) {
    float& out = real_slot(ws, v_base + i);
    out = sum_rounded(first ? 0.0f : out, sign, term(i));
  }
}

// One term of a VECTOR statement, with the text position on its first
// character; leaves the position after the term.
void vector_term(Workspace& ws, const SymbolEntry& v, bool first, bool negative) {
  const int n = array_dimension(ws, v, 1);
  const int v_base = array_element_slot(ws, v, 0);
  float s = 1.0f;
  const bool scaled = scalar_factor(ws, s);
  const SymbolEntry& w = real_array_operand(ws, &v);
  const int w_base = array_element_slot(ws, w, 0);
  if (scaled || array_dimensions(ws, w) == 1) {
    if (!is_vector_of(ws, w, n)) raise(kNonConformable);
    combine(ws, v_base, n, first, negative, s, [&](int i) { return real_slot(ws, w_base + i); });
    return;
  }
  // M*x: M has n rows and c columns, x has c elements.
  if (array_dimensions(ws, w) != 2 || array_dimension(ws, w, 1) != n) raise(kNonConformable);
  const int columns = array_dimension(ws, w, 2);
  if (ws.ch() != '*') raise(kMatrixOrComplexSyntax);
  ++ws.pos;
  const SymbolEntry& x = real_array_operand(ws, &v);
  if (!is_vector_of(ws, x, columns)) raise(kNonConformable);
  const int x_base = array_element_slot(ws, x, 0);
  combine(ws, v_base, n, first, negative, 1.0f, [&](int i) {
    float sum = 0.0f;
    for (int k = 0; k < columns; ++k)
      sum = sum_rounded(sum, real_slot(ws, w_base + i + n * k), real_slot(ws, x_base + k));
    return sum;
  });
}

}  // namespace

// Products of two REALs are exact in double, so the sum is rounded to
// single precision once, as the coprocessor rounds when it stores.
float sum_rounded(float sum, float a, float b) {
  return static_cast<float>(static_cast<double>(sum) +
                            static_cast<double>(a) * static_cast<double>(b));
}

SymbolEntry* lookup_whole_array(Workspace& ws) {
  const ScopedValue whole_array(ws.whole_array_context, ws.whole_array_context + 1);
  return lookup_symbol(ws);
}

bool scalar_factor(Workspace& ws, float& factor) {
  const int start = ws.pos;
  try {
    StackMark mark(ws);
    factor = eval_operand(ws);
    mark.complete();
  } catch (const VeskalError& e) {
    // A bare array name: the term is read again as arrays.
    if (e.code != kSymbolUsedAsArray) throw;
    ws.pos = start;
    return false;
  }
  if (ws.ch() != '*') raise(kMatrixOrComplexSyntax);
  ++ws.pos;
  return true;
}

SymbolEntry& real_array_operand(Workspace& ws, const SymbolEntry* target) {
  SymbolEntry* e = nullptr;
  try {
    e = lookup_whole_array(ws);
  } catch (const VeskalError& err) {
    // A scalar or function name where an array is wanted is no REAL array.
    if (err.code != kSymbolUsedAsArray) throw;
    raise(kUndefinedMatrixSymbol);
  }
  if (!e || e->kind != kind::kRealArray) raise(kUndefinedMatrixSymbol);
  if (e == target) raise(kRecursiveMatrixOperation);
  return *e;
}

void vector_statement(Workspace& ws, ArrayBlockWriter show) {
  SymbolEntry& v = real_array_operand(ws, nullptr);
  if (array_dimensions(ws, v) != 1) raise(kNonConformable);
  if (ws.ch() != '=') raise(kMissingEquals);
  ++ws.pos;
  if (ws.ch() == '0' && is_terminator(ws.at(ws.pos + 1))) {
    const int base = array_element_slot(ws, v, 0);
    for (int i = 0; i < array_dimension(ws, v, 1); ++i) real_slot(ws, base + i) = 0.0f;
    ++ws.pos;
  } else {
    bool negative = ws.ch() == '-';
    if (negative) ++ws.pos;
    for (bool first = true;; first = false) {
      vector_term(ws, v, first, negative);
      const uint8_t c = ws.ch();
      if (c != '+' && c != '-') break;
      negative = c == '-';
      ++ws.pos;
    }
  }
  if (ws.trace_level >= 4) show(ws, v, 1);
}

void dot_statement(Workspace& ws, RealFormatter format) {
  SymbolEntry* target = lookup_symbol(ws);
  if (ws.wanted_kind == WantedKind::kFunction) raise(kIllegalVariableType);
  if (!target) target = create_real_scalar(ws);
  int slot = target->value_index;
  if (target->kind == kind::kRealArray)
    slot = array_element_slot(ws, *target, element_offset(ws, *target));
  else if (target->kind != kind::kReal)
    raise(kIllegalVariableType);
  if (ws.ch() != '=') raise(kMissingEquals);
  ++ws.pos;
  const SymbolEntry& a = real_array_operand(ws, nullptr);
  if (array_dimensions(ws, a) != 1) raise(kNonConformable);
  const int n = array_dimension(ws, a, 1);
  if (ws.ch() != '*') raise(kMatrixOrComplexSyntax);
  ++ws.pos;
  const SymbolEntry& b = real_array_operand(ws, nullptr);
  if (!is_vector_of(ws, b, n)) raise(kNonConformable);
  const int a_base = array_element_slot(ws, a, 0);
  const int b_base = array_element_slot(ws, b, 0);
  float sum = 0.0f;
  for (int i = 0; i < n; ++i)
    sum = sum_rounded(sum, real_slot(ws, b_base + i), real_slot(ws, a_base + i));
  real_slot(ws, slot) = sum;
  if (ws.trace_level >= 4) {
    ws.console.write("A:");
    ws.console.write(name_view(target->name));
    ws.console.write("=");
    ws.console.write(format(sum, 12));
    ws.console.end_line();
  }
}

}  // namespace veskal
