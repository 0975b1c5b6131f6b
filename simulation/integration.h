// The integration rules: one call advances t and the states from one
// communication point to the next. The derivative evaluation is a parameter,
// so that the same rules serve the compiled segment and a C++ model.
//
// An evaluation reads t (slot 309) and the state slots 1..n and writes the
// derivative slots k + 200; its errors and the term condition's end of the
// run are thrown. The rules integrate the precise state in double precision
// and publish each state rounded to single precision into its slot after
// every stage.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "core/error.h"
#include "core/workspace.h"
#include "simulation/dense_rules.h"
#include "simulation/runtime_routines.h"
#include "simulation/slots.h"

namespace veskal {

// Steps between two looks at the keyboard inside a communication interval,
// so that a key stops a long interval within a fraction of a second.
inline constexpr int kStepsPerKeyPoll = 16;

// The rule's report of `irule` 6, then error 86.
[[noreturn]] void refuse_rule_6(Workspace& ws);
// The `irule` statement: the report line without operand, else the new rule.
void irule_statement(Workspace& ws);

namespace rules {

// Whether a step `step` from the precise time t moves it on.
inline bool advances(double t, float step) {
  return t + static_cast<double>(step) > t;
}

// Whether the rule takes steps (0 jumps from point to point, 6 is refused).
inline bool takes_steps(int irule) {
  return irule >= 1 && irule <= 10 && irule != 6;
}
// The part of DT by which the rule's first stage moves t on: RK4 goes by
// half steps, the others by DT.
inline float first_advance(int irule, float dt) {
  return irule == 3 ? dt * 0.5f : dt;
}

}  // namespace rules

// How a fixed-step rule ends its interval. With `steps` 0 it ends at the
// first step whose t is at or beyond the next communication time. When DT
// divides the interval up to the rounding of decimal numbers (0.01 and 0.1
// are not quite 1 to 10 in binary), it ends after `steps` steps of `dt`,
// with t set to `point`: counted, the rounding of t can neither add a step
// nor leave the point a step late, and the run ends on TMAX.
struct IntervalEnd {
  int steps = 0;
  float dt = 0.0f;     // the DT the count was made for
  double point = 0.0;  // the communication time
  // For the rules that interpolate (9, 10): the communication time is
  // `point`, and the run ends at `run_end`.
  double run_end = 0.0;
};

namespace rules {

// The number of steps of `dt` that make up `interval` when `irule` is a
// fixed-step rule and dt divides the interval up to the rounding of
// decimal numbers; otherwise 0.
int dividing_steps(int irule, double interval, float dt);

struct Frame {
  Workspace& ws;
  float* s;  // the REAL store
  int n;     // state count
  double* x;
  double& t;
  IntervalEnd end;

  explicit Frame(Workspace& w, const IntervalEnd& e = {})
      : ws(w),
        s(w.real_store.data()),
        n(w.state_count),
        x(w.precise.x.data()),
        t(w.precise.t),
        end(e) {}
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
    if (end.steps > 0 && s[slot::kDT] != end.dt) end.steps = 0;
    if (end.steps > 0) {
      if (--end.steps == 0) t = end.point;
      s[slot::kT] = static_cast<float>(t);
      if (end.steps == 0) return true;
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

// Rule 1 and 5: Heun, the Euler predictor and the trapezoidal corrector.
template <typename Evaluate>
void heun(Workspace& ws, Evaluate& eval, const IntervalEnd& end) {
  Frame f(ws, end);
  float* d = f.derivative();
  int polls = kStepsPerKeyPoll;
  for (;;) {
    f.check_advance(f.dt());
    const float half = f.dt() * 0.5f;
    ws.precise.half_step = half;
    f.s[sim::kStepStart] = -1.0f;
    for (int k = 1; k <= f.n; ++k) {
      f.x[k] += static_cast<double>(half) * static_cast<double>(d[k]);
      f.s[k] = static_cast<float>(f.x[k] + static_cast<double>(half) * static_cast<double>(d[k]));
    }
    f.t += static_cast<double>(f.dt());
    f.evaluate(eval);
    for (int k = 1; k <= f.n; ++k) f.x[k] += static_cast<double>(half) * static_cast<double>(d[k]);
    f.publish();
    if (f.interval_done(polls)) return;
    f.evaluate(eval);
  }
}

// Rule 2: Euler. Every evaluation starts a step, so the step-start flag
// stays as it is.
template <typename Evaluate>
void euler(Workspace& ws, Evaluate& eval, const IntervalEnd& end) {
  Frame f(ws, end);
  float* d = f.derivative();
  int polls = kStepsPerKeyPoll;
  for (;;) {
    f.check_advance(f.dt());
    const double h = static_cast<double>(f.dt());
    for (int k = 1; k <= f.n; ++k) f.x[k] += h * static_cast<double>(d[k]);
    f.publish();
    f.t += h;
    // Euler leaves the step-start flag alone; interval_done sets it as every
    // rule does, which is the value Euler's evaluations see anyway.
    if (f.interval_done(polls)) return;
    f.evaluate(eval);
  }
}

// The stage loops of RK4 over the states 1..n. Up to kMostMachineStepStates
// states the machine code makes the whole step itself, and the loops here
// are those of the portable engine: each result takes its NaN as that step
// gives it (defined_nan, the operands as written here). Beyond, both engines
// run these loops, out of line so that they run the one code, and the loops
// are vectorised: the state, derivative and stage arrays never overlap (the
// derivatives sit 200 slots above the states) and the elements are
// independent, which the loops tell the compiler; each element still takes
// the same operations in the same order.
namespace rk4_stages {
template <typename Real>
inline Real add(Real a, Real b) {
  return defined_nan(a + b, a, b);
}
template <typename Real>
inline Real multiply(Real a, Real b) {
  return defined_nan(a * b, a, b);
}
// K := D; S := X + K * step.
[[gnu::noinline]] inline void first(float* __restrict s, float* __restrict keep,
                                    const float* __restrict d, const double* __restrict x,
                                    float step, int n) {
  if (n <= kMostMachineStepStates) {
    for (int k = 1; k <= n; ++k) {
      keep[k] = d[k];
      s[k] = static_cast<float>(add(x[k], static_cast<double>(multiply(d[k], step))));
    }
    return;
  }
#pragma omp simd
  for (int k = 1; k <= n; ++k) {
    keep[k] = d[k];
    s[k] = static_cast<float>(x[k] + static_cast<double>(d[k] * step));
  }
}
// S := X + D * h; K2 := 2 (K2 + D).
[[gnu::noinline]] inline void third(float* __restrict s, float* __restrict k2,
                                    const float* __restrict d, const double* __restrict x, float h,
                                    int n) {
  if (n <= kMostMachineStepStates) {
    for (int k = 1; k <= n; ++k) {
      s[k] = static_cast<float>(add(x[k], static_cast<double>(multiply(d[k], h))));
      k2[k] = multiply(add(k2[k], d[k]), 2.0f);
    }
    return;
  }
#pragma omp simd
  for (int k = 1; k <= n; ++k) {
    s[k] = static_cast<float>(x[k] + static_cast<double>(d[k] * h));
    k2[k] = 2.0f * (k2[k] + d[k]);
  }
}
// X := X + (S + K1 + D) sixth, published into S.
[[gnu::noinline]] inline void last(float* __restrict s, double* __restrict x,
                                   const float* __restrict k2, const float* __restrict k1,
                                   const float* __restrict d, double sixth, int n) {
  if (n <= kMostMachineStepStates) {
    for (int k = 1; k <= n; ++k) {
      x[k] = add(x[k], multiply(static_cast<double>(add(add(k2[k], k1[k]), d[k])), sixth));
      s[k] = static_cast<float>(x[k]);
    }
    return;
  }
#pragma omp simd
  for (int k = 1; k <= n; ++k) {
    x[k] += static_cast<double>(k2[k] + k1[k] + d[k]) * sixth;
    s[k] = static_cast<float>(x[k]);
  }
}
}  // namespace rk4_stages

// Rule 3: the classical fourth-order Runge-Kutta rule.
template <typename Evaluate>
void rk4(Workspace& ws, Evaluate& eval, const IntervalEnd& end) {
  Frame f(ws, end);
  float* d = f.derivative();
  float k1[kMaxStateVariables + 1];
  float k2[kMaxStateVariables + 1];
  int polls = kStepsPerKeyPoll;
  for (;;) {
    const float h = f.dt();
    const float half = h * 0.5f;
    f.check_advance(half);
    f.s[sim::kStepStart] = -1.0f;
    ws.precise.half_step = half;
    const double sixth = static_cast<double>(h) / 6.0;
    rk4_stages::first(f.s, k1, d, f.x, half, f.n);
    f.t += static_cast<double>(half);
    f.evaluate(eval);
    rk4_stages::first(f.s, k2, d, f.x, half, f.n);
    f.evaluate(eval);
    rk4_stages::third(f.s, k2, d, f.x, h, f.n);  // S = 2 (K2 + K3)
    f.t += static_cast<double>(half);
    f.evaluate(eval);
    rk4_stages::last(f.s, f.x, k2, k1, d, sixth, f.n);
    if (f.interval_done(polls)) return;
    f.evaluate(eval);
  }
}

// Rule 3 with the step carried out by `step` (the machine code's RK4 step,
// which does what rk4's loop does up to its interval test); it throws what
// the evaluations raise.
template <typename Step, typename Evaluate>
void rk4_fused(Workspace& ws, Step& step, Evaluate& eval, const IntervalEnd& end) {
  Frame f(ws, end);
  int polls = kStepsPerKeyPoll;
  for (;;) {
    f.check_advance(f.dt() * 0.5f);
    step();
    if (f.interval_done(polls)) return;
    f.evaluate(eval);
  }
}

// Rules 4, 7 and 8: a step with an error estimate; a step that would pass
// the communication point is shortened to end on it, a step whose error is
// above ERMAX is halved and tried again, one whose error is below ERMIN
// lets the next step double (up to DTMAX).
template <int Rule, typename Evaluate>
void variable_step(Workspace& ws, Evaluate& eval) {
  static_assert(Rule == 4 || Rule == 7 || Rule == 8);
  Frame f(ws);
  float* d = f.derivative();
  float k1[kMaxStateVariables + 1];
  float k2[kMaxStateVariables + 1];
  float k3[kMaxStateVariables + 1];
  int polls = kStepsPerKeyPoll;
  for (;;) {
    const double step_start = f.t;
    f.s[sim::kStepStart] = -1.0f;
    const float to_point = f.s[sim::kNextCommunicationTime] - f.s[slot::kT];
    const bool shortened = to_point <= f.dt();
    const float remembered = f.dt();
    if (shortened) f.dt() = to_point;
    const float h = f.dt();
    f.check_advance(h);
    const float half = h * 0.5f;
    ws.precise.half_step = half;
    const double sixth = static_cast<double>(h) / 6.0;
    float error = 0.0f;
    if constexpr (Rule == 4) {
      for (int k = 1; k <= f.n; ++k) {
        k1[k] = d[k];
        f.s[k] = static_cast<float>(f.x[k] + static_cast<double>(k1[k] * half));
      }
      f.t += static_cast<double>(half);
      f.evaluate(eval);
      for (int k = 1; k <= f.n; ++k) {
        k2[k] = d[k];
        f.s[k] = static_cast<float>(f.x[k] + static_cast<double>(k2[k] * half));
      }
      f.evaluate(eval);
      for (int k = 1; k <= f.n; ++k) {
        f.s[k] = static_cast<float>(f.x[k] + static_cast<double>(d[k] * h));
        k1[k] = k1[k] + 2.0f * d[k];  // K1 + 2 K3
      }
      f.t += static_cast<double>(half);
      f.evaluate(eval);
      for (int k = 1; k <= f.n; ++k) k1[k] += d[k];  // K1 + 2 K3 + K4
      error = f.step_error([&](int k) { return 4.0f * k2[k] - k1[k]; }, static_cast<float>(sixth));
    } else if constexpr (Rule == 7) {
      for (int k = 1; k <= f.n; ++k) {
        k1[k] = d[k];
        f.s[k] = static_cast<float>(f.x[k] + static_cast<double>(k1[k] * h));
      }
      f.t += static_cast<double>(h);
      f.evaluate(eval);
      for (int k = 1; k <= f.n; ++k) k2[k] = d[k];
      error = f.step_error([&](int k) { return k1[k] - k2[k]; }, half);
    } else {
      for (int k = 1; k <= f.n; ++k) {
        k1[k] = d[k];
        f.s[k] = static_cast<float>(f.x[k] + static_cast<double>(k1[k] * half));
      }
      f.t += static_cast<double>(half);
      f.evaluate(eval);
      for (int k = 1; k <= f.n; ++k) {
        k3[k] = 2.0f * d[k];  // A = 2 K2
        f.s[k] = static_cast<float>(f.x[k] + static_cast<double>((k3[k] - k1[k]) * h));
      }
      f.t += static_cast<double>(half);
      f.evaluate(eval);
      for (int k = 1; k <= f.n; ++k) k1[k] += d[k];  // K1 + K3
      error = f.step_error([&](int k) { return k1[k] - k3[k]; }, static_cast<float>(2.0 * sixth));
    }
    if (error > f.s[slot::kERMAX]) {
      // The half step is bounded by DTMIN and by the resolution of t.
      if (half < f.s[slot::kDTMIN] || !advances(step_start, half)) {
        f.s[slot::kERRMAX] = error;
        raise(kStepDeadlock);
      }
      f.dt() = half;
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
    if constexpr (Rule == 4) {
      for (int k = 1; k <= f.n; ++k) f.x[k] += static_cast<double>(k2[k] + k1[k] + k2[k]) * sixth;
    } else if constexpr (Rule == 7) {
      for (int k = 1; k <= f.n; ++k)
        f.x[k] += static_cast<double>(k2[k] + k1[k]) * static_cast<double>(half);
    } else {
      for (int k = 1; k <= f.n; ++k) f.x[k] += static_cast<double>(2.0f * k3[k] + k1[k]) * sixth;
    }
    f.publish();
    if (f.interval_done(polls)) return;
    f.evaluate(eval);
  }
}

}  // namespace rules

// One communication interval with the rule `irule` selects: returns when t
// has reached the next communication time (slot 327), or when an
// evaluation asked the run to end. The derivatives of the current state are
// in their slots already. `end` says how a fixed-step rule ends the
// interval; `rk4_step`, when given, carries out rule 3's steps.
template <typename Evaluate, typename Rk4Step = std::nullptr_t>
void integrate_interval(Workspace& ws, Evaluate&& eval, const IntervalEnd& end,
                        Rk4Step&& rk4_step = nullptr) {
  switch (ws.irule) {
    case 0: {
      float* s = ws.real_store.data();
      s[slot::kT] = s[sim::kNextCommunicationTime];
      ws.precise.t = static_cast<double>(s[slot::kT]);
      return;
    }
    case 1:
    case 5:
      return rules::heun(ws, eval, end);
    case 2:
      return rules::euler(ws, eval, end);
    case 3:
      if constexpr (!std::is_null_pointer_v<std::remove_cvref_t<Rk4Step>>)
        return rules::rk4_fused(ws, rk4_step, eval, end);
      else
        return rules::rk4(ws, eval, end);
    case 4:
      return rules::variable_step<4>(ws, eval);
    case 7:
      return rules::variable_step<7>(ws, eval);
    case 8:
      return rules::variable_step<8>(ws, eval);
    case dense::kExplicitRule:
    case dense::kStiffRule:
      return dense::interval(ws, eval, end.point, end.run_end);
    default:
      refuse_rule_6(ws);
  }
}

}  // namespace veskal
