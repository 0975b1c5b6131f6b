#include "data/matrix_statements.h"

#include "core/characters.h"
#include "core/error.h"
#include "core/symbol_table.h"
#include "data/print_statement.h"
#include "language/evaluator.h"
#include "language/vector_statements.h"

namespace veskal {

namespace {

// An n-by-n block of REAL slots in column-major order, indexed from 0.
struct Square {
  Workspace& ws;
  int base;
  int n;
  float& operator()(int r, int c) const { return real_slot(ws, base + c * n + r); }
};

Square square_of(Workspace& ws, const SymbolEntry& a) {
  return Square{ws, array_element_slot(ws, a, 0), array_dimension(ws, a, 1)};
}

// A matrix operand: a REAL array other than the target with two dimensions
// of the target's size. A `$` function here is not alone on the right.
const SymbolEntry& matrix_operand(Workspace& ws, const SymbolEntry& target, int n) {
  if (ws.ch() == '$') raise(kMatrixOrComplexSyntax);
  const SymbolEntry& b = real_array_operand(ws, &target);
  if (array_dimensions(ws, b) != 2 || array_dimension(ws, b, 1) != n ||
      array_dimension(ws, b, 2) != n)
    raise(kNonConformable);
  return b;
}

// The work area: `slots` free REAL slots from next_real, not reserved.
Square work_area(Workspace& ws, int n, int slots) {
  if (ws.next_real + slots > ws.real_top) raise(kOutOfRealStorage);
  return Square{ws, ws.next_real, n};
}

// A = A x C, the terms of each element added in order.
void multiply(Workspace& ws, const Square& a, const Square& c) {
  const int n = a.n;
  const Square t = work_area(ws, n, n * n);
  for (int col = 0; col < n; ++col)
    for (int r = 0; r < n; ++r) t(r, col) = a(r, col);
  for (int col = 0; col < n; ++col)
    for (int r = 0; r < n; ++r) {
      float sum = 0.0f;
      for (int l = 0; l < n; ++l) sum = sum_rounded(sum, t(r, l), c(l, col));
      a(r, col) = sum;
    }
}

void swap_rows(const Square& m, int i, int k) {
  for (int c = 0; c < m.n; ++c) {
    const float x = m(i, c);
    m(i, c) = m(k, c);
    m(k, c) = x;
  }
}

// Gauss-Jordan elimination on a copy of B, with A becoming the inverse.
// The pivot is not chosen by size: rows are exchanged only when the
// diagonal element is exactly 0, and error 123 (naming B) means an exact
// zero pivot had no replacement.
void invert(Workspace& ws, const Square& a, const SymbolEntry& b_entry) {
  const int n = a.n;
  const Square w = work_area(ws, n, n * n + 1);
  const Square b = square_of(ws, b_entry);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < n; ++r) {
      w(r, c) = b(r, c);
      a(r, c) = r == c ? 1.0f : 0.0f;
    }
  auto singular = [&] {
    ws.name_buffer = b_entry.name;
    raise(kSingularMatrix);
  };
  for (int k = 0; k < n; ++k) {
    if (w(k, k) == 0.0f) {
      int i = k + 1;
      while (i < n && w(i, k) == 0.0f) ++i;
      if (i == n) singular();
      swap_rows(w, i, k);
      swap_rows(a, i, k);
    }
    const float p = w(k, k);  // not 0: a zero pivot was swapped above
    const float s = 1.0f / p;
    for (int c = 0; c < n; ++c) a(k, c) = a(k, c) * s;
    for (int c = 0; c < n; ++c) w(k, c) = w(k, c) * s;
    for (int i = 0; i < n; ++i) {
      if (i == k) continue;
      const float f = w(i, k);
      if (f == 0.0f) continue;
      const float q = w(k, k);
      if (q == 0.0f) singular();
      const float g = -f / q;
      for (int c = 0; c < n; ++c) a(i, c) = sum_rounded(a(i, c), g, a(k, c));
      for (int c = 0; c < n; ++c) w(i, c) = sum_rounded(w(i, c), g, w(k, c));
    }
  }
}

// `$Tr(B)` or `$In(B)`, with the text position on the `$`.
void dollar_function(Workspace& ws, const SymbolEntry& target, const Square& a) {
  const uint8_t c1 = ws.at(ws.pos + 1), c2 = ws.at(ws.pos + 2);
  const bool transpose = c1 == 'T' && c2 == 'r';
  if (!(transpose || (c1 == 'I' && c2 == 'n')) || ws.at(ws.pos + 3) != '(')
    raise(kMatrixOrComplexSyntax);
  ws.pos += 4;
  const SymbolEntry& b_entry = matrix_operand(ws, target, a.n);
  if (transpose) {
    const Square b = square_of(ws, b_entry);
    for (int c = 0; c < a.n; ++c)
      for (int r = 0; r < a.n; ++r) a(c, r) = b(r, c);
  } else {
    invert(ws, a, b_entry);
  }
  if (ws.ch() != ')') raise(kIllegalTermination);
  ++ws.pos;
}

// A = k*B, A = B or A = -B, then the products from left to right.
void product(Workspace& ws, const SymbolEntry& target, const Square& a) {
  const bool negative = ws.ch() == '-';
  if (negative) ++ws.pos;
  if (ws.ch() == '$') raise(kMatrixOrComplexSyntax);
  float k = 1.0f;
  scalar_factor(ws, k);  // or the first factor is a matrix
  if (negative) k = -k;
  const Square b = square_of(ws, matrix_operand(ws, target, a.n));
  for (int c = 0; c < a.n; ++c)
    for (int r = 0; r < a.n; ++r) a(r, c) = k * b(r, c);
  while (ws.ch() == '*') {
    ++ws.pos;
    multiply(ws, a, square_of(ws, matrix_operand(ws, target, a.n)));
  }
}

}  // namespace

void matrix_statement(Workspace& ws) {
  const SymbolEntry& target = real_array_operand(ws, nullptr);
  if (array_dimensions(ws, target) != 2 ||
      array_dimension(ws, target, 1) != array_dimension(ws, target, 2))
    raise(kNonConformable);
  if (ws.ch() != '=') raise(kMissingEquals);
  ++ws.pos;
  const Square a = square_of(ws, target);
  const uint8_t c = ws.ch();
  if ((c == '0' || c == '1') && is_terminator(ws.at(ws.pos + 1))) {
    for (int col = 0; col < a.n; ++col)
      for (int r = 0; r < a.n; ++r) a(r, col) = (c == '1' && r == col) ? 1.0f : 0.0f;
    ++ws.pos;
  } else if (c == '$') {
    dollar_function(ws, target, a);
  } else {
    product(ws, target, a);
  }
  if (ws.trace_level >= 4) print_array_block(ws, target, 1);
}

}  // namespace veskal
