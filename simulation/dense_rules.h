// Rules 9 and 10: steps whose size a controller chooses from an embedded
// error estimate, and a dense output over each accepted step, so that a
// communication point is interpolated where it falls and no step is
// shortened to meet it (only the run's last step ends on tend).
//
//   9   Dormand-Prince 5(4): seven stages, the last at the new state, which
//       is the next step's first (first same as last); the plain
//       controller; the fourth-order dense output of its stages.
//   10  RODAS, Hairer and Wanner's Rosenbrock rule of order 4 with an
//       embedded rule of order 3: six linearly implicit stages with the
//       matrix I - h g J, L-stable and stiffly accurate, and a dense output
//       of order 3 from its stages. J is the model's by differences in
//       single precision (with the derivative by t where the model reads
//       t), made at the start of every step where that costs no more
//       evaluations than the step's stages, and otherwise kept from step
//       to step while it serves; Gustafsson's predictive controller.
//
// The step's arithmetic is in double precision over the precise state; a
// stage's state is published into the slots rounded to single precision,
// and the model's derivatives come back from them. Both engines therefore
// give the same bits.
//
// The error test of an attempt is that of the other variable-step rules:
// with CHECKN 0, |e| <= ERMAX (|x| + 1) for every state; with CHECKN k, the
// absolute error of state k alone.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cfenv>
#include <cmath>
#include <cstddef>

#include "core/error.h"
#include "core/workspace.h"
#include "language/evaluator.h"
#include "simulation/slots.h"

namespace veskal {

namespace dense {

inline constexpr int kExplicitRule = 9;
inline constexpr int kStiffRule = 10;
inline constexpr int kMostStates = kMaxStateVariables;

inline bool keeps_memory(int irule) {
  return irule == kExplicitRule || irule == kStiffRule;
}

using Vector = std::array<double, kMostStates + 1>;  // element k for state k, 1..100
using States = std::bitset<kMostStates + 1>;         // bit k for state k

// What the rules keep between their calls: the last accepted step, from t0
// to t1 (the precise state is the state at t1), and what its dense output
// needs; for rule 10 the Jacobian and the factors of the iteration matrix.
struct Memory final : RuleMemory {
  int rule = 0;               // the rule that made the step; 0: nothing kept
  double t0 = 0.0;            // the last accepted step's start
  double t1 = 0.0;            // and its end, equal to the precise t
  double error_before = 0.0;  // rule 10's controller's memory: the last accepted error
  double step_before = 0.0;   // and the last accepted step; 0: none yet
  bool rejected = false;      // the last attempt failed the test
  int rejected_state = 0;     // and the state whose error was largest there
  float rejected_error = 0.0f;
  bool step_start_work = false;  // the segment has operations that act at step starts
  Vector x0{};                   // the state at t0
  Vector f1{};                   // the derivative at t1: the next step's first stage
  Vector next{};                 // an attempt's new state
  // The stages of the last attempt and the dense output's coefficients.
  std::array<Vector, 7> k{};
  std::array<Vector, 5> dense{};
  // Rule 10: J (row-major, n by n), the factors of I - h g J with their
  // row interchanges, and whether J belongs to the present step's start.
  std::array<double, kMostStates * kMostStates> jacobian{};
  std::array<double, kMostStates * kMostStates> factors{};
  std::array<int, kMostStates> pivots{};
  bool jacobian_current = false;
  // Columns of J that one evaluation finds together: states whose
  // derivatives' dependencies do not meet. rows[j] holds the derivatives
  // state j may reach, rows[0] those t may reach; group[j] the evaluation
  // that moves state j (group[0] t, when t reaches any).
  std::array<States, kMostStates + 1> rows{};
  std::array<int, kMostStates + 1> group{};
  int groups = 0;
  bool fresh_jacobians = false;  // J is made at every step's start
  // and the derivatives there come from the last stage's and J
  bool linearised_starts = false;
  Vector last_stage_state{};   // with linearised starts: the last attempt's last stage state
  Vector last_stage_f{};       // and its derivatives
  Vector time_derivative{};    // the derivatives' derivative by t at J's point
  bool shrinking = false;      // the last accepted step asked for a smaller one
  int jacobian_age = 0;        // accepted steps since J was made
  double jacobian_step = 0.0;  // the step J was made for
  Vector jacobian_state{};     // and the state
  bool have_jacobian = false;
  double factored_step = 0.0;  // the h the factors belong to; 0: none
  std::array<Vector, 6> stage{};
  Vector sum{};
  Vector product{};
  // Counts for the benchmarks and the tests.
  long evaluations = 0;
  long jacobians = 0;
  long rejections = 0;
  long steps = 0;
};

// The memory of the rules, made at their first use in the session.
Memory& memory(Workspace& ws);
// At the start of a run: a fresh start, or a run with another rule than the
// one that made the kept step, forgets it.
void prepare(Workspace& ws, bool fresh);
// Whether the compiled segment holds an operation that acts only at step
// starts (ran, term, tdelay).
bool segment_acts_at_step_starts(const Workspace& ws);
// Whether every operation of the compiled segment is smooth (no corner,
// jump or memory); false without a compiled segment.
bool segment_is_smooth(const Workspace& ws);
// Which derivatives each of the n states and t may reach through the
// compiled segment: rows[j] has bit i when the derivative of state i may
// depend on state j, rows[0] when it may depend on t. Where the segment
// holds operations whose reach is not followed here (routines that read
// slots of their own), or there is no compiled segment, every state and t
// reach every derivative.
void jacobian_pattern(const Workspace& ws, int n, std::array<States, kMostStates + 1>& rows);
// Groups the columns (t's, column 0, where it reaches any) so that no two
// columns of a group reach the same derivative; returns the number of
// groups.
int group_columns(const std::array<States, kMostStates + 1>& rows, int n,
                  std::array<int, kMostStates + 1>& group);
// The journal's line of a step that cannot be made small enough; then
// error 94.
[[noreturn]] void raise_deadlock(Workspace& ws, double t, double step, int state, float error);

// LU factors with partial pivoting of the n by n row-major matrix `a`, in
// place; false when a pivot is zero or not a number.
bool factor(double* a, int* pivots, int n);
// Solves with the factors: b (1-based, n elements) becomes the solution.
void solve(const double* a, const int* pivots, int n, double* b);

// The rules as tables. An explicit pair: stage i's state is
// x + h sum_j a[i][j] k_j at t + c[i] h; the last stage is at the new state
// (the weights of the higher order are its row), so that it is the next
// step's first; the estimate is h sum_j e[j] k_j (the higher order's weights
// minus the lower's); the dense output's fifth coefficient is
// h sum_j d[j] k_j.
struct ExplicitPair {
  static constexpr int kStages = 7;
  double estimate_order;  // the order of the estimate's leading term
  std::array<double, kStages> c;
  std::array<std::array<double, kStages>, kStages> a;
  std::array<double, kStages> e;
  std::array<double, kStages> d;
};

inline constexpr ExplicitPair kDormandPrince{
    5.0,
    {0.0, 1.0 / 5.0, 3.0 / 10.0, 4.0 / 5.0, 8.0 / 9.0, 1.0, 1.0},
    {{{},
      {1.0 / 5.0},
      {3.0 / 40.0, 9.0 / 40.0},
      {44.0 / 45.0, -56.0 / 15.0, 32.0 / 9.0},
      {19372.0 / 6561.0, -25360.0 / 2187.0, 64448.0 / 6561.0, -212.0 / 729.0},
      {9017.0 / 3168.0, -355.0 / 33.0, 46732.0 / 5247.0, 49.0 / 176.0, -5103.0 / 18656.0},
      {35.0 / 384.0, 0.0, 500.0 / 1113.0, 125.0 / 192.0, -2187.0 / 6784.0, 11.0 / 84.0}}},
    {71.0 / 57600.0, 0.0, -71.0 / 16695.0, 71.0 / 1920.0, -17253.0 / 339200.0, 22.0 / 525.0,
     -1.0 / 40.0},
    {-12715105075.0 / 11282082432.0, 0.0, 87487479700.0 / 32700410799.0,
     -10690763975.0 / 1880347072.0, 701980252875.0 / 199316789632.0, -1453857185.0 / 822651844.0,
     69997945.0 / 29380423.0},
};

// A Rosenbrock rule in the form that needs no product with J (Hairer and
// Wanner's): stage i solves
//   (I - h gamma J) g_i = h gamma (f(x + sum_j a[i][j] g_j, t + c_i h)
//                                  + sum_j s[i][j] g_j / h + d_i h f_t)
// with f_t the derivatives' derivative by t; the new state is
// x + sum_j b_j g_j and the estimate sum_j e_j g_j. The dense output at
// t + theta h is (1 - theta) x + theta (x1 + (1 - theta) (q0 + theta q1))
// with q0 and q1 the sums of the g_j with the weights of dense[0] and
// dense[1]. The first stage's state is the step's start, whose
// derivatives are known.
struct RosenbrockRule {
  static constexpr int kStages = 6;
  double estimate_order;
  double gamma;
  std::array<double, kStages> c;
  std::array<double, kStages> d;
  std::array<std::array<double, kStages>, kStages> a;
  std::array<std::array<double, kStages>, kStages> s;
  std::array<double, kStages> b;
  std::array<double, kStages> e;
  std::array<std::array<double, kStages>, 2> dense;
};

// RODAS: order 4, embedded order 3, L-stable and stiffly accurate (the new
// state is the last stage's plus its g, the estimate that g alone).
inline constexpr RosenbrockRule kRodas{
    4.0,
    0.25,
    {0.0, 0.386, 0.21, 0.63, 1.0, 1.0},
    {0.25, -0.1043, 0.1035, -0.0362, 0.0, 0.0},
    {{{},
      {1.544},
      {0.9466785280815826, 0.2557011698983284},
      {3.314825187068521, 2.896124015972201, 0.9986419139977817},
      {1.221224509226641, 6.019134481288629, 12.53708332932087, -0.6878860361058950},
      {1.221224509226641, 6.019134481288629, 12.53708332932087, -0.6878860361058950, 1.0}}},
    {{{},
      {-5.6688},
      {-2.430093356833875, -0.2063599157091915},
      {-0.1073529058151375, -9.594562251023355, -20.47028614809616},
      {7.496443313967647, -10.24680431464352, -33.99990352819905, 11.70890893206160},
      {8.083246795921522, -7.981132988064893, -31.52159432874371, 16.31930543123136,
       -6.058818238834054}}},
    {1.221224509226641, 6.019134481288629, 12.53708332932087, -0.6878860361058950, 1.0, 1.0},
    {0.0, 0.0, 0.0, 0.0, 0.0, 1.0},
    {{{10.12623508344586, -7.487995877610167, -34.80091861555747, -7.992771707568823,
       1.025137723295662},
      {-0.6762803392801253, 6.087714651680015, 16.43084320892478, 24.76722511418386,
       -6.594389125716872}}},
};

// The controllers: the factor by which the next step grows or shrinks
// after an attempt with error `error` (1 is the bound) of a rule whose
// estimate is of order q: 0.9 error^(-1/q) within 0.2 .. `most`, no
// growth right after a rejection.
//   Rule 9's is that plain one, up to 10 (a memory of the last errors, as
//   a PI controller keeps, held the steps back on these problems: more
//   evaluations for the same achieved error).
//   Rule 10's is Gustafsson's predictive one, up to 6: after an accepted
//   step no more than the factor that the last two accepted steps
//   (`step_before` with its error `error_before`, at least 0.01, and
//   `step` with `error`) predict, 0.9 (h / h_before) (e_before /
//   error^2)^(1/q). It shrinks the steps before a failure where the error
//   grows (a fast transition ahead), which spares rejected attempts of six
//   stages each.
struct Controller {
  double most;
  bool predictive;
};
inline constexpr Controller kPlainController{10.0, false};
inline constexpr Controller kPredictiveController{6.0, true};

inline double step_factor(const Controller& c, double error, double q, bool accepted,
                          bool after_rejection, double step, double error_before,
                          double step_before) {
  constexpr double kSafety = 0.9, kLeast = 0.2, kLeastErrorBefore = 0.01;
  if (!accepted && !(error < HUGE_VAL)) return kLeast;  // not a number, or no estimate
  double factor = error > 0.0 ? kSafety * std::pow(error, -1.0 / q) : c.most;
  if (c.predictive && accepted && step_before > 0.0 && error > 0.0)
    factor = std::min(
        factor, kSafety * (step / step_before) *
                    std::pow(std::max(error_before, kLeastErrorBefore) / (error * error), 1.0 / q));
  factor = std::clamp(factor, kLeast, c.most);
  if (after_rejection) factor = std::min(factor, 1.0);
  return factor;
}

// Rule 10 makes J at every step's start where that takes no more
// evaluations than this, the step's own (its stages and the derivatives
// at its start). Otherwise it makes J again after this many accepted
// steps; after a step that
// asked for a next step below this part of itself; once the step has grown
// this many times since J was made; and once a state has moved by more than
// this part of its size then or now.
inline constexpr int kFreshJacobianEvaluations = 6;
inline constexpr int kJacobianAge = 20;
inline constexpr double kShrinking = 0.7;
inline constexpr double kJacobianStepGrowth = 5.0;
inline constexpr double kJacobianStateChange = 0.25;
// Steps between two looks at the keyboard.
inline constexpr int kAttemptsPerKeyPoll = 16;

// The state of the rule's step and the slots the model reads and writes.
template <typename Evaluate>
class Stepper {
 public:
  Stepper(Workspace& ws, Evaluate& eval)
      : ws_(ws),
        m_(memory(ws)),
        eval_(eval),
        s_(ws.real_store.data()),
        d_(s_ + sim::kDerivativeOffset),
        x_(ws.precise.x.data()),
        t_(ws.precise.t),
        n_(ws.state_count) {}

  // One interval: steps until the last accepted step reaches `point`, then
  // the state there.
  void run(double point, double run_end) {
    if (m_.rule != ws_.irule) start();
    while (m_.t1 < point) {
      double h = static_cast<double>(s_[slot::kDT]);
      const double most = static_cast<double>(s_[slot::kDTMAX]);
      if (most > 0.0 && h > most) h = most;
      const double wanted = h;
      // The run's last step ends on tend, so that a run that continues
      // starts where this one ended.
      const bool last = t_ + 1.01 * h >= run_end;
      if (last) h = run_end - t_;
      if (!moves_t(h)) raise_deadlock(ws_, t_, h, 0, 0.0f);
      s_[sim::kStepStart] = -1.0f;
      const int flags_before = std::fetestexcept(kReportedFlags);
      const Measure e = ws_.irule == kExplicitRule ? attempt_explicit(h) : attempt_stiff(h);
      if (!(e.error <= 1.0)) {
        reject(h, e, flags_before);
      } else {
        accept(h, wanted, last, e.error, run_end);
      }
      poll();
    }
    s_[sim::kStepStart] = -1.0f;
    show(point);
  }

 private:
  struct Measure {
    double error = 0.0;  // 1 is the bound
    int state = 0;       // the state with the largest error
  };

  void start() {
    m_.rule = ws_.irule;
    m_.t0 = m_.t1 = t_;
    for (int k = 1; k <= n_; ++k) {
      m_.x0[k] = x_[k];
      m_.f1[k] = static_cast<double>(d_[k]);
    }
    m_.error_before = 0.0;
    m_.step_before = 0.0;
    m_.rejected = false;
    m_.have_jacobian = false;
    m_.jacobian_current = false;
    m_.factored_step = 0.0;
    m_.step_start_work = segment_acts_at_step_starts(ws_);
    if (ws_.irule == kStiffRule) {
      jacobian_pattern(ws_, n_, m_.rows);
      m_.groups = group_columns(m_.rows, n_, m_.group);
      m_.fresh_jacobians = m_.groups <= kFreshJacobianEvaluations;
      m_.linearised_starts = m_.fresh_jacobians && !m_.step_start_work && segment_is_smooth(ws_);
    }
  }

  // The model's derivatives at `state` and time `t`, into d.
  void evaluate(const double* state, double t) {
    for (int k = 1; k <= n_; ++k) s_[k] = static_cast<float>(state[k]);
    s_[slot::kT] = static_cast<float>(t);
    ++m_.evaluations;
    eval_();
  }

  // The error test of an attempt from the estimate e_k.
  Measure measure(const double* e) const {
    const double ermax = static_cast<double>(s_[slot::kERMAX]);
    const float checkn = s_[slot::kCHECKN];
    const int one = static_cast<int>(std::nearbyint(std::fabs(checkn)));
    Measure m;
    if (checkn != 0.0f && one >= 1 && one <= n_) {
      m.error = std::fabs(e[one]) / ermax;
      m.state = one;
      return m;
    }
    m.state = 1;
    for (int k = 1; k <= n_; ++k) {
      const double scale = std::max(std::fabs(x_[k]), std::fabs(m_.next[k])) + 1.0;
      const double r = std::fabs(e[k]) / (ermax * scale);
      if (!(r <= m.error)) {
        m.error = r;
        m.state = k;
        if (std::isnan(r)) break;
      }
    }
    return m;
  }

  Measure attempt_explicit(double h) {
    constexpr const ExplicitPair& r = kDormandPrince;
    constexpr int kLast = ExplicitPair::kStages - 1;
    auto& k = m_.k;
    Vector& y = m_.next;
    for (int i = 1; i <= n_; ++i) k[0][i] = m_.f1[i];
    for (int stage = 1; stage <= kLast; ++stage) {
      const auto& a = r.a[static_cast<std::size_t>(stage)];
      for (int i = 1; i <= n_; ++i) {
        double sum = 0.0;
        for (int j = 0; j < stage; ++j)
          sum += a[static_cast<std::size_t>(j)] * k[static_cast<std::size_t>(j)][i];
        y[i] = x_[i] + h * sum;
      }
      evaluate(y.data(), t_ + r.c[static_cast<std::size_t>(stage)] * h);
      auto& into = k[static_cast<std::size_t>(stage)];
      for (int i = 1; i <= n_; ++i) into[i] = static_cast<double>(d_[i]);
    }
    Vector& e = m_.sum;
    for (int i = 1; i <= n_; ++i) {
      double sum = 0.0;
      for (int j = 0; j <= kLast; ++j)
        sum += r.e[static_cast<std::size_t>(j)] * k[static_cast<std::size_t>(j)][i];
      e[i] = h * sum;
    }
    return measure(e.data());
  }

  // Whether a state has moved far since J was made: by more than a part of
  // its size then or now (a reaction that starts from nothing makes its
  // stiffness as its products appear).
  bool moved_far() const {
    for (int k = 1; k <= n_; ++k) {
      const double before = m_.jacobian_state[k];
      const double size = std::max(std::fabs(before), std::fabs(x_[k]));
      if (std::fabs(x_[k] - before) > kJacobianStateChange * size) return true;
    }
    return false;
  }

  // J by differences of the model at the state `at` and time `t_at`,
  // whose derivatives are `f_at`: one evaluation for each group of states
  // whose derivatives' dependencies do not meet, all of its states moved at
  // once, t with one of them where the model reads it. The slots hold the
  // precise state again afterwards.
  void make_jacobian(double h, const double* at, const double* f_at, double t_at) {
    m_.jacobian_step = h;
    for (int k = 1; k <= n_; ++k) m_.jacobian_state[k] = at[k];
    constexpr double kRelative = 0x1p-12;  // about the square root of float's epsilon
    constexpr double kSmallest = 1e-6;
    const int n = n_;
    Vector& moved_by = m_.product;
    const bool reads_t = m_.rows[0].any();
    const float t_here = static_cast<float>(t_at);
    float t_moved = t_here;
    if (reads_t) {
      // t's step from the size of t (float's square root of epsilon of it,
      // with a floor), as the states'; made exact in single precision.
      const double delta = std::sqrt(0x1p-24 * std::max(std::fabs(t_at), 1e-5));
      t_moved = static_cast<float>(static_cast<double>(t_here) + delta);
      if (t_moved == t_here) t_moved = std::nextafter(t_here, 1e30f);
    }
    for (int g = 0; g < m_.groups; ++g) {
      for (int k = 1; k <= n; ++k) s_[k] = static_cast<float>(at[k]);
      const bool moves_t = reads_t && m_.group[0] == g;
      for (int j = 1; j <= n; ++j) {
        if (m_.group[j] != g) continue;
        const float base = s_[j];
        const double delta = kRelative * std::max(std::fabs(at[j]), kSmallest);
        float moved = static_cast<float>(static_cast<double>(base) + delta);
        if (moved == base) moved = std::nextafter(base, base >= 0.0f ? 1e30f : -1e30f);
        s_[j] = moved;
        moved_by[j] = static_cast<double>(moved) - static_cast<double>(base);
      }
      s_[slot::kT] = moves_t ? t_moved : t_here;
      ++m_.evaluations;
      eval_();
      if (moves_t) {
        const double by = static_cast<double>(t_moved) - static_cast<double>(t_here);
        for (int i = 1; i <= n; ++i)
          m_.time_derivative[i] = m_.rows[0][static_cast<std::size_t>(i)]
                                      ? (static_cast<double>(d_[i]) - f_at[i]) / by
                                      : 0.0;
      }
      for (int j = 1; j <= n; ++j) {
        if (m_.group[j] != g) continue;
        const States& reach = m_.rows[j];
        for (int i = 1; i <= n; ++i)
          m_.jacobian[static_cast<std::size_t>((i - 1) * n + (j - 1))] =
              reach[static_cast<std::size_t>(i)]
                  ? (static_cast<double>(d_[i]) - f_at[i]) / moved_by[j]
                  : 0.0;
      }
    }
    if (!reads_t)
      for (int i = 1; i <= n; ++i) m_.time_derivative[i] = 0.0;
    publish_precise();
    ++m_.jacobians;
    m_.jacobian_age = 0;
    m_.have_jacobian = true;
    m_.jacobian_current = true;
    m_.factored_step = 0.0;
  }

  Measure attempt_stiff(double h) {
    constexpr const RosenbrockRule& r = kRodas;
    constexpr int kStages = RosenbrockRule::kStages;
    // J is made at every step's start where it is cheap; otherwise again
    // where it may no longer serve: after a step that failed or that had to
    // shrink (a J that no longer describes the stiffness shows in nothing
    // else), once the step has grown well beyond the one J was made for or
    // a state has moved far (J of a reaction not yet started has no
    // stiffness in it), and after a number of steps.
    if (!m_.have_jacobian ||
        (!m_.jacobian_current &&
         (m_.fresh_jacobians || m_.rejected || m_.shrinking || m_.jacobian_age >= kJacobianAge ||
          h > kJacobianStepGrowth * m_.jacobian_step || moved_far())))
      make_jacobian(h, x_, m_.f1.data(), t_);
    const int n = n_;
    const double hg = h * r.gamma;
    if (m_.factored_step != h) {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const std::size_t at = static_cast<std::size_t>(i * n + j);
          m_.factors[at] = (i == j ? 1.0 : 0.0) - hg * m_.jacobian[at];
        }
      m_.factored_step = h;
      if (!factor(m_.factors.data(), m_.pivots.data(), n)) {
        m_.factored_step = 0.0;
        Measure failed;
        failed.error = HUGE_VAL;
        failed.state = 1;
        return failed;
      }
    }
    auto& g = m_.stage;
    Vector& y = m_.next;
    const Vector& ft = m_.time_derivative;
    for (int stage = 0; stage < kStages; ++stage) {
      const auto& a = r.a[static_cast<std::size_t>(stage)];
      const auto& sc = r.s[static_cast<std::size_t>(stage)];
      const double dh = r.d[static_cast<std::size_t>(stage)] * h;
      if (stage > 0) {
        for (int i = 1; i <= n; ++i) {
          double state = 0.0;
          for (int j = 0; j < stage; ++j)
            state += a[static_cast<std::size_t>(j)] * g[static_cast<std::size_t>(j)][i];
          y[i] = x_[i] + state;
        }
        evaluate(y.data(), t_ + r.c[static_cast<std::size_t>(stage)] * h);
        if (stage == kStages - 1 && m_.linearised_starts)
          for (int i = 1; i <= n; ++i) {
            m_.last_stage_state[i] = y[i];
            m_.last_stage_f[i] = static_cast<double>(d_[i]);
          }
      }
      auto& into = g[static_cast<std::size_t>(stage)];
      for (int i = 1; i <= n; ++i) {
        double coupling = 0.0;
        for (int j = 0; j < stage; ++j)
          coupling += sc[static_cast<std::size_t>(j)] * g[static_cast<std::size_t>(j)][i];
        const double f = stage > 0 ? static_cast<double>(d_[i]) : m_.f1[i];
        into[i] = hg * (f + coupling / h + dh * ft[i]);
      }
      solve(m_.factors.data(), m_.pivots.data(), n, into.data());
    }
    Vector& e = m_.sum;
    for (int i = 1; i <= n; ++i) {
      double update = 0.0;
      double estimate = 0.0;
      for (int j = 0; j < kStages; ++j) {
        const std::size_t at = static_cast<std::size_t>(j);
        update += r.b[at] * g[at][i];
        estimate += r.e[at] * g[at][i];
      }
      y[i] = x_[i] + update;
      e[i] = estimate;
    }
    return measure(e.data());
  }

  // Whether a step of h moves the precise t.
  bool moves_t(double h) const { return h > 0.0 && t_ + h > t_; }

  double order() const {
    return ws_.irule == kExplicitRule ? kDormandPrince.estimate_order : kRodas.estimate_order;
  }

  double next_step_factor(double error, double h, bool accepted) const {
    const Controller& c = ws_.irule == kStiffRule ? kPredictiveController : kPlainController;
    return step_factor(c, error, order(), accepted, accepted && m_.rejected, h, m_.error_before,
                       m_.step_before);
  }

  // What the arithmetic of a step thrown away raised (a stage far off the
  // solution can overflow, and a test of its error that is not a number
  // is invalid) is thrown away with it: `flags_before` are those pending
  // before the attempt.
  void reject(double h, const Measure& e, int flags_before) {
    ++m_.rejections;
    m_.rejected = true;
    const double next = h * next_step_factor(e.error, h, false);
    const float error = static_cast<float>(e.error * static_cast<double>(s_[slot::kERMAX]));
    const bool deadlock = next < static_cast<double>(s_[slot::kDTMIN]) || !moves_t(next);
    std::feclearexcept(kReportedFlags & ~flags_before);
    if (deadlock) {
      s_[slot::kERRMAX] = error;
      publish_precise();
      raise_deadlock(ws_, t_, h, e.state, error);
    }
    m_.rejected_state = e.state;
    m_.rejected_error = error;
    s_[slot::kDT] = static_cast<float>(next);
  }

  // A step that passes the test only because it is too short to change
  // any state the model sees, right after one that failed: no step can
  // meet ERMAX (one far below what single precision holds); going on would
  // take steps that show nothing for ever.
  bool passes_by_showing_nothing() const {
    if (!m_.rejected) return false;
    for (int k = 1; k <= n_; ++k)
      if (static_cast<float>(m_.next[k]) != static_cast<float>(x_[k])) return false;
    return true;
  }

  void accept(double h, double wanted, bool last, double error, double run_end) {
    if (passes_by_showing_nothing()) {
      s_[slot::kERRMAX] = m_.rejected_error;
      publish_precise();
      raise_deadlock(ws_, t_, h, m_.rejected_state, m_.rejected_error);
    }
    ++m_.steps;
    double next = h * next_step_factor(error, h, true);
    m_.shrinking = next < kShrinking * h;
    ++m_.jacobian_age;
    if (last) next = std::max(next, wanted);
    m_.error_before = error;
    m_.step_before = h;
    m_.rejected = false;
    m_.jacobian_current = false;
    const double most = static_cast<double>(s_[slot::kDTMAX]);
    if (most > 0.0) next = std::min(next, most);
    next = std::max(next, static_cast<double>(s_[slot::kDTMIN]));
    m_.t0 = t_;
    for (int i = 1; i <= n_; ++i) {
      m_.x0[i] = x_[i];
      x_[i] = m_.next[i];
    }
    t_ = last ? run_end : t_ + h;
    m_.t1 = t_;

    if (ws_.irule == kExplicitRule) {
      constexpr const ExplicitPair& r = kDormandPrince;
      constexpr int kLast = ExplicitPair::kStages - 1;
      const auto& k = m_.k;
      for (int i = 1; i <= n_; ++i) {
        const double change = x_[i] - m_.x0[i];
        const double spline = h * k[0][i] - change;
        double fifth = 0.0;
        for (int j = 0; j <= kLast; ++j)
          fifth += r.d[static_cast<std::size_t>(j)] * k[static_cast<std::size_t>(j)][i];
        m_.dense[0][i] = m_.x0[i];
        m_.dense[1][i] = change;
        m_.dense[2][i] = spline;
        m_.dense[3][i] = change - h * k[kLast][i] - spline;
        m_.dense[4][i] = h * fifth;
        m_.f1[i] = k[kLast][i];
      }
    }
    if (ws_.irule == kStiffRule) {
      constexpr const RosenbrockRule& r = kRodas;
      const auto& g = m_.stage;
      for (int i = 1; i <= n_; ++i) {
        double q0 = 0.0, q1 = 0.0;
        for (int j = 0; j < RosenbrockRule::kStages; ++j) {
          q0 += r.dense[0][static_cast<std::size_t>(j)] * g[static_cast<std::size_t>(j)][i];
          q1 += r.dense[1][static_cast<std::size_t>(j)] * g[static_cast<std::size_t>(j)][i];
        }
        m_.dense[0][i] = q0;
        m_.dense[1][i] = q1;
      }
    }
    s_[slot::kDT] = static_cast<float>(next);
    publish_precise();
    // Where the model is smooth and J is made at every step, rule 10 makes
    // it at once, at the last stage's state (the new state less the
    // estimate, at the same t), from the derivatives known there, and
    // takes the derivatives at the new state from them and J: the
    // difference is of the order of the estimate squared, and no
    // evaluation is spent on it.
    if (ws_.irule == kStiffRule && m_.linearised_starts) {
      make_jacobian(next, m_.last_stage_state.data(), m_.last_stage_f.data(), t_);
      const auto& e = m_.stage[RosenbrockRule::kStages - 1];
      const int n = n_;
      for (int i = 1; i <= n; ++i) {
        const double* row = m_.jacobian.data() + static_cast<std::size_t>((i - 1) * n);
        double change = 0.0;
        for (int j = 1; j <= n; ++j) change += row[j - 1] * e[j];
        m_.f1[i] = m_.last_stage_f[i] + change;
      }
      return;
    }
    // The evaluation that starts the next step: where operations act at
    // step starts, and always for rule 10 otherwise, whose stages end
    // elsewhere.
    if (ws_.irule == kStiffRule || m_.step_start_work) {
      s_[sim::kStepStart] = 1.0f;
      ++m_.evaluations;
      eval_();
      s_[sim::kStepStart] = -1.0f;
      for (int i = 1; i <= n_; ++i) m_.f1[i] = static_cast<double>(d_[i]);
    }
  }

  void publish_precise() {
    for (int k = 1; k <= n_; ++k) s_[k] = static_cast<float>(x_[k]);
    s_[slot::kT] = static_cast<float>(t_);
  }

  // The state at `point`, from the dense output of the last step.
  void show(double point) {
    const double h = m_.t1 - m_.t0;
    if (!(point < m_.t1) || !(h > 0.0)) {
      publish_precise();
      s_[slot::kT] = static_cast<float>(point);
      return;
    }
    if (ws_.irule == kExplicitRule) {
      const double theta = (point - m_.t0) / h;
      const double rest = 1.0 - theta;
      const auto& c = m_.dense;
      for (int i = 1; i <= n_; ++i)
        s_[i] = static_cast<float>(
            c[0][i] + theta * (c[1][i] + rest * (c[2][i] + theta * (c[3][i] + rest * c[4][i]))));
    } else {
      const double theta = (point - m_.t0) / h;
      const double rest = 1.0 - theta;
      const auto& q = m_.dense;
      for (int i = 1; i <= n_; ++i)
        s_[i] = static_cast<float>(rest * m_.x0[i] +
                                   theta * (x_[i] + rest * (q[0][i] + theta * q[1][i])));
    }
    s_[slot::kT] = static_cast<float>(point);
  }

  void poll() {
    if (--polls_ > 0) return;
    polls_ = kAttemptsPerKeyPoll;
    if (ws_.console.key_waiting()) {
      publish_precise();
      raise(kStopRunKey);
    }
  }

  Workspace& ws_;
  Memory& m_;
  Evaluate& eval_;
  float* s_;
  float* d_;
  double* x_;
  double& t_;
  int n_;
  int polls_ = kAttemptsPerKeyPoll;
};

// One communication interval of rule 9 or 10: returns with the state at
// `point` published in the slots and t set to it; the precise state stays
// at the end of the last accepted step, at or beyond the point.
template <typename Evaluate>
void interval(Workspace& ws, Evaluate& eval, double point, double run_end) {
  Stepper<Evaluate> stepper(ws, eval);
  stepper.run(point, run_end);
}

}  // namespace dense
}  // namespace veskal
