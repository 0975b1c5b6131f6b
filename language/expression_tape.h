// Expressions and conditions kept as the operations the evaluator carries
// out for them.
//
// Once the evaluator has read a REAL expression of numbers, scalars, the
// operators and the pure built-in functions, or a condition of one or two
// relations of such expressions, the operations it carried out (the loads,
// the reductions in the order the precedence driver makes them, the calls,
// the comparisons and the flag tests at the ends of the expression and of
// every argument) are kept at the text position. The next time the same
// text is evaluated with the same symbol generation they are carried out
// straight away. Anything out of the ordinary on the way (a failed flag
// test, a zero divisor, a built-in function's error, an inactive name, too
// little room on the evaluator's stacks) leaves it to the evaluator, which
// reads the text again from the start and meets the same thing in the same
// place: everything kept is done without side effects, and when a flag test
// has passed on the way the flags are cleared again, so that the evaluator's
// tests find the flags as they were at each of them.
//
// A flag test after the first that passed is left out when every value
// computed or loaded since it was finite and came from an operation that
// raises a reported flag only with a result or an operand that is not (the
// operators, the comparisons, the built-in functions without a library
// call): the flags are then still clear, and the test would pass.
#pragma once

#include <cstdint>

#include "core/workspace.h"

namespace veskal {

enum class Kept {
  kDone,      // carried out: the result is given, the position after the text read
  kEvaluate,  // the evaluator reads it; nothing is to be kept of it
  kKeep,      // the evaluator reads it, and keep_* may keep it
};

// Carries out the expression kept at the text position when it is still
// what the text says. With `after_test` a lone number or scalar skips the
// flag test (the caller's test has just passed, with no arithmetic since).
Kept run_kept_expression(Workspace& ws, float& value, bool after_test);

// After the evaluator has read the expression from `from` up to the text
// position (on its ending character), the symbol generation at its start
// being `generation`: keeps its operations, or that it is read otherwise.
void keep_expression(Workspace& ws, int from, uint64_t generation);

// The same for a condition: the result goes to condition_result and the
// position to the end of the condition's text.
Kept run_kept_condition(Workspace& ws);
void keep_condition(Workspace& ws, int from, uint64_t generation);

}  // namespace veskal
