// The built-in functions and the random generator shared with compiled code.
// Each result is computed in double precision and rounded once to REAL.
#include "language/builtins.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "core/error.h"

namespace veskal {

namespace {

float peek_memory(int16_t) {
  return 0.0f;
}

float to_real(double v) {
  return static_cast<float>(v);
}

}  // namespace

// The arithmetic is unsigned because it must wrap at 32 bits; read back as signed, the state gives
// values from -1 to 1, with 1 itself reached only by rounding. From state 0 the product is 0, the
// low half becomes 1 and the result is 2^-31.
float random_next(Workspace& ws) {
  uint32_t state = static_cast<uint32_t>(ws.random_state) * 69069u;
  state = (state & 0xFFFF0000u) | ((state + 1u) & 0x0000FFFFu);
  ws.random_state = static_cast<int32_t>(state);
  return to_real(std::ldexp(static_cast<double>(ws.random_state), -31));
}

float apply_builtin(Workspace& ws, int code, float x, float y) {
  const double a = static_cast<double>(x);
  const double b = static_cast<double>(y);
  switch (code) {
    case fn::kLn:
      if (x <= 0.0f) raise(kMathDomain);
      return to_real(std::log(a));
    case fn::kTim: {
      const DateTime now = ws.system.now();
      return to_real(now.second + now.hundredths / 100.0);
    }
    case fn::kSin:
      return to_real(std::sin(a));
    case fn::kCos:
      return to_real(std::cos(a));
    case fn::kExp:
      return to_real(std::exp(a));
    case fn::kAbs:
      return std::fabs(x);
    case fn::kSqrt:
      if (x < 0.0f) raise(kSqrtOfNegative);
      return to_real(std::sqrt(a));
    case fn::kTrnc:
      if (x > 32767.0f || x < -32767.0f) raise(kIntegerOverflow);
      return std::trunc(x);
    case fn::kLim:
      return x <= 0.0f ? 0.0f : x;
    case fn::kSgn:
      return x < 0.0f ? -1.0f : (x > 0.0f ? 1.0f : 0.0f);
    case fn::kRan:
      // A nonzero argument restarts the sequence from its bit pattern.
      if (x != 0.0f) ws.random_state = std::bit_cast<int32_t>(x);
      // A new seed is advanced once before use: for x = 1 the bits 0x3F800000 become state
      // 0x59800001, which returns 0.69921875. Zero goes on with the current sequence.
      return random_next(ws);
    case fn::kSat:
      return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
    case fn::kDeadz:
      // The band from -1 to 1 gives 0 and the rest moves toward it by 1: 1.5 becomes 0.5, -3
      // becomes -2.
      return x < -1.0f ? x + 1.0f : (x > 1.0f ? x - 1.0f : 0.0f);
    case fn::kDeadc:
      return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : 0.0f);
    case fn::kAtan:
      return to_real(std::atan(a));
    case fn::kSwtch:
      return x > 0.0f ? 1.0f : 0.0f;
    case fn::kPeek: {
      // Converting a float that int cannot hold is undefined, so such values and NaN become 0
      // first.
      const int whole = x > -2147483648.0f && x < 2147483648.0f ? static_cast<int>(x) : 0;
      return peek_memory(static_cast<int16_t>(whole));
    }
    case fn::kRe:
      return x;
    case fn::kIm:
      return y;
    case fn::kCabs:
      return to_real(std::sqrt(a * a + b * b));
    case fn::kArg:
      return x == 0.0f && y == 0.0f ? 0.0f : to_real(std::atan2(b, a));
    case fn::kExpj:
    case fn::kConjug:
      // In a complex expression real_operand catches this error and lets the operand be evaluated
      // again as complex, where complex_builtin computes both functions; a different error code
      // would prevent that retry.
      raise(kRealOrIntegerOnly);
    case fn::kLog:
      if (x <= 0.0f) raise(kMathDomain);
      return to_real(std::log10(a));
    case fn::kTan:
      return to_real(std::tan(a));
    case fn::kSinh:
      return to_real(std::sinh(a));
    case fn::kCosh:
      return to_real(std::cosh(a));
    case fn::kAcos:
      return to_real(std::acos(a));
    case fn::kAsin:
      return to_real(std::asin(a));
    case fn::kTanh:
      return to_real(std::tanh(a));
    case fn::kRound:
      // 32767 itself raises here, whereas the truncation above lets it pass. In the default
      // rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
      if (x >= 32767.0f || x <= -32767.0f) raise(kIntegerOverflow);
      return std::nearbyint(x);
    case fn::kAtan2:  // atan2(x, y): the angle of the point (y, x)
      return x == 0.0f && y == 0.0f ? 0.0f : to_real(std::atan2(a, b));
    default:
      raise(kNotDefined);
  }
}

}  // namespace veskal
