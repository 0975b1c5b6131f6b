// The stage loops of every rule table give the same bits one element at a
// time, with SSE2 and with AVX2: each rule runs one communication interval
// from the same start with each code forced, and t, DT, every state slot
// and every precise state must agree bit for bit. The counts of states take
// the vector loops through their wide bodies, their narrower rests and
// their last single elements. Where the processor has no AVX2 only the
// other two are compared.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/error.h"
#include "simulation/rule_tables.h"
#include "simulation/slots.h"
#include "simulation/stepper.h"
#include "tests/test_support.h"

namespace veskal {
namespace {

using rules::StageCode;

// A nonlinear coupled model whose products round in every stage, the state
// before each one read as the evaluation reads it.
void derivatives(float* s, int n) {
  for (int k = 1; k <= n; ++k) {
    const float left = k > 1 ? s[k - 1] : 1.0f;
    s[k + sim::kDerivativeOffset] =
        0.7f * left - 0.3f * s[k] * s[k] + 0.01f * static_cast<float>(k);
  }
}

struct Result {
  int error = 0;  // the error that ended the interval, if any
  std::string t;
  std::string dt;
  std::string states;  // every state slot and precise state, as bits
};

// The states at the start, and CHECKN.
struct Start {
  const char* name;
  float (*value)(int k, int n);
  float checkn;
};

// What one interval of `Rule` for n states from `start` gives, with the
// stage loops in `code`.
template <typename Rule>
Result interval(StageCode code, int n, const Start& start) {
  test::Session session;
  Workspace& ws = *session.ws;
  float* s = ws.real_store.data();
  ws.state_count = n;
  ws.precise.t = 0.0;
  for (int k = 1; k <= n; ++k) {
    s[k] = start.value(k, n);
    ws.precise.x[static_cast<std::size_t>(k)] = static_cast<double>(s[k]);
  }
  s[slot::kT] = 0.0f;
  s[slot::kDT] = 0.01f;
  s[slot::kDTMAX] = 0.04f;
  s[slot::kDTMIN] = 1e-6f;
  s[slot::kERMAX] = 1e-5f;
  s[slot::kERMIN] = 1e-7f;
  s[slot::kCHECKN] = start.checkn;
  s[sim::kNextCommunicationTime] = 0.5f;
  derivatives(s, n);
  auto evaluate = [s, n] { derivatives(s, n); };
  Result r;
  try {
    if constexpr (Rule::kVariable) {
      rules::Frame f(ws);
      f.code = code;
      rules::stepper::variable<Rule>(f, evaluate);
    } else {
      rules::Frame f(ws, 50, 0.01f, 0.5);
      f.code = code;
      rules::stepper::fixed<Rule>(f, evaluate);
    }
  } catch (const VeskalError& e) {
    r.error = e.code;
  }
  r.t = std::to_string(std::bit_cast<uint64_t>(ws.precise.t));
  r.dt = std::to_string(std::bit_cast<uint32_t>(s[slot::kDT]));
  for (int k = 1; k <= n; ++k) {
    r.states += std::to_string(std::bit_cast<uint32_t>(s[k])) + " ";
    r.states +=
        std::to_string(std::bit_cast<uint64_t>(ws.precise.x[static_cast<std::size_t>(k)])) + "\n";
  }
  return r;
}

float spread(int k, int) {
  return 0.5f + 0.37f * std::sin(static_cast<float>(k));
}
// An infinity halfway along the chain and a NaN at its end, the states
// before them finite.
float with_nan(int k, int n) {
  if (k == n) return std::numeric_limits<float>::quiet_NaN();
  if (k == (n + 1) / 2) return std::numeric_limits<float>::infinity();
  return spread(k, n);
}

struct Case {
  const char* rule;
  Result (*run)(StageCode, int, const Start&);
};
constexpr Case kRules[] = {
    {"Heun", interval<rule::Heun>},
    {"Euler", interval<rule::Euler>},
    {"Rk4", interval<rule::Rk4>},
    {"VariableRk4", interval<rule::VariableRk4>},
    {"VariableHeun", interval<rule::VariableHeun>},
    {"VariableKutta", interval<rule::VariableKutta>},
};
constexpr std::array kStates = {3, 15, 37, 100};
// The step control of the variable-step rules looks at the relative errors
// of all states, or (where states are not finite) at state 1 alone.
constexpr Start kStarts[] = {{"finite", spread, 0.0f}, {"infinity and NaN", with_nan, 1.0f}};

bool has_avx2() {
#if VESKAL_AVX2_STAGES
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

TEST(StageCode, EveryCodeGivesTheBitsOfSse2) {
  std::vector<StageCode> others = {StageCode::kSingle};
  if (has_avx2()) others.push_back(StageCode::kAvx2);
  for (const Case& c : kRules) {
    for (int n : kStates) {
      for (const Start& start : kStarts) {
        const Result sse2 = c.run(StageCode::kSse2, n, start);
        for (StageCode code : others) {
          SCOPED_TRACE(std::string(c.rule) + ", " + std::to_string(n) + " states, " + start.name +
                       (code == StageCode::kAvx2 ? ", AVX2" : ", one at a time"));
          const Result other = c.run(code, n, start);
          EXPECT_EQ(sse2.error, other.error);
          EXPECT_EQ(sse2.t, other.t);
          EXPECT_EQ(sse2.dt, other.dt);
          EXPECT_EQ(sse2.states, other.states);
        }
      }
    }
  }
}

// The code is chosen by the count of states and the engine: one element at
// a time for the shortest loops after machine code, AVX2 only where the
// loops are long enough for it to pay and the processor has it, SSE2
// between.
TEST(StageCode, ChosenByStatesEngineAndProcessor) {
  using rules::kLeastAvx2States;
  using rules::kMostSingleStates;
  using rules::machine_stage_code;
  EXPECT_EQ(machine_stage_code(1, true), StageCode::kSingle);
  EXPECT_EQ(machine_stage_code(kMostSingleStates, true), StageCode::kSingle);
  EXPECT_EQ(machine_stage_code(kMostSingleStates, false), StageCode::kSse2);
  EXPECT_EQ(machine_stage_code(kMostSingleStates + 1, true), StageCode::kSse2);
  EXPECT_EQ(machine_stage_code(kLeastAvx2States - 1, true), StageCode::kSse2);
  const StageCode wide = has_avx2() ? StageCode::kAvx2 : StageCode::kSse2;
  for (bool machine : {true, false}) {
    EXPECT_EQ(machine_stage_code(kLeastAvx2States, machine), wide);
    EXPECT_EQ(machine_stage_code(kMaxStateVariables, machine), wide);
  }
}

}  // namespace
}  // namespace veskal
