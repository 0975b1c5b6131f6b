#include "simulation/integration.h"

#include <cmath>

#include "data/channels.h"
#include "data/number_format.h"
#include "language/evaluator.h"

namespace veskal {

namespace {
// The INTEGER form of the simulation's reports has no width of its own: 14.
constexpr int kRuleNumberWidth = 14;
}  // namespace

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
  if (!(value >= 0.0f && std::trunc(value) <= 8.0f)) raise(kNoSuchRule);
  ws.irule = static_cast<int>(value);
}

}  // namespace veskal
