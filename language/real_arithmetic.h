// The REAL operators, shared by the evaluator and the expressions it keeps.
#pragma once

#include <cmath>

#include "core/error.h"

namespace veskal {

// l op r, in single precision; `^` through double precision, rounded once.
[[gnu::always_inline]] inline float combine(char op, float l, float r) {
  switch (op) {
    case '+':
      return l + r;
    case '-':
      return l - r;
    case '*':
      return l * r;
    case '/':
      if (r == 0.0f) raise(kDivideByZero);
      return l / r;
    default:  // '^'
      if (r == 2.0f) return l * l;
      if (!(l > 0.0f)) raise(kMathDomain);
      return static_cast<float>(
          std::exp(static_cast<double>(r) * std::log(static_cast<double>(l))));
  }
}

}  // namespace veskal
