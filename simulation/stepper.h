// The stepper: one communication interval of a rule of rule_tables.h. The
// loops of a table are unrolled here at compile time into plain loops over
// the states, each element taking the table's operations in the table's
// order and precision.
//
// An evaluation reads t (slot 309) and the state slots 1..n and writes the
// derivative slots k + 200; its errors and the term condition's end of the
// run are thrown. The rules integrate the precise state in double precision
// and publish each state rounded to single precision into its slot after
// every stage.
#pragma once

#include <cmath>
#include <type_traits>

#include "core/error.h"
#include "core/workspace.h"
#include "simulation/rule_tables.h"
#include "simulation/runtime_routines.h"
#include "simulation/slots.h"

namespace veskal {

// Steps between two looks at the keyboard inside a communication interval,
// so that a key stops a long interval within a fraction of a second.
inline constexpr int kStepsPerKeyPoll = 16;

namespace rules {

// The instructions the stage loops run with: one element at a time; SSE2,
// which every x86-64 has; or AVX2 where the processor and the system offer
// it (eight floats and four doubles to an instruction). All make each
// element's operations in the table's order and precision, without
// contraction: the same bits.
enum class StageCode { kSingle, kSse2, kAvx2 };

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VESKAL_AVX2_STAGES 1
#else
#define VESKAL_AVX2_STAGES 0
#endif

// The fewest states whose loops AVX2 makes faster. A loop reads the
// derivatives the evaluation has just stored one element at a time, and a
// wide load of them waits until those stores are done; with fewer states
// that wait weighed more than the wider arithmetic saved (RK4 on chains of
// 10 to 40 states took 1-15% longer with AVX2, 50 states 2% less, 100
// states 8% less).
inline constexpr int kLeastAvx2States = 48;

// The most states whose loops run one element at a time after an
// evaluation in machine code. Its derivatives are stored just before the
// loop reads them, and vector loads of them wait as the AVX2 ones do
// (above), which weighs most in the shortest loops: RK4 on a chain of 10
// states took 10% less time one element at a time, 12 states 3% less, 16
// states 4% more. The portable engine's slower evaluation leaves its
// stores the time to finish, and its loops stay vectorised (one element at
// a time, rule 2 on 10 states took 6% longer).
inline constexpr int kMostSingleStates = 10;

// The stage code for a model of n states on this processor, after the
// evaluations of the machine code or of the portable engine.
inline StageCode machine_stage_code(int n, bool machine_evaluation) {
  if (machine_evaluation && n <= kMostSingleStates) return StageCode::kSingle;
#if VESKAL_AVX2_STAGES
  if (n >= kLeastAvx2States && __builtin_cpu_supports("avx2")) return StageCode::kAvx2;
#endif
  (void)n;
  return StageCode::kSse2;
}

// Whether a step `step` from the precise time t moves it on.
inline bool advances(double t, float step) {
  return t + static_cast<double>(step) > t;
}

struct Frame {
  Workspace& ws;
  float* s;  // the REAL store
  int n;     // state count
  double* x;
  double& t;
  // When a fixed step divides the interval: the steps left, the DT they
  // were counted for, and the communication time t is put on after them.
  int counted_steps;
  float counted_dt;
  double point;
  // The stage loops' instructions, chosen as the frame is made.
  StageCode code;

  explicit Frame(Workspace& w, int steps = 0, float dt = 0.0f, double at = 0.0)
      : ws(w),
        s(w.real_store.data()),
        n(w.state_count),
        x(w.precise.x.data()),
        t(w.precise.t),
        counted_steps(steps),
        counted_dt(dt),
        point(at),
        code(machine_stage_code(n, w.native_engine && w.native_code != nullptr)) {}
  float* state() { return s; }
  float* derivative() { return s + sim::kDerivativeOffset; }
  float& dt() { return s[slot::kDT]; }
  void publish() {
    for (int k = 1; k <= n; ++k) s[k] = static_cast<float>(x[k]);
  }
  template <typename Evaluate>
  void evaluate(Evaluate& eval) {
    s[slot::kT] = static_cast<float>(t);
    eval();
  }
  // The error of an attempt from the stage difference of each state and its
  // scale. CHECKN 0 (or naming no state): the largest relative error over
  // all states; otherwise the absolute error of the one state it names.
  template <typename Difference>
  float step_error(Difference diff, float scale) {
    const float checkn = s[slot::kCHECKN];
    const int one = static_cast<int>(std::nearbyint(std::fabs(checkn)));
    if (checkn != 0.0f && one >= 1 && one <= n) return std::fabs(diff(one) * scale);
    float error = 0.0f;
    for (int k = 1; k <= n; ++k) {
      const float e = std::fabs(diff(k) * scale / (std::fabs(s[k]) + 1.0f));
      if (e > error) error = e;
    }
    return error;
  }
  // After a completed step: true when t has reached the next communication
  // time, or when the counted steps are made (t is then put on the point);
  // otherwise the keyboard is looked at now and then. A model that changes
  // DT leaves the rest of the interval to the test of t.
  bool interval_done(int& polls) {
    s[sim::kStepStart] = 1.0f;
    if (counted_steps > 0 && s[slot::kDT] != counted_dt) counted_steps = 0;
    if (counted_steps > 0) {
      if (--counted_steps == 0) t = point;
      s[slot::kT] = static_cast<float>(t);
      if (counted_steps == 0) return true;
    } else {
      s[slot::kT] = static_cast<float>(t);
      if (s[slot::kT] - s[sim::kNextCommunicationTime] >= 0.0f) return true;
    }
    poll(polls);
    return false;
  }
  // A step that cannot advance the precise time (t + step == t, or a step
  // that is not positive) would never reach the next communication time:
  // error 87, which asks to check DT. Where t has reached that time already
  // the step is not needed.
  void check_advance(float step) {
    if (!advances(t, step) && !(s[slot::kT] >= s[sim::kNextCommunicationTime])) raise(kSpecifyTmax);
  }
  // Every 16 step attempts the keyboard is looked at: a key stops the run.
  void poll(int& polls) {
    if (--polls <= 0) {
      polls = kStepsPerKeyPoll;
      if (ws.console.key_waiting()) raise(kStopRunKey);
    }
  }
};

namespace stepper {

// What the formulas of a step read and write: the state slots, the
// derivative slots, the precise states and the stage arrays (array I at
// k + (I - 1) * kStageStride). They never overlap (the derivatives sit 200
// slots above the states), and the elements of a loop are independent.
inline constexpr int kStageStride = kMaxStateVariables + 1;
struct Arrays {
  float* __restrict s;
  const float* __restrict d;
  double* __restrict x;
  float* __restrict k;
};
struct Scalars {
  float h;
  float half;
  double sixth;
};

// The value of formula E for state k. With Exact each operation's NaN is
// the one defined_nan gives (the machine step's); otherwise the operation
// is written plainly.
template <typename E, bool Exact>
struct Of;
template <bool Exact>
struct Of<rule::D, Exact> {
  static float at(const Arrays& a, const Scalars&, int k) { return a.d[k]; }
};
template <bool Exact>
struct Of<rule::X, Exact> {
  static double at(const Arrays& a, const Scalars&, int k) { return a.x[k]; }
};
template <int I, bool Exact>
struct Of<rule::K<I>, Exact> {
  static_assert(I >= 1 && I <= 3);
  static float at(const Arrays& a, const Scalars&, int k) {
    return a.k[(I - 1) * kStageStride + k];
  }
};
template <bool Exact>
struct Of<rule::H, Exact> {
  static float at(const Arrays&, const Scalars& c, int) { return c.h; }
};
template <bool Exact>
struct Of<rule::Half, Exact> {
  static float at(const Arrays&, const Scalars& c, int) { return c.half; }
};
template <bool Exact>
struct Of<rule::Sixth, Exact> {
  static double at(const Arrays&, const Scalars& c, int) { return c.sixth; }
};
template <typename T, int N, bool Exact>
struct Of<rule::C<T, N>, Exact> {
  static T at(const Arrays&, const Scalars&, int) { return static_cast<T>(N); }
};
template <typename A, typename B, bool Exact>
struct Of<rule::Sum<A, B>, Exact> {
  static rule::type_of<rule::Sum<A, B>> at(const Arrays& a, const Scalars& c, int k) {
    const auto x = Of<A, Exact>::at(a, c, k);
    const auto y = Of<B, Exact>::at(a, c, k);
    if constexpr (Exact)
      return defined_nan(x + y, x, y);
    else
      return x + y;
  }
};
template <typename A, typename B, bool Exact>
struct Of<rule::Difference<A, B>, Exact> {
  static rule::type_of<rule::Difference<A, B>> at(const Arrays& a, const Scalars& c, int k) {
    const auto x = Of<A, Exact>::at(a, c, k);
    const auto y = Of<B, Exact>::at(a, c, k);
    if constexpr (Exact)
      return defined_nan(x - y, x, y);
    else
      return x - y;
  }
};
template <typename A, typename B, bool Exact>
struct Of<rule::Product<A, B>, Exact> {
  static rule::type_of<rule::Product<A, B>> at(const Arrays& a, const Scalars& c, int k) {
    const auto x = Of<A, Exact>::at(a, c, k);
    const auto y = Of<B, Exact>::at(a, c, k);
    if constexpr (Exact)
      return defined_nan(x * y, x, y);
    else
      return x * y;
  }
};
template <typename A, bool Exact>
struct Of<rule::Wide<A>, Exact> {
  static double at(const Arrays& a, const Scalars& c, int k) {
    return static_cast<double>(Of<A, Exact>::at(a, c, k));
  }
};
template <typename A, bool Exact>
struct Of<rule::Narrow<A>, Exact> {
  static float at(const Arrays& a, const Scalars& c, int k) {
    return static_cast<float>(Of<A, Exact>::at(a, c, k));
  }
};

template <typename Target>
struct Into;
template <>
struct Into<rule::S> {
  static void set(const Arrays& a, int k, float v) { a.s[k] = v; }
};
template <>
struct Into<rule::X> {
  static void set(const Arrays& a, int k, double v) { a.x[k] = v; }
};
template <int I>
struct Into<rule::K<I>> {
  static_assert(I >= 1 && I <= 3);
  static void set(const Arrays& a, int k, float v) { a.k[(I - 1) * kStageStride + k] = v; }
};

template <typename Set, bool Exact>
struct Assign;
template <typename Target, typename Value, bool Exact>
struct Assign<rule::Set<Target, Value>, Exact> {
  static void at(const Arrays& a, const Scalars& c, int k) {
    Into<Target>::set(a, k, Of<Value, Exact>::at(a, c, k));
  }
};

// One loop of a table. Out of line, so that both engines run the one code
// for it (the NaN a plain operation gives may depend on how the compiler
// ordered its operands), and vectorised unless Exact; a vectorised loop is
// made once for SSE2 and once for AVX2 (the one body, the AVX2 copy compiled
// for that processor only), and once more one element at a time, the frame
// choosing among them.
template <typename Loop, bool Exact>
struct Run;
template <typename... Sets, bool Exact>
struct Run<rule::Each<Sets...>, Exact> {
  [[gnu::always_inline]] static inline void body(float* __restrict s, const float* __restrict d,
                                                 double* __restrict x, float* __restrict stages,
                                                 const Scalars& c, int n) {
    const Arrays a{s, d, x, stages};
    if constexpr (Exact) {
      for (int k = 1; k <= n; ++k) (Assign<Sets, true>::at(a, c, k), ...);
    } else {
#pragma omp simd
      for (int k = 1; k <= n; ++k) (Assign<Sets, false>::at(a, c, k), ...);
    }
  }
  [[gnu::noinline]] static void loop(float* __restrict s, const float* __restrict d,
                                     double* __restrict x, float* __restrict stages,
                                     const Scalars& c, int n) {
    body(s, d, x, stages, c, n);
  }
  [[gnu::noinline]] static void loop_single(float* __restrict s, const float* __restrict d,
                                            double* __restrict x, float* __restrict stages,
                                            const Scalars& c, int n) {
    const Arrays a{s, d, x, stages};
    for (int k = 1; k <= n; ++k) {
      (Assign<Sets, false>::at(a, c, k), ...);
      // k hidden from the optimiser, which then does not vectorise the loop.
      asm("" : "+r"(k));
    }
  }
#if VESKAL_AVX2_STAGES
  [[gnu::noinline, gnu::target("avx2")]] static void loop_avx2(float* __restrict s,
                                                               const float* __restrict d,
                                                               double* __restrict x,
                                                               float* __restrict stages,
                                                               const Scalars& c, int n) {
    body(s, d, x, stages, c, n);
  }
#endif
  static void run(StageCode code, float* s, const float* d, double* x, float* stages,
                  const Scalars& c, int n) {
#if VESKAL_AVX2_STAGES
    if constexpr (!Exact) {
      if (code == StageCode::kAvx2) return loop_avx2(s, d, x, stages, c, n);
    }
#endif
    if constexpr (!Exact) {
      if (code == StageCode::kSingle) return loop_single(s, d, x, stages, c, n);
    }
    loop(s, d, x, stages, c, n);
  }
};

// The parts of a table, in order.
template <typename Part>
struct Make;
template <typename... Sets>
struct Make<rule::Each<Sets...>> {
  template <bool Exact, typename Evaluate>
  static void part(Frame& f, const Arrays& a, const Scalars& c, Evaluate&) {
    Run<rule::Each<Sets...>, Exact>::run(f.code, a.s, a.d, a.x, a.k, c, f.n);
  }
};
template <typename Step>
struct Make<rule::Advance<Step>> {
  template <bool Exact, typename Evaluate>
  static void part(Frame& f, const Arrays& a, const Scalars& c, Evaluate&) {
    f.t += static_cast<double>(Of<Step, false>::at(a, c, 0));
  }
};
template <>
struct Make<rule::Evaluate> {
  template <bool Exact, typename Evaluate>
  static void part(Frame& f, const Arrays&, const Scalars&, Evaluate& eval) {
    f.evaluate(eval);
  }
};
template <typename Parts>
struct Sequence;
template <typename... Part>
struct Sequence<rule::Parts<Part...>> {
  template <bool Exact, typename Evaluate>
  static void make(Frame& f, const Arrays& a, const Scalars& c, Evaluate& eval) {
    (Make<Part>::template part<Exact>(f, a, c, eval), ...);
  }
};

template <typename Rule>
constexpr bool machine_step() {
  if constexpr (requires { Rule::kMachineStep; })
    return Rule::kMachineStep;
  else
    return false;
}

// The stage arrays of a step, room for every state.
struct StageArrays {
  float k[3 * kStageStride];
  Arrays of(Frame& f) { return {f.state(), f.derivative(), f.x, k}; }
};

// The scalars of a step of DT h.
inline Scalars scalars(float h) {
  return {h, h * 0.5f, static_cast<double>(h) / 6.0};
}

// A fixed-step rule over one interval: after each completed step the
// interval test, and the evaluation that starts the next step.
template <typename Rule, typename Evaluate>
void fixed(Frame& f, Evaluate& eval) {
  static_assert(!Rule::kVariable);
  StageArrays stages;
  const Arrays a = stages.of(f);
  // The machine step's NaNs where it makes the step.
  const bool exact = machine_step<Rule>() && f.n <= kMostMachineStepStates;
  int polls = kStepsPerKeyPoll;
  for (;;) {
    const Scalars c = scalars(f.dt());
    f.check_advance(Of<typename Rule::Check, false>::at(a, c, 0));
    if constexpr (Rule::kMarksStep) {
      f.s[sim::kStepStart] = -1.0f;
      f.ws.precise.half_step = c.half;
    }
    if (exact) {
      Sequence<typename Rule::Stages>::template make<true>(f, a, c, eval);
      Sequence<typename Rule::Update>::template make<true>(f, a, c, eval);
    } else {
      Sequence<typename Rule::Stages>::template make<false>(f, a, c, eval);
      Sequence<typename Rule::Update>::template make<false>(f, a, c, eval);
    }
    if (f.interval_done(polls)) return;
    f.evaluate(eval);
  }
}

// A variable-step rule over one interval: a step with an error estimate; a
// step that would pass the communication point is shortened to end on it,
// a step whose error is above ERMAX is halved and tried again, one whose
// error is below ERMIN lets the next step double (up to DTMAX).
template <typename Rule, typename Evaluate>
void variable(Frame& f, Evaluate& eval) {
  static_assert(Rule::kVariable);
  StageArrays stages;
  const Arrays a = stages.of(f);
  int polls = kStepsPerKeyPoll;
  for (;;) {
    const double step_start = f.t;
    f.s[sim::kStepStart] = -1.0f;
    const float to_point = f.s[sim::kNextCommunicationTime] - f.s[slot::kT];
    const bool shortened = to_point <= f.dt();
    const float remembered = f.dt();
    if (shortened) f.dt() = to_point;
    const Scalars c = scalars(f.dt());
    f.check_advance(c.h);
    f.ws.precise.half_step = c.half;
    Sequence<typename Rule::Stages>::template make<false>(f, a, c, eval);
    const float error =
        f.step_error([&](int k) { return Of<typename Rule::ErrorDifference, false>::at(a, c, k); },
                     Of<typename Rule::ErrorScale, false>::at(a, c, 0));
    if (error > f.s[slot::kERMAX]) {
      // The half step is bounded by DTMIN and by the resolution of t.
      if (c.half < f.s[slot::kDTMIN] || !advances(step_start, c.half)) {
        f.s[slot::kERRMAX] = error;
        raise(kStepDeadlock);
      }
      f.dt() = c.half;
      f.t = step_start;
      f.publish();
      f.evaluate(eval);
      // A model that sets DT itself can have every attempt rejected.
      f.poll(polls);
      continue;
    }
    if (shortened)
      f.dt() = remembered;
    else if (error < f.s[slot::kERMIN] && 2.0f * f.dt() <= f.s[slot::kDTMAX])
      f.dt() = 2.0f * f.dt();
    Sequence<typename Rule::Update>::template make<false>(f, a, c, eval);
    if (f.interval_done(polls)) return;
    f.evaluate(eval);
  }
}

}  // namespace stepper
}  // namespace rules
}  // namespace veskal
