// The precedence driver shared by the REAL and the complex evaluator: the
// level markers, a sign at the start of a group, the count of open
// parentheses, and the reductions by precedence (`^` binds tightest and to
// the right, then `*` `/`, then `+` `-`, both to the left).
#pragma once

#include <cstdint>

#include "core/error.h"
#include "core/workspace.h"
#include "language/evaluator.h"

namespace veskal {

// `Kind` supplies the value type (`Value{}` is the 0 a leading sign
// subtracts from), `operand(ws)`, `push(ws, value)` of a pending left
// operand, `reduce(ws, right)` of the pending operator on top, and
// `kHasPower`: without it `^` is error 75.
template <typename Kind>
typename Kind::Value evaluate_expression(Workspace& ws) {
  using Value = typename Kind::Value;
  StackMark mark(ws);
  int open = 0;
  push_operator(ws, kLevelMarker);
  bool group_start = true;  // a sign may follow
  for (;;) {
    if (group_start) {
      if (ws.ch() == '-') {
        Kind::push(ws, Value{});
        push_operator(ws, '-');
        ++ws.pos;
      } else if (ws.ch() == '+') {
        ++ws.pos;
      }
    }
    if (ws.ch() == '(') {
      ++open;
      ++ws.pos;
      push_operator(ws, kLevelMarker);
      group_start = true;
      continue;
    }
    group_start = false;
    Value value = Kind::operand(ws);
    for (;;) {
      const uint8_t c = ws.ch();
      if (c == '^' && !Kind::kHasPower) raise(kMatrixOrComplexSyntax);
      if (c == '+' || c == '-') {
        while (top_operator(ws) != kLevelMarker) value = Kind::reduce(ws, value);
      } else if (c == '*' || c == '/') {
        for (char t = top_operator(ws); t == '*' || t == '/' || t == '^'; t = top_operator(ws))
          value = Kind::reduce(ws, value);
      } else if (c != '^') {
        // The end of a group or of the expression.
        while (top_operator(ws) != kLevelMarker) value = Kind::reduce(ws, value);
        pop_operator(ws);
        if (c == ')' && open > 0) {
          --open;
          ++ws.pos;
          continue;
        }
        if (open > 0) raise(kParenthesis);
        check_fp_flags();
        mark.complete();
        return value;
      }
      // `^` is pushed without reducing: that makes it right-associative.
      Kind::push(ws, value);
      push_operator(ws, static_cast<char>(c));
      ++ws.pos;
      break;
    }
  }
}

}  // namespace veskal
