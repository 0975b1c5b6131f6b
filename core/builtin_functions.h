// The built-in functions: one list gives each its code (the value of its
// symbol entry, -1 down to -32, in list order) and its name. The symbol
// reset creates the entries from the list; the evaluators dispatch on the
// `fn::` names.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace veskal {

// clang-format off
#define VESKAL_BUILTINS(X) \
  X(kLn,     "ln",     -1) \
  X(kTim,    "tim",    -2) \
  X(kSin,    "sin",    -3) \
  X(kCos,    "cos",    -4) \
  X(kExp,    "exp",    -5) \
  X(kAbs,    "abs",    -6) \
  X(kSqrt,   "sqrt",   -7) \
  X(kTrnc,   "trnc",   -8) \
  X(kLim,    "lim",    -9) \
  X(kSgn,    "sgn",    -10) \
  X(kRan,    "ran",    -11) \
  X(kSat,    "sat",    -12) \
  X(kDeadz,  "deadz",  -13) \
  X(kDeadc,  "deadc",  -14) \
  X(kAtan,   "atan",   -15) \
  X(kSwtch,  "swtch",  -16) \
  X(kPeek,   "peek",   -17) \
  X(kRe,     "Re",     -18) \
  X(kIm,     "Im",     -19) \
  X(kCabs,   "Cabs",   -20) \
  X(kArg,    "Arg",    -21) \
  X(kExpj,   "expj",   -22) \
  X(kConjug, "Conjug", -23) \
  X(kLog,    "log",    -24) \
  X(kTan,    "tan",    -25) \
  X(kSinh,   "sinh",   -26) \
  X(kCosh,   "cosh",   -27) \
  X(kAcos,   "acos",   -28) \
  X(kAsin,   "asin",   -29) \
  X(kTanh,   "tanh",   -30) \
  X(kRound,  "round",  -31) \
  X(kAtan2,  "atan2",  -32)
// clang-format on

namespace fn {
#define VESKAL_BUILTIN_CODE(name, text, code) inline constexpr int name = code;
VESKAL_BUILTINS(VESKAL_BUILTIN_CODE)
#undef VESKAL_BUILTIN_CODE
}  // namespace fn

struct BuiltinFunction {
  int code;
  std::string_view name;
};

inline constexpr std::array kBuiltinFunctions = {
#define VESKAL_BUILTIN_ENTRY(name, text, code) BuiltinFunction{code, text},
    VESKAL_BUILTINS(VESKAL_BUILTIN_ENTRY)
#undef VESKAL_BUILTIN_ENTRY
};

inline constexpr int kBuiltinCount = static_cast<int>(kBuiltinFunctions.size());

// The symbol reset hands out the codes -1, -2, ... in list order, so the
// code of entry i must be -(i + 1).
constexpr bool builtin_codes_count_down() {
  for (std::size_t i = 0; i < kBuiltinFunctions.size(); ++i)
    if (kBuiltinFunctions[i].code != -static_cast<int>(i + 1)) return false;
  return true;
}
static_assert(builtin_codes_count_down(), "built-in codes run -1, -2, ... in list order");
static_assert(kBuiltinCount == 32);

}  // namespace veskal
