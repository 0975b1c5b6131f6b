#include "simulation/dense_rules.h"

#include <cstdio>
#include <string>
#include <vector>

#include "data/channels.h"
#include "simulation/operations.h"

namespace veskal::dense {

Memory& memory(Workspace& ws) {
  if (!ws.rule_memory) ws.rule_memory = std::make_unique<Memory>();
  return static_cast<Memory&>(*ws.rule_memory);
}

void prepare(Workspace& ws, bool fresh) {
  if (!ws.rule_memory) return;
  Memory& m = memory(ws);
  if (fresh || m.rule != ws.irule) m.rule = 0;
}

bool segment_acts_at_step_starts(const Workspace& ws) {
  for (const CodeRecord& r : ws.code) {
    const Op op = static_cast<Op>(r.op);
    if (op == Op::kEnd) return false;
    if (op == Op::kRan || op == Op::kTermTest || op == Op::kTdelay) return true;
  }
  return false;
}

bool segment_is_smooth(const Workspace& ws) {
  if (ws.code.empty() || static_cast<Op>(ws.code[0].op) == Op::kEnd) return false;
  for (const CodeRecord& r : ws.code) {
    const Op op = static_cast<Op>(r.op);
    if (!op_info(op).smooth) return false;
    if (op == Op::kEnd) return true;
  }
  return false;
}

void jacobian_pattern(const Workspace& ws, int n, std::array<States, kMostStates + 1>& rows) {
  for (int j = 0; j <= n; ++j) {
    rows[static_cast<std::size_t>(j)].reset();
    for (int i = 1; i <= n; ++i) rows[static_cast<std::size_t>(j)].set(static_cast<std::size_t>(i));
  }
  const auto& code = ws.code;
  if (static_cast<Op>(code[0].op) == Op::kEnd) return;
  // What each slot's value may depend on: a state itself, t (bit 0); a
  // slot the segment assigns, what its expression depends on; anything
  // else, neither. Twice over the segment, so that a value used before the
  // statement that assigns it (the last evaluation's) is followed too.
  std::vector<States> slot_reach(static_cast<std::size_t>(kRealSlots));
  for (int k = 1; k <= n; ++k)
    slot_reach[static_cast<std::size_t>(k)].set(static_cast<std::size_t>(k));
  slot_reach[static_cast<std::size_t>(slot::kT)].set(0);
  std::vector<States> stack;
  for (int pass = 0; pass < 2; ++pass) {
    stack.clear();
    for (std::size_t i = 0; i < code.size(); ++i) {
      const CodeRecord& r = code[i];
      const Op op = static_cast<Op>(r.op);
      if (op == Op::kEnd) break;
      switch (op) {
        case Op::kPushZero:
          stack.emplace_back();
          break;
        case Op::kLoad:
          if (r.slot < 0 || r.slot >= kRealSlots) return;
          stack.push_back(slot_reach[static_cast<std::size_t>(r.slot)]);
          break;
        case Op::kStorePop:
          if (stack.empty() || r.slot < 0 || r.slot >= kRealSlots) return;
          // A state is never assigned; its slot keeps the state's own bit.
          if (r.slot > n) slot_reach[static_cast<std::size_t>(r.slot)] = stack.back();
          stack.pop_back();
          break;
        case Op::kSample:
          // It reads its count and may end the evaluation early, which
          // reaches nothing new; its one item follows it.
          if (i + 1 < code.size() && static_cast<Op>(code[i + 1].op) == Op::kSlotItem) ++i;
          break;
        case Op::kOut:
          break;
        case Op::kTermTest:
          // It takes its value and leaves nothing.
          if (stack.empty()) return;
          stack.pop_back();
          break;
        case Op::kSlotItem:
        case Op::kArrayItem:
          return;  // an item no routine in front of it reads
        default: {
          // A routine with slots of its own (its inline operand list):
          // every state reaches everything.
          if (!op_info(op).operands.empty()) return;
          const int effect = op_info(op).stack;
          if (effect == -1) {  // a binary operation: both operands' reach
            if (stack.size() < 2) return;
            const States top = stack.back();
            stack.pop_back();
            stack.back() |= top;
          } else if (effect == 0) {
            if (stack.empty()) return;  // a unary operation: its operand's reach
          } else {
            return;
          }
        }
      }
    }
  }
  for (int j = 0; j <= n; ++j) rows[static_cast<std::size_t>(j)].reset();
  for (int i = 1; i <= n; ++i) {
    const States& depends = slot_reach[static_cast<std::size_t>(sim::kDerivativeOffset + i)];
    for (int j = 0; j <= n; ++j)
      if (depends[static_cast<std::size_t>(j)])
        rows[static_cast<std::size_t>(j)].set(static_cast<std::size_t>(i));
  }
}

int group_columns(const std::array<States, kMostStates + 1>& rows, int n,
                  std::array<int, kMostStates + 1>& group) {
  std::array<States, kMostStates + 1> taken{};  // the derivatives each group reaches
  int groups = 0;
  group[0] = -1;
  for (int j = rows[0].any() ? 0 : 1; j <= n; ++j) {
    const States& reach = rows[static_cast<std::size_t>(j)];
    int g = 0;
    while (g < groups && (taken[static_cast<std::size_t>(g)] & reach).any()) ++g;
    if (g == groups) ++groups;
    taken[static_cast<std::size_t>(g)] |= reach;
    group[static_cast<std::size_t>(j)] = g;
  }
  return groups;
}

namespace {

// The name of the REAL scalar in slot `slot`, or "state k".
std::string state_name(const Workspace& ws, int state) {
  for (const SymbolEntry& e : ws.entry_pool) {
    if (e.in_use && e.kind == kind::kReal && e.value_index == state) {
      std::string name(name_view(e.name));
      while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
      if (!name.empty()) return name;
    }
  }
  return "state " + std::to_string(state);
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", v);
  return text;
}

}  // namespace

void raise_deadlock(Workspace& ws, double t, double step, int state, float error) {
  std::string line = "-- step deadlock at t = " + number(t) + ": step " + number(step);
  if (state >= 1 && state <= ws.state_count)
    line += " failed the error test of " + state_name(ws, state) + " (error " +
            number(static_cast<double>(error)) + ", ERMAX " +
            number(static_cast<double>(ws.real_store[slot::kERMAX])) + ")";
  else
    line += " does not move t";
  journal_line(ws, line);
  raise(kStepDeadlock);
}

bool factor(double* a, int* pivots, int n) {
  for (int c = 0; c < n; ++c) {
    int best = c;
    double largest = std::fabs(a[c * n + c]);
    for (int r = c + 1; r < n; ++r) {
      const double v = std::fabs(a[r * n + c]);
      if (v > largest) {
        largest = v;
        best = r;
      }
    }
    if (!(largest > 0.0) || !(largest < HUGE_VAL)) return false;
    pivots[c] = best;
    if (best != c)
      for (int j = 0; j < n; ++j) std::swap(a[c * n + j], a[best * n + j]);
    const double pivot = a[c * n + c];
    for (int r = c + 1; r < n; ++r) {
      double& below = a[r * n + c];
      if (below == 0.0) continue;
      below /= pivot;
      const double l = below;
      for (int j = c + 1; j < n; ++j) a[r * n + j] -= l * a[c * n + j];
    }
  }
  return true;
}

void solve(const double* a, const int* pivots, int n, double* b) {
  double* x = b + 1;  // the states are numbered from 1
  // The factors' rows were interchanged whole, multipliers included: the
  // interchanges go first, in their order.
  for (int c = 0; c < n; ++c)
    if (pivots[c] != c) std::swap(x[c], x[pivots[c]]);
  for (int c = 0; c < n; ++c) {
    const double v = x[c];
    if (v != 0.0)
      for (int r = c + 1; r < n; ++r) x[r] -= a[r * n + c] * v;
  }
  for (int r = n - 1; r >= 0; --r) {
    double v = x[r];
    for (int j = r + 1; j < n; ++j) v -= a[r * n + j] * x[j];
    x[r] = v / a[r * n + r];
  }
}

}  // namespace veskal::dense
