// Rules 9 (Dormand-Prince 5(4)) and 10 (the Rosenbrock rule RODAS)
// against the mathematics: their stability functions, their orders, their
// dense output, stiff problems with reference solutions, and their place in
// a run (points, continuation, term, keys, the step deadlock).
#include "simulation/dense_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "simulation/slots.h"
#include "tests/model_stub.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

struct ModelRun : test::ModelRun {
  using test::ModelRun::ModelRun;
  double x(int k) const { return ws.precise.x[static_cast<std::size_t>(k)]; }
  // Every step accepted, each of DT: the rule as a fixed-step rule.
  void fixed_steps() {
    r[slot::kERMAX] = 1e30f;
    r[slot::kDTMAX] = r[slot::kDT];
  }
};

void growth(Workspace& ws) {
  ws.real_store[201] = ws.real_store[1];
}
void oscillator(Workspace& ws) {
  ws.real_store[201] = ws.real_store[2];
  ws.real_store[202] = -ws.real_store[1];
}

// w . v = value for the weights w of a rule of at least the order.
template <typename V>
struct OrderCondition {
  V v;
  double value;
  int order;
};

// The weights b meet every condition, the embedded weights bh those up to
// `embedded_order` and fail one above it.
template <typename Conditions, typename V>
void expect_orders(const Conditions& conditions, const V& b, const V& bh, int embedded_order,
                   double tolerance) {
  const auto dot = [](const V& w, const V& v) {
    double sum = 0.0;
    for (std::size_t i = 0; i < w.size(); ++i) sum += w[i] * v[i];
    return sum;
  };
  bool embedded_fails_one_above = false;
  for (const auto& k : conditions) {
    EXPECT_NEAR(dot(b, k.v), k.value, tolerance) << k.value;
    if (k.order <= embedded_order)
      EXPECT_NEAR(dot(bh, k.v), k.value, tolerance) << k.value;
    else if (std::fabs(dot(bh, k.v) - k.value) > 1e-6)
      embedded_fails_one_above = true;
  }
  EXPECT_TRUE(embedded_fails_one_above);
}

// The tables against the order conditions of their kinds (Butcher's for the
// explicit pair, those of Hairer and Wanner's Rosenbrock rules with
// beta = alpha + gamma), worked out from the tables' numbers here.
TEST(DenseRules, TheDormandPrinceTableMeetsTheConditionsOfOrders5And4) {
  constexpr auto& r = dense::kDormandPrince;
  constexpr int s = dense::ExplicitPair::kStages;
  using V = std::array<double, s>;
  const auto& b = r.a[s - 1];  // the fifth order's weights: the last stage's row
  V bh{};
  for (int i = 0; i < s; ++i) bh[i] = b[i] - r.e[i];
  for (int i = 0; i < s; ++i) {
    double sum = 0.0;
    for (int j = 0; j < i; ++j) sum += r.a[i][j];
    EXPECT_NEAR(sum, r.c[i], 1e-15) << i;
  }
  const auto A = [&](const V& v) {
    V out{};
    for (int i = 0; i < s; ++i)
      for (int j = 0; j < i; ++j) out[i] += r.a[i][j] * v[j];
    return out;
  };
  const auto times = [](const V& u, const V& v) {
    V out{};
    for (int i = 0; i < s; ++i) out[i] = u[i] * v[i];
    return out;
  };
  V one;
  one.fill(1.0);
  const V c = r.c, c2 = times(c, c), c3 = times(c2, c), Ac = A(c);
  const OrderCondition<V> conditions[] = {
      {one, 1.0, 1},
      {c, 1.0 / 2, 2},
      {c2, 1.0 / 3, 3},
      {Ac, 1.0 / 6, 3},
      {c3, 1.0 / 4, 4},
      {times(c, Ac), 1.0 / 8, 4},
      {A(c2), 1.0 / 12, 4},
      {A(Ac), 1.0 / 24, 4},
      {times(c3, c), 1.0 / 5, 5},
      {times(c2, Ac), 1.0 / 10, 5},
      {times(Ac, Ac), 1.0 / 20, 5},
      {times(c, A(c2)), 1.0 / 15, 5},
      {times(c, A(Ac)), 1.0 / 30, 5},
      {A(c3), 1.0 / 20, 5},
      {A(times(c, Ac)), 1.0 / 40, 5},
      {A(A(c2)), 1.0 / 60, 5},
      {A(A(Ac)), 1.0 / 120, 5},
  };
  expect_orders(conditions, b, bh, 4, 1e-14);
}

// The table holds the rule in the form without products with J; back in
// Hairer and Wanner's first form (alpha, the couplings gamma with gamma on
// the diagonal, and the weights) it must meet their conditions: with
// G = (diag(1/gamma) - S)^-1, alpha = a G, the weights m G, and the stage
// times and the time derivative's weights the row sums of alpha and G.
TEST(DenseRules, TheRosenbrockTableMeetsTheConditionsOfOrders4And3AndIsStifflyAccurate) {
  constexpr auto& r = dense::kRodas;
  constexpr int s = dense::RosenbrockRule::kStages;
  using M = std::array<std::array<double, s>, s>;
  using V = std::array<double, s>;
  const double g = r.gamma;
  // G by forward substitution of the lower triangular diag(1/g) - S.
  M G{};
  for (int col = 0; col < s; ++col)
    for (int i = col; i < s; ++i) {
      double sum = i == col ? 1.0 : 0.0;
      for (int j = col; j < i; ++j) sum += r.s[i][j] * G[j][col];
      G[i][col] = sum * g;
    }
  M A{}, B{};  // alpha, and beta = alpha + gamma below the diagonal
  V alpha{}, beta{}, gamma_sum{};
  for (int i = 0; i < s; ++i)
    for (int j = 0; j < s; ++j) {
      for (int k = 0; k < s; ++k) A[i][j] += r.a[i][k] * G[k][j];
      gamma_sum[i] += G[i][j];
    }
  for (int i = 0; i < s; ++i)
    for (int j = 0; j < i; ++j) {
      alpha[i] += A[i][j];
      B[i][j] = A[i][j] + G[i][j];
      beta[i] += B[i][j];
    }
  for (int i = 0; i < s; ++i) {
    EXPECT_NEAR(alpha[i], r.c[i], 1e-14) << i;
    EXPECT_NEAR(gamma_sum[i], r.d[i], 1e-14) << i;
  }
  const auto weights = [&](const V& m) {
    V w{};
    for (int j = 0; j < s; ++j)
      for (int k = 0; k < s; ++k) w[j] += m[k] * G[k][j];
    return w;
  };
  const auto times = [&](const M& m, const V& v) {
    V out{};
    for (int i = 0; i < s; ++i)
      for (int j = 0; j < s; ++j) out[i] += m[i][j] * v[j];
    return out;
  };
  V one{}, a2{}, a3{};
  for (int i = 0; i < s; ++i) {
    one[i] = 1.0;
    a2[i] = alpha[i] * alpha[i];
    a3[i] = a2[i] * alpha[i];
  }
  V a_ab = times(A, beta);
  for (int i = 0; i < s; ++i) a_ab[i] *= alpha[i];
  const OrderCondition<V> conditions[] = {
      {one, 1.0, 1},
      {beta, 0.5 - g, 2},
      {a2, 1.0 / 3, 3},
      {times(B, beta), 1.0 / 6 - g + g * g, 3},
      {a3, 1.0 / 4, 4},
      {a_ab, 1.0 / 8 - g / 3, 4},
      {times(B, a2), 1.0 / 12 - g / 3, 4},
      {times(B, times(B, beta)), 1.0 / 24 - g / 2 + 1.5 * g * g - g * g * g, 4},
  };
  const V b = weights(r.b);
  V embedded_m = r.b;
  for (int j = 0; j < s; ++j) embedded_m[j] -= r.e[j];
  const V bh = weights(embedded_m);
  expect_orders(conditions, b, bh, 3, 1e-13);
  // Stiffly accurate: the weights are the last stage's row of alpha + G, so
  // that R at infinity is 0.
  for (int j = 0; j < s; ++j) EXPECT_NEAR(b[j], A[s - 1][j] + G[s - 1][j], 1e-13) << j;
}

// One step of h = 1 on x' = x gives the stability function at 1. That of
// Dormand-Prince is the Taylor polynomial of e^z to degree 5 plus z^6/600.
TEST(DenseRules, OneDormandPrinceStepIsItsStabilityPolynomial) {
  test::model = growth;
  ModelRun run(dense::kExplicitRule, {1.0f}, 1.0f, 1.0f, 2.0f);
  run.fixed_steps();
  test::run_with_model(run.ws);
  const double r = 1.0 + 1.0 + 1.0 / 2 + 1.0 / 6 + 1.0 / 24 + 1.0 / 120 + 1.0 / 600;
  EXPECT_NEAR(run.x(1), r, 2e-6);
  EXPECT_GT(std::fabs(run.x(1) - std::exp(1.0)), 2e-5);  // not e itself
  EXPECT_EQ(dense::memory(run.ws).steps, 1);
}

// For x' = lambda x the Jacobian by differences is exact, and one step of
// the Rosenbrock rule is R(z) = 1 + z b'(I - zB)^-1 1 with B the sum of its
// alpha and gamma coefficients: 0.368181878405533 at z = -1 (worked out
// apart from the rule's code, by solving that 6 by 6 system in the first
// form). L-stability: R vanishes as z goes to minus infinity (as 8.8/z),
// so one step of 1 on a time constant of 2^-20 leaves next to nothing (a
// power of two, so that the differences in single precision give J
// exactly).
TEST(DenseRules, OneRosenbrockStepIsItsStabilityFunctionAndDampsStiffModes) {
  const struct {
    float lambda;
    double expected;
    double tolerance;
  } cases[] = {{-1.0f, 0.36818187840553296, 1e-6}, {-1048576.0f, 0.0, 1e-5}};
  for (const auto& c : cases) {
    test::model = [&](Workspace& ws) { ws.real_store[201] = c.lambda * ws.real_store[1]; };
    ModelRun run(dense::kStiffRule, {1.0f}, 1.0f, 1.0f, 2.0f);
    run.fixed_steps();
    test::run_with_model(run.ws);
    EXPECT_NEAR(run.x(1), c.expected, c.tolerance) << c.lambda;
    EXPECT_EQ(dense::memory(run.ws).steps, 1) << c.lambda;
  }
}

// The global error at the end of a run of fixed steps h, h/2, h/4: the
// error falls by 2^p per halving for a rule of order p.
template <typename Model, typename Exact>
std::vector<double> errors_of(int rule, Model model, std::vector<float> x0, float tmax,
                              std::initializer_list<float> steps, Exact exact) {
  std::vector<double> errors;
  for (float h : steps) {
    test::model = model;
    ModelRun run(rule, x0, tmax, h, 2.0f);
    run.fixed_steps();
    test::run_with_model(run.ws);
    errors.push_back(exact(run));
  }
  return errors;
}

TEST(DenseRules, OrdersMeasuredByHalvingTheStep) {
  // x' = -x + cos t, x = (cos t + sin t + e^-t) / 2.
  const auto forced = [](Workspace& ws) {
    ws.real_store[201] = -ws.real_store[1] + std::cos(ws.real_store[slot::kT]);
  };
  const auto forced_error = [](const ModelRun& r) {
    return std::fabs(r.x(1) - (std::cos(2.0) + std::sin(2.0) + std::exp(-2.0)) / 2.0);
  };
  // x'' = -x from x = 1: cos t.
  const auto oscillator_error = [](const ModelRun& r) {
    return std::fabs(r.x(1) - std::cos(4.0)) + std::fabs(r.x(2) + std::sin(4.0));
  };
  const auto dp =
      errors_of(dense::kExplicitRule, forced, {1.0f}, 2.0f, {1.0f, 0.5f, 0.25f}, forced_error);
  const auto ros = errors_of(dense::kStiffRule, oscillator, {1.0f, 0.0f}, 4.0f,
                             {0.5f, 0.25f, 0.125f}, oscillator_error);
  for (std::size_t i = 0; i + 1 < dp.size(); ++i) {
    const double p9 = std::log2(dp[i] / dp[i + 1]);
    const double p10 = std::log2(ros[i] / ros[i + 1]);
    EXPECT_GT(p9, 4.5) << i << " " << dp[i] << " " << dp[i + 1];
    EXPECT_LT(p9, 6.0) << i;
    EXPECT_GT(p10, 3.6) << i << " " << ros[i] << " " << ros[i + 1];
    EXPECT_LT(p10, 4.6) << i;
  }
  // Rule 10 follows the model's derivative by t, by a difference in single
  // precision: without it the rule's order on a forced model falls to 1
  // (an error of about 2E-3 at a step of 0.1 here).
  const auto forced10 = errors_of(dense::kStiffRule, forced, {1.0f}, 2.0f, {0.1f}, forced_error);
  EXPECT_LT(forced10[0], 1e-6);
}

// The points of a run: interpolated on t0 + k interval exactly (with
// DTMAX above the interval, far fewer steps than points), close to the
// exact solution between the steps, and the last one on TMAX.
TEST(DenseRules, PointsAreInterpolatedWhereTheyFall) {
  for (int rule : {dense::kExplicitRule, dense::kStiffRule}) {
    SCOPED_TRACE(rule);
    std::vector<std::pair<float, float>> points;
    test::model = [&](Workspace& ws) {
      oscillator(ws);
      if (!std::signbit(ws.real_store[sim::kOutputPass]))
        points.emplace_back(ws.real_store[slot::kT], ws.real_store[1]);
    };
    ModelRun run(rule, {1.0f, 0.0f}, 10.0f, 0.1f, 201.0f);
    run.r[slot::kERMAX] = rule == dense::kExplicitRule ? 1e-8f : 1e-7f;
    run.r[slot::kDTMAX] = 10.0f;
    test::run_with_model(run.ws);
    ASSERT_EQ(points.size(), 201u);
    const float interval = 10.0f / 200.0f;
    for (std::size_t k = 0; k < points.size(); ++k) {
      const float t =
          k == 200 ? 10.0f
                   : static_cast<float>(static_cast<double>(k) * static_cast<double>(interval));
      EXPECT_EQ(points[k].first, t) << k;
      EXPECT_NEAR(points[k].second, std::cos(static_cast<double>(t)), 2e-5) << k;
    }
    if (rule == dense::kExplicitRule) {
      EXPECT_LT(dense::memory(run.ws).steps, 200);
    }
    EXPECT_EQ(run.ws.precise.t, 10.0);  // the last step ends on TMAX
  }
}

// Two runs of 5 continue each other as one run of 10 does.
TEST(DenseRules, ARunThatContinuesGoesOnFromTheLastStep) {
  for (int rule : {dense::kExplicitRule, dense::kStiffRule}) {
    SCOPED_TRACE(rule);
    test::model = oscillator;
    ModelRun whole(rule, {1.0f, 0.0f}, 10.0f, 0.1f, 11.0f);
    whole.r[slot::kERMAX] = 1e-7f;
    test::run_with_model(whole.ws);
    test::model = oscillator;
    ModelRun halves(rule, {1.0f, 0.0f}, 5.0f, 0.1f, 6.0f);
    halves.r[slot::kERMAX] = 1e-7f;
    test::run_with_model(halves.ws);
    test::run_with_model(halves.ws);
    EXPECT_EQ(halves.r[slot::kT], 10.0f);
    EXPECT_NEAR(halves.x(1), std::cos(10.0), 2e-5);
    EXPECT_NEAR(halves.x(1), whole.x(1), 2e-5);
  }
}

// A hundred states, each its own time constant (1 to 1/100: stiff for rule
// 9's steps at the slow end), against e^(-k t).
TEST(DenseRules, AHundredStates) {
  for (int rule : {dense::kExplicitRule, dense::kStiffRule}) {
    SCOPED_TRACE(rule);
    test::model = [](Workspace& ws) {
      for (int k = 1; k <= 100; ++k)
        ws.real_store[static_cast<std::size_t>(200 + k)] =
            -static_cast<float>(k) * ws.real_store[static_cast<std::size_t>(k)];
    };
    ModelRun run(rule, std::vector<float>(100, 1.0f), 1.0f, 0.01f, 11.0f);
    run.r[slot::kERMAX] = 1e-6f;
    test::run_with_model(run.ws);
    for (int k = 1; k <= 100; ++k) EXPECT_NEAR(run.x(k), std::exp(-k), 2e-5) << k;
  }
}

TEST(DenseRules, AKeyStopsTheRunInsideALongInterval) {
  for (int rule : {dense::kExplicitRule, dense::kStiffRule}) {
    test::model = oscillator;
    ModelRun run(rule, {1.0f, 0.0f}, 1000.0f, 0.01f, 2.0f);
    run.r[slot::kERMAX] = 1e-7f;
    run.s.console.interrupt_after(3);
    EXPECT_EQ(test::error_of([&] { test::run_with_model(run.ws); }), kStopRunKey) << rule;
    EXPECT_LT(run.r[slot::kT], 100.0f) << rule;
    // The slots hold the state of the last step's end.
    EXPECT_EQ(run.r[1], static_cast<float>(run.x(1))) << rule;
  }
}

// A first step far too long for x' = -x^3 from x = 1000: its stages
// overflow to infinity and to values that are not a number, the attempt is
// thrown away, and so is what its arithmetic raised; the shorter steps that
// follow are exact enough and raise nothing (x = 1/sqrt(2t + 1e-6)).
TEST(DenseRules, AnAttemptThrownAwayTakesItsArithmeticFlagsWithIt) {
  for (int rule : {dense::kExplicitRule, dense::kStiffRule}) {
    SCOPED_TRACE(rule);
    test::model = [](Workspace& ws) {
      const float x = ws.real_store[1];
      ws.real_store[201] = -x * x * x;
    };
    ModelRun run(rule, {1000.0f}, 1.0f, 100.0f, 2.0f);
    run.r[slot::kERMAX] = 1e-6f;
    EXPECT_EQ(test::error_of([&] { test::run_with_model(run.ws); }), 0);
    EXPECT_GT(dense::memory(run.ws).rejections, 0);
    EXPECT_NEAR(run.x(1), 1.0 / std::sqrt(2.0 + 1e-6), 1e-5);
  }
}

// A program run on both engines: the screen, the slots and the journal.
struct Outcome {
  std::string screen;
  std::string journal;
  std::array<float, kRealSlots> slots{};
  double t = 0.0;
};

Outcome run_program(const std::string& program, bool native) {
  test::ScratchFolder folder(test::ScratchFolder::kEnter);
  EXPECT_TRUE(folder.ready());
  test::Session s;
  s.ws->native_engine = native;
  Outcome o;
  o.screen = s.run(program + "run\n");
  o.journal = s.journal_text();
  o.slots = s.ws->real_store;
  o.t = s.ws->precise.t;
  return o;
}

struct StiffCase {
  const char* name;
  std::string program;
  std::vector<double> reference;  // the states at TMAX
  double tolerance = 1e-5;        // of |x - reference| / (|reference| + 1)
};

// Reference values: SciPy's Radau at rtol = atol = 1e-12 in double (HIRES's
// agree with the published ones of the stiff test set).
TEST(DenseRules, StiffProblemsAgainstTheirReferences) {
  const StiffCase cases[] = {
      {"Robertson",
       "10 a=1|b=0|c=0|TMAX=40|NN=5|irule 10|ERMAX=1E-7|DT=1E-5\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt a=0-0.04*a+1E+4*b*c\n60 d/dt b=0.04*a-1E+4*b*c-3E+7*b*b\n70 d/dt c=3E+7*b*b\n",
       {7.15827069e-01, 9.18553476e-06, 2.84163746e-01}},
      // The loosest bound and the first step at its default (half the
      // interval): J made at the start, where the reaction has not begun,
      // has no stiffness in it, and must be made again as it starts.
      {"Robertson, ERMAX 1E-3, DT at its default",
       "10 a=1|b=0|c=0|TMAX=40|NN=2|irule 10|ERMAX=1E-3\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt a=0-0.04*a+1E+4*b*c\n60 d/dt b=0.04*a-1E+4*b*c-3E+7*b*b\n70 d/dt c=3E+7*b*b\n",
       {7.15827069e-01, 9.18553476e-06, 2.84163746e-01},
       1e-3},
      {"Van der Pol, mu = 1000",
       "10 mu=1000|x=2|y=0|TMAX=3000|NN=7|irule 10|ERMAX=1E-7\n20 drun\n30 STOP\n40 DYNAMIC\n"
       "50 d/dt x=y\n60 d/dt y=mu*(1-x*x)*y-x\n",
       {-1.51060694e+00, 1.17838000e-03}},
      {"HIRES",
       "10 y1=1|y2=0|y3=0|y4=0|y5=0|y6=0|y7=0|y8=0.0057\n"
       "20 TMAX=321.8122|NN=2|irule 10|ERMAX=1E-7|DT=1E-4\n30 drun\n40 STOP\n50 DYNAMIC\n"
       "60 d/dt y1=0-1.71*y1+0.43*y2+8.32*y3+0.0007\n70 d/dt y2=1.71*y1-8.75*y2\n"
       "80 d/dt y3=0-10.03*y3+0.43*y4+0.035*y5\n90 d/dt y4=8.32*y2+1.71*y3-1.12*y4\n"
       "100 d/dt y5=0-1.745*y5+0.43*y6+0.43*y7\n"
       "110 d/dt y6=0-280*y6*y8+0.69*y4+1.71*y5-0.43*y6+0.69*y7\n"
       "120 d/dt y7=280*y6*y8-1.81*y7\n130 d/dt y8=0-280*y6*y8+1.81*y7\n",
       {7.37131257e-04, 1.44248573e-04, 5.88872974e-05, 1.17565134e-03, 2.38635620e-03,
        6.23896825e-03, 2.84999840e-03, 2.85000160e-03}},
  };
  for (const StiffCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome native = run_program(c.program, true);
    const Outcome portable = run_program(c.program, false);
    EXPECT_EQ(native.screen.find("Error"), std::string::npos) << native.screen;
    for (std::size_t k = 0; k < c.reference.size(); ++k) {
      const double ref = c.reference[k];
      const double got = static_cast<double>(native.slots[k + 1]);
      EXPECT_LT(std::fabs(got - ref) / (std::fabs(ref) + 1.0), c.tolerance) << k << " " << got;
    }
    EXPECT_EQ(std::memcmp(native.slots.data(), portable.slots.data(), sizeof native.slots), 0);
    EXPECT_EQ(native.t, portable.t);
  }
}

TEST(DenseRules, BothEnginesGiveTheSameRunsBitForBit) {
  for (int rule : {dense::kExplicitRule, dense::kStiffRule}) {
    SCOPED_TRACE(rule);
    const std::string program = "10 x=2|v=0|TMAX=20|NN=41|ERMAX=1E-6|irule " +
                                std::to_string(rule) +
                                "\n20 drun\n30 STOP\n40 DYNAMIC\n50 d/dt x=v\n"
                                "60 d/dt v=10*(1-x*x)*v-x\n70 type x,v\n";
    const Outcome native = run_program(program, true);
    const Outcome portable = run_program(program, false);
    EXPECT_EQ(native.screen.find("Error"), std::string::npos) << native.screen;
    EXPECT_EQ(native.screen, portable.screen);
    EXPECT_EQ(std::memcmp(native.slots.data(), portable.slots.data(), sizeof native.slots), 0);
  }
}

// Rule 10's Jacobian by groups of states whose derivatives' dependencies
// do not meet: the dependencies the segment's operations give (a value used
// before the statement that assigns it is the last evaluation's, and is
// followed too), and every state everywhere where a routine reads slots of
// its own.
TEST(DenseRules, TheJacobianIsFoundByGroupsOfIndependentStates) {
  const std::string chain =
      "10 x1=1|x2=0|x3=0|x4=0|x5=0|x6=0|y=0|TMAX=0.1|NN=2|irule 10\n20 drun\n30 STOP\n"
      "40 DYNAMIC\n50 d/dt x1=0.001*y-x1\n60 y=x6*x6\n70 d/dt x2=x1-x2\n80 d/dt x3=x2-x3\n"
      "90 d/dt x4=x3-x4\n100 d/dt x5=x4-x5\n110 d/dt x6=x5-x6\n";
  const struct {
    std::string program;
    int groups;
  } cases[] = {
      {chain, 2},
      // func reads a table of its own: every state and t reach every
      // derivative, t in a group of its own.
      {"5 dimension F[4]\n" + chain + "120 func z=F,x3\n", 7},
  };
  for (const auto& c : cases) {
    test::ScratchFolder folder(test::ScratchFolder::kEnter);
    test::Session s;
    const std::string screen = s.run(c.program + "run\n");
    EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;
    const dense::Memory& m = dense::memory(*s.ws);
    EXPECT_EQ(m.groups, c.groups);
    if (c.groups == 2) {
      // x_j reaches its own derivative and the next; x6 also x1's, through y.
      for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= 6; ++i)
          EXPECT_EQ(m.rows[j][i], i == j || i == j + 1 || (j == 6 && i == 1)) << j << " " << i;
      // Each Jacobian took one evaluation per group.
      EXPECT_GT(m.jacobians, 0);
    }
  }
}

// What a step of rule 10 costs: five stages an attempt and a Jacobian of
// one evaluation per group a step; on a smooth model the derivatives at
// the step's start come from the last stage's and J, elsewhere (a switch)
// from one more evaluation a step.
TEST(DenseRules, EachStepOfRule10CostsItsStagesAndItsJacobian) {
  const struct {
    const char* extra;
    bool linearised;
  } cases[] = {{"", true}, {"70 w=swtch(x)\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    test::ScratchFolder folder(test::ScratchFolder::kEnter);
    test::Session s;
    const std::string screen =
        s.run(std::string("10 x=2|v=0|mu=1000|TMAX=1000|NN=2|irule 10|ERMAX=1E-5\n20 drun\n"
                          "30 STOP\n40 DYNAMIC\n50 d/dt x=v\n60 d/dt v=mu*(1-x*x)*v-x\n") +
              c.extra + "run\n");
    EXPECT_EQ(screen.find("Error"), std::string::npos) << screen;
    const dense::Memory& m = dense::memory(*s.ws);
    EXPECT_EQ(m.linearised_starts, c.linearised);
    EXPECT_EQ(m.groups, 2);
    EXPECT_GT(m.steps, 50);
    const long attempts = m.steps + m.rejections;
    EXPECT_EQ(m.evaluations, 5 * attempts + m.groups * m.jacobians + (c.linearised ? 0 : m.steps));
    // J is made at every step's start; made at each step's end, it is made
    // once more for a step the run does not take.
    EXPECT_EQ(m.jacobians, m.steps + (c.linearised ? 1 : 0));
    // x at t = 1000 by SciPy's Radau at 1e-12 (LSODA agrees to 3E-10),
    // within what ERMAX 1E-5 gives over a fast transition.
    EXPECT_NEAR(s.ws->precise.x[1], -1.86364625, 1e-3);
  }
}

// A chain of 40 states on rule 10, whose Jacobian takes two evaluations,
// against x_k = t^(k-1) e^-t / (k-1)!.
TEST(DenseRules, AChainOfFortyStatesByGroupsMatchesItsSolution) {
  std::string p = "10 x1=1\n";
  int line = 20;
  const auto add = [&](const std::string& text) {
    p += std::to_string(line) + " " + text + "\n";
    line += 10;
  };
  for (int k = 2; k <= 40; ++k) add("x" + std::to_string(k) + "=0");
  add("TMAX=1|NN=2|irule 10|ERMAX=1E-7");
  add("drun");
  add("STOP");
  add("DYNAMIC");
  add("d/dt x1=0-x1");
  for (int k = 2; k <= 40; ++k)
    add("d/dt x" + std::to_string(k) + "=x" + std::to_string(k - 1) + "-x" + std::to_string(k));
  for (bool native : {true, false}) {
    const Outcome o = run_program(p, native);
    EXPECT_EQ(o.screen.find("Error"), std::string::npos) << o.screen;
    double factorial = 1.0;
    for (int k = 1; k <= 40; ++k) {
      if (k > 1) factorial *= k - 1;
      EXPECT_NEAR(o.slots[static_cast<std::size_t>(k)], std::exp(-1.0) / factorial, 2e-6) << k;
    }
  }
}

// A model with a switch and a limiter: the corners cost steps, the result
// stays that of the mathematics.
TEST(DenseRules, SwitchesAndLimitersCostStepsNotTheResult) {
  const char* program =
      "10 x=0|y=0|TMAX=2|NN=3|ERMAX=1E-6\n20 irule 9\n30 drun\n40 print x;y\n50 reset\n"
      "60 irule 10\n70 drun\n80 print x;y\n90 STOP\n100 DYNAMIC\n"
      "110 d/dt x=swtch(t-1)\n120 d/dt y=lim(1.5-t)\n";
  const Outcome o = run_program(program, true);
  EXPECT_EQ(o.screen.find("Error"), std::string::npos) << o.screen;
  // x = t - 1 after t = 1, y = integral of max(1.5 - t, 0) = 1.125.
  const float x = o.slots[1];
  EXPECT_NEAR(x, 1.0f, 1e-4f);
  EXPECT_NE(o.screen.find(" 1.00000E+00 1.12500E+00"), std::string::npos) << o.screen;
}

// term acts at a step's start, once per accepted step: the run ends at the
// end of the first step beyond t = 0.55, never at a rejected attempt or
// between steps.
TEST(DenseRules, TermEndsTheRunAtTheEndOfAnAcceptedStep) {
  for (int rule : {dense::kExplicitRule, dense::kStiffRule}) {
    SCOPED_TRACE(rule);
    const std::string program = "10 x=1|v=0|TMAX=2|NN=3|ERMAX=1E-5|irule " + std::to_string(rule) +
                                "\n20 drun\n30 STOP\n40 DYNAMIC\n50 d/dt x=v\n60 d/dt v=0-x\n"
                                "70 term t-0.55\n";
    const Outcome o = run_program(program, true);
    EXPECT_EQ(o.screen.find("Error"), std::string::npos) << o.screen;
    EXPECT_GE(o.slots[slot::kT], 0.55f);
    EXPECT_LT(o.slots[slot::kT], 1.0f);
    EXPECT_EQ(o.slots[slot::kT], static_cast<float>(o.t));
  }
}

// An error bound no step can meet, far below what single precision holds:
// error 94, once the steps that pass it are too short to show anything
// (DTMIN at its default) or shorter than a DTMIN set; the journal names t,
// the step tried and the state that failed the test.
TEST(DenseRules, AnUnreachableBoundIsADeadlockTheJournalExplains) {
  for (const char* dtmin : {"", "|DTMIN=1E-6"}) {
    SCOPED_TRACE(dtmin);
    const std::string program = std::string("10 x=1|v=0|TMAX=1|NN=3|ERMAX=1E-30|CHECKN=2") + dtmin +
                                "\n20 irule 9\n30 drun\n40 STOP\n50 DYNAMIC\n"
                                "60 d/dt x=v\n70 d/dt v=0-x\n";
    const Outcome o = run_program(program, true);
    EXPECT_NE(o.screen.find("Error 94 at Line 30"), std::string::npos) << o.screen;
    EXPECT_NE(o.journal.find("-- step deadlock at t = "), std::string::npos) << o.journal;
    EXPECT_NE(o.journal.find(": step "), std::string::npos) << o.journal;
    EXPECT_NE(o.journal.find(" failed the error test of v (error "), std::string::npos)
        << o.journal;
    EXPECT_GT(o.slots[slot::kERRMAX], 0.0f);
  }
}

// DTMIN left by a run of rule 4 (DT/16) is that rule's default, not a
// bound the user set: rule 10 puts its own in its place, and rule 4 takes
// its own again afterwards.
TEST(DenseRules, EachKindOfRuleHasItsOwnDefaultDtmin) {
  test::model = oscillator;
  ModelRun run(4, {1.0f, 0.0f}, 1.0f, 0.1f, 11.0f);
  test::run_with_model(run.ws);
  EXPECT_FLOAT_EQ(run.r[slot::kDTMIN], 0.1f / 16.0f);
  run.ws.irule = dense::kStiffRule;
  test::run_with_model(run.ws);
  EXPECT_LT(run.r[slot::kDTMIN], 1e-6f);
  run.ws.irule = 4;
  run.r[slot::kDT] = 0.1f;
  test::run_with_model(run.ws);
  EXPECT_FLOAT_EQ(run.r[slot::kDTMIN], 0.1f / 16.0f);
  // A DTMIN the user typed stays.
  run.r[slot::kDTMIN] = 0.001f;
  run.ws.irule = dense::kExplicitRule;
  test::run_with_model(run.ws);
  EXPECT_FLOAT_EQ(run.r[slot::kDTMIN], 0.001f);
}

TEST(DenseRules, TheLinearSolveWithPivoting) {
  // A matrix that needs row interchanges: the first pivot is 0.
  double a[9] = {0, 2, 1, 1, 1, 1, 2, 1, 3};
  int pivots[3];
  ASSERT_TRUE(dense::factor(a, pivots, 3));
  // Solution (1, 2, 3): b = A x.
  double b[4] = {0, 2 * 2 + 3, 1 + 2 + 3, 2 + 2 + 9};
  dense::solve(a, pivots, 3, b);
  EXPECT_NEAR(b[1], 1.0, 1e-14);
  EXPECT_NEAR(b[2], 2.0, 1e-14);
  EXPECT_NEAR(b[3], 3.0, 1e-14);
  double singular[4] = {1, 2, 2, 4};
  EXPECT_FALSE(dense::factor(singular, pivots, 2));
}

}  // namespace
}  // namespace veskal
