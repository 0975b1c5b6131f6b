// The operations of a kept expression or condition, shared by the loop
// that carries them out and the machine code made from them.
#pragma once

#include <cstdint>

#include "core/workspace.h"
#include "language/condition_parts.h"

namespace veskal {

// The right operand of an operator or a comparison is the value on top of
// the stack, or when it was loaded just before, a number (N), a REAL
// scalar (R) or an INTEGER scalar (I) read by the operation itself.
namespace tape {

// clang-format off
#define VESKAL_TAPE_OPERATORS(X) X(Add, +) X(Subtract, -) X(Multiply, *) X(Divide, /)
#define VESKAL_TAPE_COMPARISONS(X) \
  X(NotEqual, kNotEqual) X(LessEqual, kLessEqual) X(GreaterEqual, kGreaterEqual) \
  X(Equal, kEqual) X(Less, kLess) X(Greater, kGreater)
#define VESKAL_TAPE_CODES(name, oper) k##name, k##name##N, k##name##R, k##name##I,
enum TapeOpCode : uint8_t {
  kEnd,
  kNumber,
  kReal,     // a REAL scalar's value
  kInteger,  // an INTEGER scalar's value
  VESKAL_TAPE_OPERATORS(VESKAL_TAPE_CODES)
  kPower,
  kTest,     // the flag test at the end of an expression or an argument
  kSettle,   // the flag tests put off to the end
  kBuiltin,  // a pure built-in function of the value on top
  // The comparisons, in the order of Comparison: the two values on top
  // compared, the relation's result.
  VESKAL_TAPE_COMPARISONS(VESKAL_TAPE_CODES)
  kAndThen,  // the second relation only when the first holds
  kOrElse,   // the second relation only when the first does not hold
};
#undef VESKAL_TAPE_CODES
// clang-format on

constexpr uint8_t comparison_code(Comparison c) {
  return static_cast<uint8_t>(kNotEqual + 4 * static_cast<int>(c));
}
static_assert(comparison_code(Comparison::kGreater) == kGreater);

// What a tape's machine code returns.
enum Exit : int {
  kNoLongerFits = -1,     // the text, the symbols or the room are not what it was made for
  kDone = 0,              // the value or the result in ExpressionTapes, the text position and
                          // the lookup state as the evaluator leaves them
  kDecided = 1,           // the same, a condition's first relation having decided it
  kStopped = 2,           // before its first flag test
  kStoppedAfterTest = 3,  // after it
  kCallNow = 4,           // an expression that is a FUNCTION call: the call is to be made
                          // (the position after the name)
};

}  // namespace tape

// The built-in function `code` of x, in x; false where it raises an error
// (the evaluator then raises it itself).
bool builtin_value(Workspace& ws, int code, float& x);
// l ^ r, in l; false where the evaluator raises an error.
bool power_value(float& l, float r);

}  // namespace veskal
