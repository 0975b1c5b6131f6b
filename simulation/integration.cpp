#include "simulation/integration.h"

#include <algorithm>
#include <cmath>

#include "data/channels.h"
#include "data/number_format.h"
#include "language/evaluator.h"

namespace veskal {

namespace {
// The INTEGER form of the simulation's reports has no width of its own: 14.
constexpr int kRuleNumberWidth = 14;
// A step divides the interval when the interval holds a whole number n of
// steps to within this part of n: the decimal values of DT, TMAX and NN
// reach the rules rounded to single precision, a few parts in 1e7 apart.
constexpr double kDividingTolerance = 1e-5;
// ... and never by more than this part of a step, so that putting t on the
// point moves it by no more than rounding would.
constexpr double kDividingMostOff = 0.05;
// Beyond this count of steps per interval the count is left to the test of t.
constexpr double kMostCountedSteps = 1e9;
}  // namespace

namespace rules {

int dividing_steps(int irule, double interval, float dt) {
  if (irule != 1 && irule != 2 && irule != 3 && irule != 5) return 0;
  if (!(dt > 0.0f) || !(interval > 0.0)) return 0;
  const double ratio = interval / static_cast<double>(dt);
  if (!(ratio < kMostCountedSteps)) return 0;
  const double n = std::nearbyint(ratio);
  if (n < 1.0) return 0;
  if (std::fabs(ratio - n) > std::min(kDividingTolerance * n, kDividingMostOff)) return 0;
  return static_cast<int>(n);
}

}  // namespace rules

void refuse_rule_6(Workspace& ws) {
  ws.console.write("*** use irule 2! ***");
  ws.console.end_line();
  raise(kNoSuchRule);
}

void irule_statement(Workspace& ws) {
  const uint8_t c = ws.ch();
  if (c == kLineFeed || c == '|') {
    channel_write(ws, 1, " - current integration rule is  No. ");
    channel_write(ws, 1, format_integer(ws.irule, kRuleNumberWidth));
    channel_end_line(ws, 1);
    return;
  }
  const float value = eval_real(ws);
  if (!(value >= 0.0f && std::trunc(value) <= 10.0f)) raise(kNoSuchRule);
  ws.irule = static_cast<int>(value);
}

}  // namespace veskal
