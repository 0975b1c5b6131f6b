// The integration rules: one call advances t and the states from one
// communication point to the next. The derivative evaluation is a parameter,
// so that the same rules serve the compiled segment and a C++ model. Rules
// 1 to 8 are the tables of rule_tables.h, which the stepper (stepper.h)
// carries out.
#pragma once

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "core/error.h"
#include "core/workspace.h"
#include "simulation/dense_rules.h"
#include "simulation/runtime_routines.h"
#include "simulation/slots.h"
#include "simulation/stepper.h"

namespace veskal {

// The rule's report of `irule` 6, then error 86.
[[noreturn]] void refuse_rule_6(Workspace& ws);
// The `irule` statement: the report line without operand, else the new rule.
void irule_statement(Workspace& ws);

namespace rules {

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

// The rules' entries.
inline Frame frame(Workspace& ws, const IntervalEnd& end) {
  return Frame(ws, end.steps, end.dt, end.point);
}

// Rule 1 and 5: Heun.
template <typename Evaluate>
void heun(Workspace& ws, Evaluate& eval, const IntervalEnd& end) {
  Frame f = frame(ws, end);
  stepper::fixed<rule::Heun>(f, eval);
}

// Rule 2: Euler.
template <typename Evaluate>
void euler(Workspace& ws, Evaluate& eval, const IntervalEnd& end) {
  Frame f = frame(ws, end);
  stepper::fixed<rule::Euler>(f, eval);
}

// Rule 3: the classical fourth-order Runge-Kutta rule.
template <typename Evaluate>
void rk4(Workspace& ws, Evaluate& eval, const IntervalEnd& end) {
  Frame f = frame(ws, end);
  stepper::fixed<rule::Rk4>(f, eval);
}

// Rules 4, 7 and 8: a step with an error estimate.
template <int Rule, typename Evaluate>
void variable_step(Workspace& ws, Evaluate& eval) {
  static_assert(Rule == 4 || Rule == 7 || Rule == 8);
  using Table =
      std::conditional_t<Rule == 4, rule::VariableRk4,
                         std::conditional_t<Rule == 7, rule::VariableHeun, rule::VariableKutta>>;
  Frame f(ws);
  stepper::variable<Table>(f, eval);
}

}  // namespace rules

// One communication interval with the rule `irule` selects: returns when t
// has reached the next communication time (slot 327), or when an
// evaluation asked the run to end. The derivatives of the current state are
// in their slots already. `end` says how a fixed-step rule ends the
// interval.
template <typename Evaluate>
void integrate_interval(Workspace& ws, Evaluate&& eval, const IntervalEnd& end) {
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
