// The portable engine: one pass straight through the operation records of
// the compiled segment, values in double precision on a fixed operand stack,
// rounded to single precision when stored into a slot. Nothing is allocated;
// the slots were checked when the segment was compiled, so they are read and
// written without further checks.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "language/builtins.h"
#include "simulation/emitter.h"
#include "simulation/operations.h"
#include "simulation/segment.h"
#include "simulation/slots.h"

namespace veskal {

namespace {

// From this magnitude on the argument of sin and cos cannot be reduced.
constexpr double kTrigLimit = 18446744073709551616.0 * 0.78539816339744830962;
constexpr double kPi = 3.14159265358979323846;
constexpr int kRing = 256;

inline bool negative(float flag) {
  return std::signbit(flag);
}

inline double sgn(double x) {
  return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0);
}

inline double sat(double x) {
  return std::fabs(x) < 1.0 ? x : sgn(x);
}

inline float to_float(double x) {
  return static_cast<float>(x);
}

double atan2_routine(double y, double x) {
  if (y == 0.0) {
    const double r = (x >= 0.0 || std::isnan(x)) ? 0.0 : kPi;
    return std::signbit(y) ? -r : r;
  }
  const double ay = std::fabs(y);
  const double ax = std::fabs(x);
  double theta = ax == 0.0 ? kPi / 2.0 : std::atan(ay / ax);
  if (x < 0.0) theta = kPi - theta;
  return y < 0.0 ? -theta : theta;
}

double ran_routine(Workspace& ws, double x, bool fresh) {
  if (negative(ws.real_store[sim::kStepStart]))
    return std::ldexp(static_cast<double>(ws.random_state), -31);
  const double seed = std::nearbyint(x);
  if (fresh && seed >= 0.0) {
    double v = std::fmod(std::nearbyint(69069.0 * x), 4294967296.0);
    if (v < 0.0) v += 4294967296.0;
    const uint32_t state = static_cast<uint32_t>(v);
    ws.random_state = static_cast<int32_t>((state & 0xFFFF0000u) | ((state + 1u) & 0x0000FFFFu));
  } else {
    random_next(ws);
  }
  return std::ldexp(static_cast<double>(ws.random_state), -31);
}

// The ring of a delay: element (index mod 256) of the array record's
// elements; word0 holds the ring index (kept modulo 256).
void common_delay(float* r, CodeRecord& array, int y, double x, double t, double quantum,
                  bool fresh) {
  if (fresh) {
    if (array.count < kRing) raise(kSubscriptOutOfBounds);
    array.word0 = -1;
  }
  array.word0 = (array.word0 + 1) % kRing;
  r[array.slot + array.word0] = to_float(x);
  const double n = std::nearbyint(t / quantum);
  if (!(n >= 0.0 && n <= kRing - 1)) raise(kBadDelay);
  const int back = (array.word0 - static_cast<int>(n) + kRing) % kRing;
  r[y] = r[array.slot + back];
}

// A table of m breakpoints followed by m values.
double func_routine(const float* r, const CodeRecord& array, double x) {
  const int m = array.count / 2;
  const float* xs = r + array.slot;
  const float* ys = xs + m;
  if (!(x > static_cast<double>(xs[0]))) return static_cast<double>(ys[0]);
  for (int i = 1; i < m; ++i) {
    const double xi = static_cast<double>(xs[i]);
    if (x <= xi) {
      const double yi = static_cast<double>(ys[i]);
      const double yp = static_cast<double>(ys[i - 1]);
      return yi + (yi - yp) / (xi - static_cast<double>(xs[i - 1])) * (x - xi);
    }
  }
  return static_cast<double>(ys[m - 1]);
}

}  // namespace

void run_segment(Workspace& ws) {
  std::array<double, kOperandStackDepth + 1> stack;
  double* sp = stack.data();  // the next free place; the top is sp[-1]
  float* const r = ws.real_store.data();
  const bool output_pass = !negative(r[sim::kOutputPass]);
  // `term` makes the run fresh again, so the routines read this flag as they run.
  const auto fresh = [r] { return !negative(r[sim::kFreshStart]); };
  const bool step_start = !negative(r[sim::kStepStart]);
  bool term = false;

  for (CodeRecord* c = ws.code.data();; ++c) {
    switch (static_cast<Op>(c->op)) {
      case Op::kEnd:
        if (term) raise(kStopTerm);
        return;
      case Op::kPushZero:
        *sp++ = 0.0;
        break;
      case Op::kLoad:
        *sp++ = static_cast<double>(r[c->slot]);
        break;
      case Op::kStorePop:
        r[c->slot] = to_float(*--sp);
        break;
      case Op::kAdd:
        --sp;
        sp[-1] += sp[0];
        break;
      case Op::kSubtract:
        --sp;
        sp[-1] -= sp[0];
        break;
      case Op::kMultiply:
        --sp;
        sp[-1] *= sp[0];
        break;
      case Op::kDivide:
        --sp;
        sp[-1] /= sp[0];
        break;
      case Op::kPower: {
        --sp;
        const double a = sp[-1];
        if (!(a > 0.0)) raise(kMathDomain);
        sp[-1] = std::exp(sp[0] * std::log(a));
        break;
      }
      case Op::kAbs:
        sp[-1] = std::fabs(sp[-1]);
        break;
      case Op::kSqrt:
        sp[-1] = std::sqrt(sp[-1]);
        break;
      case Op::kRound:
        sp[-1] = std::nearbyint(sp[-1]);
        break;
      case Op::kSin:
        if (std::fabs(sp[-1]) >= kTrigLimit) raise(kArithmeticOverflow);
        sp[-1] = std::sin(sp[-1]);
        break;
      case Op::kCos:
        if (std::fabs(sp[-1]) >= kTrigLimit) raise(kArithmeticOverflow);
        sp[-1] = std::cos(sp[-1]);
        break;
      case Op::kLn:
        if (!(sp[-1] > 0.0)) raise(kMathDomain);
        sp[-1] = std::log(sp[-1]);
        break;
      case Op::kExp:
        sp[-1] = sp[-1] < 0.0 ? 1.0 / std::exp(-sp[-1]) : std::exp(sp[-1]);
        break;
      case Op::kAtan:
        sp[-1] = std::atan(sp[-1]);
        break;
      case Op::kSwtch:
        sp[-1] = sp[-1] > 0.0 ? 1.0 : 0.0;
        break;
      case Op::kSgn:
        sp[-1] = sgn(sp[-1]);
        break;
      case Op::kLim:
        sp[-1] = sp[-1] > 0.0 ? sp[-1] : 0.0;
        break;
      case Op::kSat:
        sp[-1] = sat(sp[-1]);
        break;
      case Op::kDeadc:
        sp[-1] = std::fabs(sp[-1]) < 1.0 ? 0.0 : sgn(sp[-1]);
        break;
      case Op::kDeadz:
        sp[-1] -= sat(sp[-1]);
        break;
      case Op::kRan:
        sp[-1] = ran_routine(ws, sp[-1], fresh());
        break;
      case Op::kAtan2:
        --sp;
        sp[-1] = atan2_routine(sp[-1], sp[0]);
        break;
      case Op::kTermTest: {
        const double v = *--sp;
        if (step_start && !(v < 0.0)) {
          r[sim::kFreshStart] = 1.0f;
          term = true;
        }
        break;
      }
      case Op::kComp:  // y, c, a, b
        r[c[1].slot] = r[c[2].slot] > 0.0f ? r[c[3].slot] : r[c[4].slot];
        c += 4;
        break;
      case Op::kTrkhld:  // y, h, c, x
        if (r[c[3].slot] > 0.0f) {
          r[c[1].slot] = r[c[2].slot];
          r[c[2].slot] = r[c[4].slot];
        }
        c += 4;
        break;
      case Op::kStore:  // A, x: word0 counts the free elements, word1 points at the next
      case Op::kGet: {  // x, A
        const bool store = static_cast<Op>(c->op) == Op::kStore;
        CodeRecord& a = store ? c[1] : c[2];
        const int x = store ? c[2].slot : c[1].slot;
        c += 2;
        if (!output_pass) break;
        if (fresh()) {
          a.word0 = a.count;
          a.word1 = a.slot;
        }
        if (a.word0 <= 0) break;
        --a.word0;
        if (store)
          r[a.word1] = r[x];
        else
          r[x] = r[a.word1];
        ++a.word1;
        break;
      }
      case Op::kTdelay: {  // y, A, x, T
        CodeRecord* items = c;
        c += 4;
        if (!step_start) break;
        if (std::memcmp(&r[slot::kDT], &r[sim::kSavedDt], sizeof(float)) != 0)
          raise(kDtNotConstant);
        common_delay(r, items[2], items[1].slot, static_cast<double>(r[items[3].slot]),
                     static_cast<double>(r[items[4].slot]), static_cast<double>(r[slot::kDT]),
                     fresh());
        break;
      }
      case Op::kDelay: {
        CodeRecord* items = c;
        c += 4;
        if (!output_pass) break;
        common_delay(r, items[2], items[1].slot, static_cast<double>(r[items[3].slot]),
                     static_cast<double>(r[items[4].slot]),
                     static_cast<double>(r[sim::kCommunicationInterval]), fresh());
        break;
      }
      case Op::kFunc:  // y, A, x
        r[c[1].slot] = to_float(func_routine(r, c[2], static_cast<double>(r[c[3].slot])));
        c += 3;
        break;
      case Op::kSample: {  // word0 the count, word1 the counter
        if (!output_pass) {
          if (term) raise(kStopTerm);
          return;
        }
        if (fresh()) {
          const double m = std::nearbyint(static_cast<double>(r[c[1].slot]));
          const int32_t count = m >= 2147483647.0 ? INT32_MAX : (m > 0.0 ? int32_t(m) : 0);
          c->word0 = count;
          c->word1 = count;
        }
        --c->word1;
        if (c->word1 < 0) raise(kIntegerOverflow);
        if (c->word1 != 0) {
          if (term) raise(kStopTerm);
          return;
        }
        c->word1 = c->word0;
        c += 1;
        break;
      }
      case Op::kOut:
        if (!output_pass) {
          if (term) raise(kStopTerm);
          return;
        }
        break;
      case Op::kSlotItem:
      case Op::kArrayItem:
        break;  // read by the routine in front of them
    }
  }
}

}  // namespace veskal
