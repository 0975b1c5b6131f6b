// Expressions and conditions kept as the operations the evaluator carries
// out for them.
//
// Once the evaluator has read a REAL expression of numbers, scalars, the
// operators and the pure built-in functions, or a condition of one or two
// relations of such expressions, the operations it carried out (the loads,
// the reductions in the order the precedence driver makes them, the calls,
// the comparisons and the flag tests at the ends of the expression and of
// every argument) are kept at the text position. The next time the same
// text is evaluated with the same symbol generation they are carried out
// straight away. Anything out of the ordinary on the way (a failed flag
// test, a zero divisor, a built-in function's error, an inactive name, too
// little room on the evaluator's stacks) leaves it to the evaluator, which
// reads the text again from the start and meets the same thing in the same
// place: everything kept is done without side effects, and when a flag test
// has passed on the way the flags are cleared again, so that the evaluator's
// tests find the flags as they were at each of them.
//
// The first flag test is made where the evaluator makes it; the later ones
// are put off to the end, or to where a condition's first relation decides
// it. Flags are sticky: one that any later test would have found is still
// there then, the tape hands over, and the evaluator reports it at its own
// test.
#pragma once

#include <cfenv>
#include <cstdint>
#include <cstring>

#include "core/symbol_table.h"
#include "core/workspace.h"
#include "language/evaluator.h"
#include "language/kept_expressions.h"
#include "language/tape_operations.h"

namespace veskal {

enum class Kept {
  kDone,      // carried out: the result is given, the position after the text read
  kEvaluate,  // the evaluator reads it; nothing is to be kept of it
  kKeep,      // the evaluator reads it, and keep_* may keep it
};

// After the evaluator has read the expression from `from` up to the text
// position (on its ending character), the symbol generation at its start
// being `generation`: keeps its operations, or that it is read otherwise.
void keep_expression(Workspace& ws, int from, uint64_t generation);

// The same for a condition (the evaluator's result in condition_result).
void keep_condition(Workspace& ws, int from, uint64_t generation);

// Whether the text from `from` is still what `tape` was made from.
[[gnu::always_inline]] inline bool same_text(const Workspace& ws, const ExpressionTapes& t,
                                             const ExpressionTape& tape, int from) {
  const uint64_t* kept = &t.words[static_cast<std::size_t>(tape.first_word)];
  const int last = tape.words - 1;
  for (int i = 0; i < last; ++i)
    if (text_word(ws, from + 8 * i) != kept[i]) return false;
  return (text_word(ws, from + 8 * last) & tape.last_mask) == kept[last];
}

// The name lookups' state that the evaluation leaves behind.
inline void leave_lookups(Workspace& ws, const LookupState& state) {
  if (!state.kept) return;
  ws.name_buffer = state.name;
  ws.last_hash = state.hash;
  ws.wanted_kind = state.wanted;
}

enum class Outcome { kDone, kDoneShort, kStopped };

// The operations of `tape` carried out one by one: its value, or for a
// condition its result (kDoneShort: decided by the first relation).
Outcome run_tape_operations(Workspace& ws, const ExpressionTape& tape, float& value, bool& result);

// The first of the tape's operations (a lone one's only operation).
inline const TapeOp& first_tape_op(const Workspace& ws, const ExpressionTape& tape) {
  return kept_tapes(ws)->ops[static_cast<std::size_t>(tape.first_op)];
}

// The value of a REAL or INTEGER scalar's load; false when its name is
// inactive (the evaluator raises the error) or its slot lies outside the
// store.
[[gnu::always_inline]] inline bool real_value(const Workspace& ws, const TapeOp& op, float& v) {
  const SymbolEntry* e = op.entry;
  const int s = e->value_index;
  if (!(e->active & 1) || s < 0 || s >= kRealSlots) return false;
  v = ws.real_store[static_cast<std::size_t>(s)];
  return true;
}
[[gnu::always_inline]] inline bool integer_value(const Workspace& ws, const TapeOp& op, float& v) {
  const SymbolEntry* e = op.entry;
  const int s = e->value_index;
  if (!(e->active & 1) || s < 0 || s >= kIntegerSlots) return false;
  v = static_cast<float>(ws.integer_store[static_cast<std::size_t>(s)]);
  return true;
}

// The tape kept at `from` in `table`, to be run (kDone) while the text and
// the symbols are what they were. One that is not compiled is left to the
// evaluator whatever the text says now, until its uses run out.
using TapeTable = std::array<uint16_t, kTextSize> ExpressionTapes::*;
[[gnu::always_inline]] inline Kept find_tape(Workspace& ws, TapeTable table, int from,
                                             ExpressionTape*& found) {
  ExpressionTapes* t = kept_tapes(ws);
  if (!t || !ws.keep_expressions || ws.whole_array_context != 0) return Kept::kKeep;
  const int index = (t->*table)[static_cast<std::size_t>(from)];
  if (index == 0) return Kept::kKeep;
  ExpressionTape& tape = t->tapes[static_cast<std::size_t>(index - 1)];
  if (!tape.compiled) return --tape.uses_left > 0 ? Kept::kEvaluate : Kept::kKeep;
  if (tape.generation != ws.symbol_generation || !same_text(ws, *t, tape, from)) return Kept::kKeep;
  found = &tape;
  return Kept::kDone;
}

// Runs the tape's machine code. When it stopped after its first flag test,
// which passed, the flags raised since go: the evaluator raises them again
// on its way.
inline int run_code(const ExpressionTape& tape) {
  const int exit = tape.entry();
  if (exit == tape::kStoppedAfterTest) std::feclearexcept(kReportedFlags);
  return exit;
}

// The tape's machine code where it has some, or else its operations one
// by one.
[[gnu::always_inline]] inline Outcome run_tape(Workspace& ws, const ExpressionTape& tape,
                                               float& value, bool& result) {
  if (!tape.entry) return run_tape_operations(ws, tape, value, result);
  const int exit = run_code(tape);
  if (exit != tape::kDone && exit != tape::kDecided) return Outcome::kStopped;
  value = kept_tapes(ws)->value;
  result = kept_tapes(ws)->result != 0;
  return exit == tape::kDone ? Outcome::kDone : Outcome::kDoneShort;
}

// The tape kept at `from` in `table` when it has machine code, which checks
// itself that it still fits the text and the symbols.
[[gnu::always_inline]] inline const ExpressionTape* tape_with_code(const Workspace& ws,
                                                                   TapeTable table, int from) {
  const ExpressionTapes* t = kept_tapes(ws);
  if (!t) return nullptr;
  const int index = (t->*table)[static_cast<std::size_t>(from)];
  if (index == 0) return nullptr;
  const ExpressionTape& tape = t->tapes[static_cast<std::size_t>(index - 1)];
  return tape.entry ? &tape : nullptr;
}

// The value of a number's, a REAL scalar's or an INTEGER scalar's load.
[[gnu::always_inline]] inline bool load_value(const Workspace& ws, const TapeOp& op, float& v) {
  if (op.code == tape::kNumber) {
    v = op.value;
    return true;
  }
  return op.code == tape::kReal ? real_value(ws, op, v) : integer_value(ws, op, v);
}

// The machine code kept for the expression at the text position, which
// checks itself that it still fits the text and the symbols: kDone with
// the value, kEvaluate when it stopped, kKeep when there is none or it no
// longer fits (run_kept_expression decides then).
[[gnu::always_inline]] inline Kept run_machine_code(Workspace& ws, float& value, bool after_test) {
  const int from = ws.pos;
  const ExpressionTape* tape = tape_with_code(ws, &ExpressionTapes::expression_at, from);
  if (!tape || (after_test && tape->lone)) return Kept::kKeep;
  switch (run_code(*tape)) {
    case tape::kDone:
      value = kept_tapes(ws)->value;
      return Kept::kDone;
    case tape::kCallNow:
      if (!body_ends_with_test(ws, *tape->call)) {
        ws.pos = from;
        return Kept::kEvaluate;
      }
      value = first_function_call(ws, *tape->call);
      return Kept::kDone;
    case tape::kStopped:
    case tape::kStoppedAfterTest:
      return Kept::kEvaluate;
    default:
      return Kept::kKeep;
  }
}

// Carries out the expression kept at the text position when it is still
// what the text says. With `after_test` a lone number or scalar skips the
// flag test (the caller's test has just passed, with no arithmetic since).
[[gnu::always_inline]] inline Kept run_kept_expression(Workspace& ws, float& value,
                                                       bool after_test) {
  const int from = ws.pos;
  ExpressionTape* tape = nullptr;
  const Kept found = find_tape(ws, &ExpressionTapes::expression_at, from, tape);
  if (found != Kept::kDone) return found;
  // With the operator stack nearly full the evaluator fails on its way, and
  // before it reads the operand (a lone one or a call's name).
  if (ws.operator_top + tape->operator_need >= kOperatorStackSize) return Kept::kEvaluate;
  if (tape->call) {
    // The call runs as the evaluator runs it, after the lookup of its name.
    if (!(tape->call->active & 1) || !body_ends_with_test(ws, *tape->call)) return Kept::kEvaluate;
    leave_lookups(ws, tape->lookups);
    ws.pos = from + tape->call_name;
    value = first_function_call(ws, *tape->call);
    return Kept::kDone;
  }
  if (tape->lone) {
    // A number or a scalar, and the flag test unless the caller's has just
    // passed.
    if (!load_value(ws, first_tape_op(ws, *tape), value)) return Kept::kEvaluate;
    if (!after_test && std::fetestexcept(kReportedFlags) != 0) return Kept::kEvaluate;
  } else {
    bool result = false;
    if (run_tape(ws, *tape, value, result) == Outcome::kStopped) return Kept::kEvaluate;
  }
  ws.pos = from + tape->length;
  leave_lookups(ws, tape->lookups);
  return Kept::kDone;
}

// The same for a condition: the result goes to condition_result and the
// position to the end of the condition's text.
[[gnu::always_inline]] inline Kept run_kept_condition(Workspace& ws) {
  const int from = ws.pos;
  if (const ExpressionTape* tape = tape_with_code(ws, &ExpressionTapes::condition_at, from)) {
    const int exit = run_code(*tape);
    if (exit == tape::kDone || exit == tape::kDecided) {
      ws.condition_result = kept_tapes(ws)->result;
      return Kept::kDone;
    }
    if (exit != tape::kNoLongerFits) return Kept::kEvaluate;
  }
  ExpressionTape* tape = nullptr;
  const Kept found = find_tape(ws, &ExpressionTapes::condition_at, from, tape);
  if (found != Kept::kDone) return found;
  float value = 0.0f;
  bool result = false;
  const Outcome outcome = run_tape(ws, *tape, value, result);
  // Its comparisons are not followed as the machine code follows them.
  forget_flags_clear(ws);
  if (outcome == Outcome::kStopped) return Kept::kEvaluate;
  ws.condition_result = result ? 1 : 0;
  ws.pos = from + tape->length;
  leave_lookups(ws, outcome == Outcome::kDone ? tape->lookups : tape->short_lookups);
  return Kept::kDone;
}

}  // namespace veskal
