// The REAL expression evaluator: it works directly on the tokenised text at
// the text position and leaves the position on the first character that
// does not belong to the expression.
#pragma once

#include <cfenv>

#include "core/workspace.h"

namespace veskal {

// The value of the expression at the text position; the position is left on
// the first character that does not belong to it (a `)` this call did not
// open included). Ends with the floating-point flag test (error 3).
float eval_real(Workspace& ws);
// An unsigned decimal number at the text position, accumulated in single
// precision digit by digit (the DYNAMIC compiler builds its constants so too).
float number_literal(Workspace& ws);
// eval_real for a caller that has just had eval_real's flag test pass and
// has done no arithmetic since. An expression that is a lone REAL or
// INTEGER variable or a finite number does no arithmetic either, so the
// flags are still those the test found clear: such an expression returns
// without testing them again. Anything else is eval_real itself.
float eval_real_after_test(Workspace& ws);
// Whether the evaluator reads a call of FUNCTION `f` with
// first_function_call: the body, where the text now puts it, is no based
// literal, so it ends with the flag test.
inline bool body_ends_with_test(const Workspace& ws, const SymbolEntry& f) {
  return f.kind == kind::kFunction && f.value_index > 0 && ws.at(f.value_index) != '&';
}

// The expression's first operand is a call of FUNCTION `function` (its name
// read, the position on the `(`) whose body is no based literal, so the body
// ends with the flag test. The call runs above a level marker, as in the
// precedence driver, which takes over with its value when more follows.
float first_function_call(Workspace& ws, SymbolEntry& function);
// One operand: number, scalar, element or function call. Error 31 when the
// operand is not REAL or INTEGER (the complex evaluator relies on it).
float eval_operand(Workspace& ws);
// The same operand when the lookup of its name has found `entry` (the
// position is after the name).
float entry_operand(Workspace& ws, SymbolEntry& entry);
// The column-major offset of the element named by the subscripts at the text
// position (on `[`); leaves the position after `]`.
int element_offset(Workspace& ws, const SymbolEntry& array);
// `&` octal or `&&` hexadecimal (digits 0-9, A-F); error 57.
float based_literal(Workspace& ws);

// The flags that stop a program; underflow and inexact do not.
inline constexpr int kReportedFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// Error 3 when invalid operation, division by zero or overflow was flagged;
// the flags are cleared either way.
void check_fp_flags();
void clear_fp_exceptions();

// The record of flags known to be clear (Workspace::flags_clear). Code
// whose arithmetic or comparisons may raise a reported flag without testing
// for it forgets the record after; code that is not followed at all is
// marked unfollowed while it runs, and afterwards nothing is known.
inline constexpr uint8_t kFlagsKnownClear = 1;
inline constexpr uint8_t kFlagsUnfollowed = 2;
inline void forget_flags_clear(Workspace& ws) {
  ws.flags_clear &= kFlagsUnfollowed;
}
class Unfollowed {
 public:
  explicit Unfollowed(Workspace& ws) : ws_(ws), outer_(ws.flags_clear & kFlagsUnfollowed) {
    ws.flags_clear |= kFlagsUnfollowed;
  }
  Unfollowed(const Unfollowed&) = delete;
  Unfollowed& operator=(const Unfollowed&) = delete;
  ~Unfollowed() { ws_.flags_clear = outer_; }

 private:
  Workspace& ws_;
  uint8_t outer_;
};

// Operand stack in the REAL store below the REAL top (error 40 when full).
void push_operand(Workspace& ws, float value);
float pop_operand(Workspace& ws);
// Operator stack with its level markers (error 42 when full).
inline constexpr char kLevelMarker = ' ';
void push_operator(Workspace& ws, char op);
char pop_operator(Workspace& ws);
// The pending operator on top, or a level marker when the stack is empty.
inline char top_operator(const Workspace& ws) {
  return ws.operator_top > 0 ? ws.operator_stack[static_cast<std::size_t>(ws.operator_top - 1)]
                             : kLevelMarker;
}

// Remembers the REAL top, the operator stack and the built-in call depth;
// puts them back unless complete() was called, so that an expression that
// fails leaves the stacks as it found them for a statement that retries.
class StackMark {
 public:
  explicit StackMark(Workspace& ws)
      : ws_(ws),
        real_top_(ws.real_top),
        operator_top_(ws.operator_top),
        builtin_depth_(ws.builtin_depth) {}
  StackMark(const StackMark&) = delete;
  StackMark& operator=(const StackMark&) = delete;
  ~StackMark() {
    if (done_) return;
    ws_.real_top = real_top_;
    ws_.operator_top = operator_top_;
    ws_.builtin_depth = builtin_depth_;
  }
  void complete() { done_ = true; }

 private:
  Workspace& ws_;
  int real_top_;
  int operator_top_;
  int builtin_depth_;
  bool done_ = false;
};

}  // namespace veskal
