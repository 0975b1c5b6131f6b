// The integration rules against the mathematics, with the model written as
// a C++ derivative function in place of a compiled segment.
#include "simulation/integration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/keywords.h"
#include "simulation/segment.h"
#include "simulation/slots.h"
#include "tests/model_stub.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using test::Session;

// A fresh run of `rule` with the states `x` at t = 0.
struct ModelRun : test::ModelRun {
  using test::ModelRun::ModelRun;
  double x(int k) const { return ws.precise.x[static_cast<std::size_t>(k)]; }
};

void decay(Workspace& ws) {
  ws.real_store[201] = -ws.real_store[1];
}
void oscillator(Workspace& ws) {
  ws.real_store[201] = ws.real_store[2];
  ws.real_store[202] = -ws.real_store[1];
}

TEST(Rules, FourthOrderRungeKuttaOnDecay) {
  test::model = decay;
  {
    ModelRun one(3, {1.0f}, 0.1f, 0.1f, 2.0f);
    test::run_with_model(one.ws);
    // 1 - h + h^2/2 - h^3/6 + h^4/24 for h = 0.1
    EXPECT_NEAR(one.r[1], 0.9048375f, 1e-7f);
  }
  test::model = decay;
  ModelRun second(3, {1.0f}, 1.0f, 0.1f, 11.0f);
  test::run_with_model(second.ws);
  EXPECT_NEAR(second.r[1], std::exp(-1.0), 1e-5);
  EXPECT_FLOAT_EQ(second.r[slot::kT], 1.0f);
}

TEST(Rules, EulerOnAConstantSlopeGivesXEqualToTAtEveryPoint) {
  std::vector<std::pair<float, float>> points;
  test::model = [&](Workspace& ws) {
    ws.real_store[201] = 1.0f;
    if (!std::signbit(ws.real_store[sim::kOutputPass]))
      points.emplace_back(ws.real_store[slot::kT], ws.real_store[1]);
  };
  ModelRun run(2, {0.0f}, 1.0f, 0.1f, 11.0f);
  test::run_with_model(run.ws);
  ASSERT_EQ(points.size(), 11u);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].first, points[i].second) << i;
    EXPECT_NEAR(points[i].first, 0.1 * static_cast<double>(i), 1e-6) << i;
  }
}

// The energy x^2 + v^2 of x'' = -x after a run of 10 s, from the precise
// state, minus its start value 1.
double energy_error(int rule, float dt) {
  test::model = oscillator;
  ModelRun run(rule, {1.0f, 0.0f}, 10.0f, dt, 11.0f);
  float* r = run.r;
  // The variable-step rules as fixed steps: no rejection, no doubling.
  r[slot::kERMAX] = 1e30f;
  r[slot::kERMIN] = 1e-30f;
  r[slot::kDTMIN] = 1e-9f;
  test::run_with_model(run.ws);
  return std::fabs(run.x(1) * run.x(1) + run.x(2) * run.x(2) - 1.0);
}

// One step of a rule with amplification R(ih) changes the energy by the
// factor |R(ih)|^2: Euler 1 + h^2, Heun 1 + h^4/4, Kutta's third-order
// rule 1 - h^4/12 + h^6/36, RK4 1 - h^6/72. Over a fixed time that is an
// energy error of order 1, 3, 3 and 5 in h.
TEST(Rules, OscillatorEnergyKeepsToTheOrderOfEachRule) {
  const struct {
    int rule;
    double order;
    float dt;
  } cases[] = {{2, 1, 0.01f}, {1, 3, 0.05f}, {5, 3, 0.05f}, {7, 3, 0.05f},
               {3, 5, 0.25f}, {4, 5, 0.25f}, {8, 3, 0.1f}};
  for (const auto& c : cases) {
    const double coarse = energy_error(c.rule, c.dt);
    const double fine = energy_error(c.rule, c.dt / 2.0f);
    const double measured = std::log2(coarse / fine);
    EXPECT_NEAR(measured, c.order, 0.25) << "irule " << c.rule << ": " << coarse << " " << fine;
  }
}

// The restricted three-body problem: the periodic orbit of Arenstorf.
void arenstorf(Workspace& ws) {
  const double mu = 0.012277471, nu = 1.0 - mu;
  const float* r = ws.real_store.data();
  const double y1 = r[1], y2 = r[2], v1 = r[3], v2 = r[4];
  const double d1 = std::pow((y1 + mu) * (y1 + mu) + y2 * y2, 1.5);
  const double d2 = std::pow((y1 - nu) * (y1 - nu) + y2 * y2, 1.5);
  ws.real_store[201] = r[3];
  ws.real_store[202] = r[4];
  ws.real_store[203] = static_cast<float>(y1 + 2 * v2 - nu * (y1 + mu) / d1 - mu * (y1 - nu) / d2);
  ws.real_store[204] = static_cast<float>(y2 - 2 * v1 - nu * y2 / d1 - mu * y2 / d2);
}

TEST(Rules, VariableStepFollowsTheArenstorfOrbitBackToItsStart) {
  test::model = arenstorf;
  const float period = 17.0652165601579625588917206249f;
  ModelRun run(4, {0.994f, 0.0f, 0.0f, -2.00158510637908252240537862224f}, period, 1e-3f, 101.0f);
  run.r[slot::kERMAX] = 1e-6f;
  run.r[slot::kDTMIN] = 1e-9f;
  test::run_with_model(run.ws);
  EXPECT_FLOAT_EQ(run.r[slot::kT], period);
  EXPECT_NEAR(run.x(1), 0.994, 0.02);
  EXPECT_NEAR(run.x(2), 0.0, 0.02);
}

TEST(Rules, FixedStepsThatDoNotDivideTheIntervalOutputWithoutDrift) {
  for (int rule : {1, 2, 3, 5}) {
    std::vector<float> times;
    test::model = [&](Workspace& ws) {
      ws.real_store[201] = 1.0f;
      if (!std::signbit(ws.real_store[sim::kOutputPass])) times.push_back(ws.real_store[slot::kT]);
    };
    ModelRun run(rule, {0.0f}, 10.0f, 0.03f, 101.0f);
    test::run_with_model(run.ws);
    // Point k comes at the first step whose t is at or beyond t0 + k times
    // the interval (both in single precision, as the slots hold them); the
    // points do not drift, however many steps went before.
    ASSERT_EQ(times.size(), 101u) << rule;
    const double dt = 0.03f, interval = 0.1f;
    for (int k = 1; k < 101; ++k) {
      const float point = static_cast<float>(k * interval);
      int steps = 0;
      while (static_cast<float>(steps * dt) < point) ++steps;
      EXPECT_NEAR(times[static_cast<std::size_t>(k)], steps * dt, 1e-6) << rule << " " << k;
      EXPECT_LT(times[static_cast<std::size_t>(k)] - point, dt) << rule << " " << k;
    }
  }
}

TEST(Rules, VariableStepShortensToTheCommunicationPointAndRestoresDT) {
  test::model = [](Workspace& ws) { ws.real_store[201] = 0.0f; };
  ModelRun run(7, {1.0f}, 1.0f, 0.1f, 2.0f);
  run.r[slot::kDTMAX] = 1.0f;
  test::run_with_model(run.ws);
  // Steps of 0.1, 0.2 and 0.4 (no error, so DT doubles), then 0.3 to the
  // point; DT returns to the 0.8 it had.
  EXPECT_FLOAT_EQ(run.r[slot::kT], 1.0f);
  EXPECT_FLOAT_EQ(run.r[slot::kDT], 0.8f);
}

TEST(Rules, CheckNChoosesTheStateWhoseErrorIsTested) {
  const auto model = [](Workspace& ws) {
    ws.real_store[201] = 0.0f;
    ws.real_store[202] = 100.0f * ws.real_store[slot::kT];
  };
  for (float checkn : {1.0f, -1.0f, 0.0f, 2.0f}) {
    test::model = model;
    ModelRun run(7, {1.0f, 0.0f}, 1.0f, 0.1f, 2.0f);
    run.r[slot::kDTMAX] = 1.0f;
    run.r[slot::kDTMIN] = 1e-6f;
    run.r[slot::kCHECKN] = checkn;
    test::run_with_model(run.ws);
    // State 1 alone never errs, so its steps double; state 2 needs steps
    // of h with 50 h^2 / (1 + |x2|) below ERMAX.
    if (std::fabs(checkn) == 1.0f)
      EXPECT_FLOAT_EQ(run.r[slot::kDT], 0.8f) << checkn;
    else
      EXPECT_LT(run.r[slot::kDT], 0.1f) << checkn;
    EXPECT_FLOAT_EQ(run.r[slot::kT], 1.0f) << checkn;
  }
}

// The error estimate of one step from x0 at t = 0, worked by hand in double
// from the rule's two formulas: rule 4 the midpoint step x0 + h K2 against
// RK4's x0 + h (K1 + 2 K2 + 2 K3 + K4)/6; rule 7 Euler's x0 + h K1 against
// Heun's x0 + h (K1 + K2)/2; rule 8 the trapezoid x0 + h (K1 + K3)/2 on
// Kutta's stages against Kutta's x0 + h (K1 + 4 K2 + K3)/6. CHECKN 0 divides
// the difference by |x| + 1, x the state of the step's last evaluation.
double hand_estimate(int rule, double (*f)(double, double), double x0, double h, bool relative) {
  double difference = 0.0, last = 0.0;
  const double k1 = f(0.0, x0);
  if (rule == 4) {
    const double k2 = f(h / 2, x0 + h / 2 * k1);
    const double k3 = f(h / 2, x0 + h / 2 * k2);
    last = x0 + h * k3;
    const double k4 = f(h, last);
    difference = (x0 + h * k2) - (x0 + h * (k1 + 2 * k2 + 2 * k3 + k4) / 6);
  } else if (rule == 7) {
    last = x0 + h * k1;
    const double k2 = f(h, last);
    difference = (x0 + h * k1) - (x0 + h * (k1 + k2) / 2);
  } else {
    const double k2 = f(h / 2, x0 + h / 2 * k1);
    last = x0 + h * (2 * k2 - k1);
    const double k3 = f(h, last);
    difference = (x0 + h * (k1 + k3) / 2) - (x0 + h * (k1 + 4 * k2 + k3) / 6);
  }
  return std::fabs(difference) / (relative ? std::fabs(last) + 1.0 : 1.0);
}

// The estimate of the first attempt, read from ERRMAX: with DTMIN = DT the
// first rejection is a deadlock, which leaves the attempt's error there.
TEST(Rules, ErrorEstimatesOfTheVariableStepRulesAreTheDifferenceOfTheirTwoFormulas) {
  const struct {
    const char* name;
    void (*model)(Workspace&);
    double (*f)(double, double);
    float x0;
  } models[] = {
      {"x' = -x", decay, [](double, double x) { return -x; }, 1.0f},
      {"x' = t^2",
       [](Workspace& ws) {
         const float t = ws.real_store[slot::kT];
         ws.real_store[201] = t * t;
       },
       [](double t, double) { return t * t; }, 0.5f},
  };
  for (const auto& m : models) {
    for (int rule : {4, 7, 8}) {
      for (float checkn : {0.0f, 1.0f}) {
        const float h = 0.25f;
        test::model = m.model;
        ModelRun run(rule, {m.x0}, 1.0f, h, 2.0f);
        run.r[slot::kERMAX] = 1e-30f;
        run.r[slot::kERMIN] = 1e-31f;
        run.r[slot::kDTMIN] = h;
        run.r[slot::kCHECKN] = checkn;
        EXPECT_EQ(test::error_of([&] { test::run_with_model(run.ws); }), kStepDeadlock);
        const double expected = hand_estimate(rule, m.f, m.x0, h, checkn == 0.0f);
        EXPECT_NEAR(run.r[slot::kERRMAX], expected, 1e-4 * expected)
            << m.name << ", irule " << rule << ", CHECKN " << checkn;
      }
    }
  }
}

TEST(Rules, CheckNAboveTheStateCountIsRefused) {
  test::model = decay;
  ModelRun run(4, {1.0f}, 1.0f, 0.1f, 11.0f);
  run.r[slot::kCHECKN] = 2.0f;
  EXPECT_EQ(test::error_of([&] { test::run_with_model(run.ws); }), kCheckNTooLarge);
}

TEST(Rules, UnreachableErrorBoundIsADeadlockThatShowsTheError) {
  test::model = oscillator;
  ModelRun run(4, {1.0f, 0.0f}, 1.0f, 0.1f, 11.0f);
  run.r[slot::kERMAX] = 1e-20f;
  EXPECT_EQ(test::error_of([&] { test::run_with_model(run.ws); }), kStepDeadlock);
  EXPECT_GT(run.r[slot::kERRMAX], 1e-20f);
  // DT halved from 0.1 until its half fell below DTMIN = DT/16.
  EXPECT_FLOAT_EQ(run.r[slot::kDT], 0.1f / 16.0f);
}

TEST(Rules, RuleZeroOnlyMovesTime) {
  int evaluations = 0;
  test::model = [&](Workspace&) { ++evaluations; };
  ModelRun run(0, {}, 1.0f, 0.0f, 5.0f);
  test::run_with_model(run.ws);
  EXPECT_FLOAT_EQ(run.r[slot::kT], 1.0f);
  EXPECT_EQ(evaluations, 5);  // the output passes alone
}

TEST(Rules, RuleSixIsRefusedAtTheFirstInterval) {
  test::model = decay;
  ModelRun run(6, {1.0f}, 1.0f, 0.1f, 11.0f);
  EXPECT_EQ(test::error_of([&] { test::run_with_model(run.ws); }), kNoSuchRule);
  EXPECT_NE(run.s.console.output().find("*** use irule 2! ***\n"), std::string::npos);
}

TEST(Rules, IruleStatement) {
  Session s;
  // The rule number in the INTEGER form of the simulation's reports, which
  // without a width is 14 characters.
  EXPECT_EQ(test::command(s, "{irule}"), " - current integration rule is  No.              1\n");
  const struct {
    const char* operand;
    int code;
    int rule;
  } cases[] = {{"3.9", 0, 3}, {"11", kNoSuchRule, 3}, {"-0.5", kNoSuchRule, 3},
               {"8", 0, 8},   {"10.5", 0, 10},        {"9", 0, 9},
               {"0", 0, 0}};
  for (const auto& c : cases) {
    s.set_line(std::string(c.operand), kw::kIrule);
    EXPECT_EQ(test::error_of([&] { irule_statement(*s.ws); }), c.code) << c.operand;
    EXPECT_EQ(s.ws->irule, c.rule) << c.operand;
  }
  EXPECT_EQ(test::command(s, "{irule}"), " - current integration rule is  No.              0\n");
}

}  // namespace
}  // namespace veskal
