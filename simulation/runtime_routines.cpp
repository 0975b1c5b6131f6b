/*
 * Carries out the operations of the compiled segment that the engines leave to a function, which
 * routine_for looks up. One group works in place on the operand stack; the other reads and writes
 * REAL slots named by the records after its own. Delays, store, get and sample keep counters in
 * record words and set them up again while the run is fresh, so their results depend on how often
 * they are called. Errors travel as statuses until finish_segment raises them.
 */
#include "simulation/runtime_routines.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "language/builtins.h"
#include "simulation/slots.h"

namespace veskal {

namespace {

// From this magnitude on the argument of sin and cos cannot be reduced.
constexpr double kTrigLimit = 18446744073709551616.0 * 0.78539816339744830962;
constexpr double kPi = 3.14159265358979323846;
constexpr int kRing = 256;

// Tests the sign bit, not the value, so -0.0f counts as negative and 0.0f does not.
inline bool negative(float flag) {
  return std::signbit(flag);
}

// `term` makes the run fresh again, so the routines read this flag as they run.
inline bool fresh(const SegmentRun* run) {
  return !negative(run->r[sim::kFreshStart]);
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

double atan2_value(double y, double x) {
  if (y == 0.0) {
    const double r = (x >= 0.0 || std::isnan(x)) ? 0.0 : kPi;
    return std::signbit(y) ? -r : r;
  }
  const double ay = std::fabs(y);
  const double ax = std::fabs(x);
  // With y = 1 and x = -1, atan(1) is pi/4 and the reflection below makes it 3 pi/4. An x of zero
  // is handled apart to avoid dividing by it.
  double theta = ax == 0.0 ? kPi / 2.0 : std::atan(ay / ax);
  if (x < 0.0) theta = kPi - theta;
  return y < 0.0 ? -theta : theta;
}

double ran_value(Workspace& ws, double x, bool is_fresh) {
  // Away from the start of a step the last value is returned again, so the evaluations within one
  // step see the same number.
  if (negative(ws.real_store[sim::kStepStart]))
    return std::ldexp(static_cast<double>(ws.random_state), -31);
  const double seed = std::nearbyint(x);
  if (is_fresh && seed >= 0.0) {
    double v = std::fmod(std::nearbyint(69069.0 * x), 4294967296.0);
    if (v < 0.0) v += 4294967296.0;
    const uint32_t state = static_cast<uint32_t>(v);
    // Adds 1 to the low 16 bits and drops any carry into the high half: x = 1 gives 69069 and then
    // 69070, and a low half of FFFF becomes 0000.
    ws.random_state = static_cast<int32_t>((state & 0xFFFF0000u) | ((state + 1u) & 0x0000FFFFu));
  } else {
    random_next(ws);
  }
  return std::ldexp(static_cast<double>(ws.random_state), -31);
}

// The ring of a delay: element (index mod 256) of the array record's
// elements; word0 holds the ring index (kept modulo 256).
int common_delay(float* r, CodeRecord& array, int y, double x, double t, double quantum,
                 bool is_fresh) {
  if (is_fresh) {
    if (array.count < kRing) return kSubscriptOutOfBounds;
    // The increment below turns -1 into 0, the first element. The array's old contents are not
    // cleared, so they come out until the ring has overwritten them.
    array.word0 = -1;
  }
  array.word0 = (array.word0 + 1) % kRing;
  r[array.slot + array.word0] = to_float(x);
  const double n = std::nearbyint(t / quantum);
  // Written as a negation so that a NaN, as from 0 / 0, is refused too. It must precede the cast
  // to int, which is defined only for values in range.
  if (!(n >= 0.0 && n <= kRing - 1)) return kBadDelay;
  // With word0 = 2 and a delay of 5 quanta, (2 - 5 + 256) % 256 gives element 253. A delay of 0
  // gives the x just stored.
  const int back = (array.word0 - static_cast<int>(n) + kRing) % kRing;
  r[y] = r[array.slot + back];
  return kGoOn;
}

// A table of m breakpoints followed by m values.
double func_value(const float* r, const CodeRecord& array, double x) {
  const int m = array.count / 2;
  const float* xs = r + array.slot;
  const float* ys = xs + m;
  if (!(x > static_cast<double>(xs[0]))) return static_cast<double>(ys[0]);
  for (int i = 1; i < m; ++i) {
    const double xi = static_cast<double>(xs[i]);
    // Breakpoints must ascend. Here x lies above entry i - 1, so the divisor is positive even
    // where breakpoints repeat. Breakpoints 1, 3 with values 10, 20 give 20 + 10 / 2 * (2 - 3) =
    // 15 at x = 2.
    if (x <= xi) {
      const double yi = static_cast<double>(ys[i]);
      const double yp = static_cast<double>(ys[i - 1]);
      return yi + (yi - yp) / (xi - static_cast<double>(xs[i - 1])) * (x - xi);
    }
  }
  return static_cast<double>(ys[m - 1]);
}

// ------------------------------------------------------------- the routines

int power(SegmentRun*, double* v, CodeRecord*) {
  const double a = v[0];
  if (!(a > 0.0)) return kMathDomain;
  v[0] = std::exp(v[1] * std::log(a));
  return kGoOn;
}

int round_routine(SegmentRun*, double* v, CodeRecord*) {
  v[0] = std::nearbyint(v[0]);
  return kGoOn;
}

int sin_routine(SegmentRun*, double* v, CodeRecord*) {
  if (std::fabs(v[0]) >= kTrigLimit) return kArithmeticOverflow;
  v[0] = std::sin(v[0]);
  return kGoOn;
}

int cos_routine(SegmentRun*, double* v, CodeRecord*) {
  if (std::fabs(v[0]) >= kTrigLimit) return kArithmeticOverflow;
  v[0] = std::cos(v[0]);
  return kGoOn;
}

int ln_routine(SegmentRun*, double* v, CodeRecord*) {
  if (!(v[0] > 0.0)) return kMathDomain;
  v[0] = std::log(v[0]);
  return kGoOn;
}

// e^x for negative x is 1 / e^-x. Beyond the largest argument whose
// exponential a double holds, e^-x would overflow (a flag the run reports)
// where the quotient is 0: an underflow, which is not reported.
int exp_routine(SegmentRun*, double* v, CodeRecord*) {
  const double x = v[0];
  if (!(x < 0.0))
    v[0] = std::exp(x);
  else if (-x <= kLargestExpArgument)
    v[0] = 1.0 / std::exp(-x);
  else
    v[0] = 0.0;
  return kGoOn;
}

int atan_routine(SegmentRun*, double* v, CodeRecord*) {
  v[0] = std::atan(v[0]);
  return kGoOn;
}

int swtch_routine(SegmentRun*, double* v, CodeRecord*) {
  v[0] = v[0] > 0.0 ? 1.0 : 0.0;
  return kGoOn;
}

int sgn_routine(SegmentRun*, double* v, CodeRecord*) {
  v[0] = sgn(v[0]);
  return kGoOn;
}

int lim_routine(SegmentRun*, double* v, CodeRecord*) {
  v[0] = v[0] > 0.0 ? v[0] : 0.0;
  return kGoOn;
}

int sat_routine(SegmentRun*, double* v, CodeRecord*) {
  v[0] = sat(v[0]);
  return kGoOn;
}

int deadc_routine(SegmentRun*, double* v, CodeRecord*) {
  v[0] = std::fabs(v[0]) < 1.0 ? 0.0 : sgn(v[0]);
  return kGoOn;
}

int deadz_routine(SegmentRun*, double* v, CodeRecord*) {
  // Takes out the band from -1 to 1: 0.4 gives 0, 1.5 gives 0.5 and -3 gives -2.
  v[0] -= sat(v[0]);
  return kGoOn;
}

int ran_routine(SegmentRun* run, double* v, CodeRecord*) {
  v[0] = ran_value(*run->ws, v[0], fresh(run));
  return kGoOn;
}

int atan2_routine(SegmentRun*, double* v, CodeRecord*) {
  v[0] = atan2_value(v[0], v[1]);
  return kGoOn;
}

int term_test(SegmentRun* run, double* v, CodeRecord*) {
  // Zero and NaN meet the condition too, as neither is below 0. The segment goes on after this, so
  // later statements of the same evaluation already find the run fresh.
  if (run->step_start && !(v[0] < 0.0)) {
    run->r[sim::kFreshStart] = 1.0f;
    run->term = true;
  }
  return kGoOn;
}

int comp_routine(SegmentRun* run, double*, CodeRecord* c) {  // y, c, a, b
  float* r = run->r;
  r[c[1].slot] = r[c[2].slot] > 0.0f ? r[c[3].slot] : r[c[4].slot];
  return kGoOn;
}

int trkhld_routine(SegmentRun* run, double*, CodeRecord* c) {  // y, h, c, x
  float* r = run->r;
  if (r[c[3].slot] > 0.0f) {
    // The old h must go to y before x replaces it: with h = 3 and x = 5, y becomes 3 and h becomes
    // 5, so y trails x by one tracking evaluation.
    r[c[1].slot] = r[c[2].slot];
    r[c[2].slot] = r[c[4].slot];
  }
  return kGoOn;
}

// store (A, x) and get (x, A): word0 counts the free elements, word1 points
// at the next.
int store_or_get(SegmentRun* run, CodeRecord& a, int x, bool store) {
  if (!run->output_pass) return kGoOn;
  if (fresh(run)) {
    a.word0 = a.count;
    a.word1 = a.slot;
  }
  // Once every element is used, further calls do nothing: store drops its value and get leaves x
  // as it was.
  if (a.word0 <= 0) return kGoOn;
  --a.word0;
  float* r = run->r;
  if (store)
    r[a.word1] = r[x];
  else
    r[x] = r[a.word1];
  ++a.word1;
  return kGoOn;
}

int store_routine(SegmentRun* run, double*, CodeRecord* c) {
  return store_or_get(run, c[1], c[2].slot, true);
}

int get_routine(SegmentRun* run, double*, CodeRecord* c) {
  return store_or_get(run, c[2], c[1].slot, false);
}

int tdelay_routine(SegmentRun* run, double*, CodeRecord* c) {  // y, A, x, T
  if (!run->step_start) return kGoOn;
  float* r = run->r;
  // The ring counts steps, so a delay of T / DT steps holds only while DT stays as it was saved;
  // the comparison is bit for bit.
  if (std::memcmp(&r[slot::kDT], &r[sim::kSavedDt], sizeof(float)) != 0) return kDtNotConstant;
  return common_delay(r, c[2], c[1].slot, static_cast<double>(r[c[3].slot]),
                      static_cast<double>(r[c[4].slot]), static_cast<double>(r[slot::kDT]),
                      fresh(run));
}

int delay_routine(SegmentRun* run, double*, CodeRecord* c) {
  if (!run->output_pass) return kGoOn;
  float* r = run->r;
  return common_delay(r, c[2], c[1].slot, static_cast<double>(r[c[3].slot]),
                      static_cast<double>(r[c[4].slot]),
                      static_cast<double>(r[sim::kCommunicationInterval]), fresh(run));
}

int func_routine(SegmentRun* run, double*, CodeRecord* c) {  // y, A, x
  float* r = run->r;
  r[c[1].slot] = to_float(func_value(r, c[2], static_cast<double>(r[c[3].slot])));
  return kGoOn;
}

// word0 the count, word1 the counter.
int sample_routine(SegmentRun* run, double*, CodeRecord* c) {
  if (!run->output_pass) return kExitSegment;
  if (fresh(run)) {
    const double m = std::nearbyint(static_cast<double>(run->r[c[1].slot]));
    const int32_t count = m >= 2147483647.0 ? INT32_MAX : (m > 0.0 ? int32_t(m) : 0);
    c->word0 = count;
    c->word1 = count;
  }
  // A count of 3 goes 2, 1, 0: two output passes leave the segment, and the third goes on and
  // reloads the counter. A count of 0 drops to -1 and ends with the error.
  --c->word1;
  if (c->word1 < 0) return kIntegerOverflow;
  if (c->word1 != 0) return kExitSegment;
  c->word1 = c->word0;
  return kGoOn;
}

int out_routine(SegmentRun* run, double*, CodeRecord*) {
  return run->output_pass ? kGoOn : kExitSegment;
}

}  // namespace

Routine routine_for(Op op) {
  if (carried_out_by_engine(op)) return nullptr;
  switch (op) {
    case Op::kPower:
      return power;
    case Op::kRound:
      return round_routine;
    case Op::kSin:
      return sin_routine;
    case Op::kCos:
      return cos_routine;
    case Op::kLn:
      return ln_routine;
    case Op::kExp:
      return exp_routine;
    case Op::kAtan:
      return atan_routine;
    case Op::kSwtch:
      return swtch_routine;
    case Op::kSgn:
      return sgn_routine;
    case Op::kLim:
      return lim_routine;
    case Op::kSat:
      return sat_routine;
    case Op::kDeadc:
      return deadc_routine;
    case Op::kRan:
      return ran_routine;
    case Op::kDeadz:
      return deadz_routine;
    case Op::kAtan2:
      return atan2_routine;
    case Op::kTermTest:
      return term_test;
    case Op::kComp:
      return comp_routine;
    case Op::kTrkhld:
      return trkhld_routine;
    case Op::kStore:
      return store_routine;
    case Op::kGet:
      return get_routine;
    case Op::kTdelay:
      return tdelay_routine;
    case Op::kDelay:
      return delay_routine;
    case Op::kFunc:
      return func_routine;
    case Op::kSample:
      return sample_routine;
    case Op::kOut:
      return out_routine;
    default:
      break;
  }
  return nullptr;
}

void finish_segment(const SegmentRun& run, int status) {
  // The status comes first, so an error is raised even where a term condition was met in the same
  // evaluation. kExitSegment is negative and raises nothing itself.
  if (status > 0) raise(static_cast<ErrorCode>(status));
  if (run.term) raise(kStopTerm);
}

}  // namespace veskal
