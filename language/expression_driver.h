// The precedence driver shared by the REAL and the complex evaluator: the
// level markers, a sign at the start of a group, the count of open
// parentheses, and the reductions by precedence, which come from one table
// of binding powers.
#pragma once

#include <array>
#include <cstdint>

#include "core/error.h"
#include "core/workspace.h"
#include "language/evaluator.h"

namespace veskal {

// How tightly an operator holds the operand on its left and on its right.
// A pending operator is reduced when its right power exceeds the left power
// of the operator that follows, so equal levels with left < right group to
// the left, and `^` (left > right) groups to the right.
struct Binding {
  char op;
  uint8_t left;
  uint8_t right;
};
inline constexpr Binding kBindings[] = {
    {'+', 1, 2}, {'-', 1, 2}, {'*', 3, 4}, {'/', 3, 4}, {'^', 6, 5},
};

// The powers indexed by the character, 0 for anything that is no operator
// (a left power of 0 ends the group or the expression): one load each.
constexpr std::array<uint8_t, 256> power_table(bool left) {
  std::array<uint8_t, 256> table{};
  for (const Binding& b : kBindings) table[static_cast<uint8_t>(b.op)] = left ? b.left : b.right;
  return table;
}
inline constexpr std::array<uint8_t, 256> kLeftPower = power_table(true);
inline constexpr std::array<uint8_t, 256> kRightPower = power_table(false);
static_assert(kRightPower[static_cast<uint8_t>(kLevelMarker)] == 0,
              "no operator reduces past a level marker");

// `Kind` supplies the value type (`Value{}` is the 0 a leading sign
// subtracts from), `operand(ws)`, `push(ws, value)` of a pending left
// operand, `reduce(ws, right)` of the pending operator on top, and
// `kHasPower`: without it `^` is error 75. `first`, when given, is the
// expression's first operand, already read by the caller with nothing on
// the stacks (the position is after it). `first_entry`, when given, is the
// entry the caller's lookup found for the first operand's name (the
// position is after the name): the operand is read from it in the place
// the driver would have read it, after the level marker. `pending`, when
// given with `first`, is the operator the caller found after the first
// operand, and the position is after the second operand, which the caller
// has read too: its value is `second`, or when that is null it is read
// from `second_entry`, the entry the lookup of its name found. The driver
// pushes the first operand and the operator as it would have, with the
// same checks, and goes on with the second.
template <typename Kind>
typename Kind::Value evaluate_expression(Workspace& ws, const typename Kind::Value* first = nullptr,
                                         SymbolEntry* first_entry = nullptr, char pending = 0,
                                         const typename Kind::Value* second = nullptr,
                                         SymbolEntry* second_entry = nullptr) {
  using Value = typename Kind::Value;
  StackMark mark(ws);
  int open = 0;
  push_operator(ws, kLevelMarker);
  bool group_start = true;  // a sign may follow
  for (;;) {
    Value value;
    if (first) {
      value = *first;
      first = nullptr;
      group_start = false;
      if (pending != 0) {
        Kind::push(ws, value);
        push_operator(ws, pending);
        if constexpr (requires { Kind::operand(ws, *second_entry); }) {
          value = second ? *second : Kind::operand(ws, *second_entry);
        } else {
          value = *second;
        }
      }
      goto operator_loop;
    }
    if constexpr (requires { Kind::operand(ws, *first_entry); }) {
      if (first_entry) {
        value = Kind::operand(ws, *first_entry);
        first_entry = nullptr;
        group_start = false;
        goto operator_loop;
      }
    }
    if (group_start) {
      if (ws.ch() == '-') {
        Kind::push(ws, Value{});
        push_operator(ws, '-');
        ++ws.pos;
      } else if (ws.ch() == '+') {
        ++ws.pos;
      }
    }
    if (ws.ch() == '(') {
      ++open;
      ++ws.pos;
      push_operator(ws, kLevelMarker);
      group_start = true;
      continue;
    }
    group_start = false;
    value = Kind::operand(ws);
  operator_loop:
    for (;;) {
      const char c = static_cast<char>(ws.ch());
      if (c == '^' && !Kind::kHasPower) raise(kMatrixOrComplexSyntax);
      const uint8_t left = kLeftPower[static_cast<uint8_t>(c)];
      while (kRightPower[static_cast<uint8_t>(top_operator(ws))] > left)
        value = Kind::reduce(ws, value);
      if (left != 0) {
        Kind::push(ws, value);
        push_operator(ws, c);
        ++ws.pos;
        break;
      }
      // The end of a group or of the expression: its level marker goes.
      pop_operator(ws);
      if (c == ')' && open > 0) {
        --open;
        ++ws.pos;
        continue;
      }
      if (open > 0) raise(kParenthesis);
      check_fp_flags();
      mark.complete();
      return value;
    }
  }
}

}  // namespace veskal
