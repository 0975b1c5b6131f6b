// The 32 built-in functions and the shared random generator.
#pragma once

#include "core/workspace.h"

namespace veskal {

inline constexpr int kBuiltinCount = 32;
namespace fn {
inline constexpr int kLn = -1, kTim = -2, kSin = -3, kCos = -4, kExp = -5, kAbs = -6, kSqrt = -7,
                     kTrnc = -8, kLim = -9, kSgn = -10, kRan = -11, kSat = -12, kDeadz = -13,
                     kDeadc = -14, kAtan = -15, kSwtch = -16, kPeek = -17, kRe = -18, kIm = -19,
                     kCabs = -20, kArg = -21, kExpj = -22, kConjug = -23, kLog = -24, kTan = -25,
                     kSinh = -26, kCosh = -27, kAcos = -28, kAsin = -29, kTanh = -30, kRound = -31,
                     kAtan2 = -32;
}

// Applies built-in `code` to x (and y for atan2). Codes -18..-21 take the
// parts of a complex argument in x (real) and y (imaginary); atan2 takes its
// two arguments in written order, atan2(x, y). The result is rounded to
// single precision. Errors 9, 20, 31 (expj, Conjug), 47, 200 (unknown code).
float apply_builtin(Workspace& ws, int code, float x, float y = 0.0f);

// Advances the generator: state * 69069 in 32 bits, then 1 added to the low
// 16 bits without carry; the state times 2^-31, rounded to single precision.
float random_next(Workspace& ws);

}  // namespace veskal
