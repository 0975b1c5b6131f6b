// FUNCTION, PROCEDURE and MACRO definitions, CALL, `invoke`'s argument
// binding, and the return by `end` or `exit`.
//
// A routine entry's kind tells what it is: 0 FUNCTION, 8 + n PROCEDURE and
// n - 100 MACRO, n being the number of input dummies. Its dummies hang on
// `dummy_link` in written order and are inactive except while a call binds
// them.
#include "language/routines.h"

#include "core/characters.h"
#include "core/error.h"
#include "core/keywords.h"
#include "core/symbol_table.h"
#include "language/complex_eval.h"
#include "language/control_flow.h"
#include "language/evaluator.h"
#include "language/keyboard_stop.h"
#include "language/numbers.h"

namespace veskal {

namespace {

// A routine entry under construction: unlinked and freed again unless the
// definition completes.
class PendingEntry {
 public:
  PendingEntry(Workspace& ws, SymbolEntry* e) : ws_(ws), entry_(e) {}
  PendingEntry(const PendingEntry&) = delete;
  PendingEntry& operator=(const PendingEntry&) = delete;
  ~PendingEntry() {
    if (entry_) free_entry(ws_, entry_);
  }
  SymbolEntry* get() const { return entry_; }
  void keep() { entry_ = nullptr; }

 private:
  Workspace& ws_;
  SymbolEntry* entry_;
};

// A call being bound: if binding fails, the routine is callable again and
// its dummies are inactive, as after a return.
class PendingCall {
 public:
  explicit PendingCall(SymbolEntry& routine) : routine_(&routine) { routine.active = 0; }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;
  ~PendingCall() {
    if (routine_) release_routine(*routine_);
  }
  void keep() { routine_ = nullptr; }

 private:
  SymbolEntry* routine_;
};

// Reads one dummy of a definition and returns its entry.
SymbolEntry* read_dummy(Workspace& ws) {
  if (name_followed_by_bracket(ws, ws.pos)) raise(kIllegalDummy);
  SymbolEntry* d = lookup_symbol(ws);
  if (!d) return create_real_scalar(ws);
  if (d->kind == kind::kReal) raise(kDummyOutsideDefinition);  // the name belongs to a variable
  if (d->kind != kind::kInteger && d->kind != kind::kComplex) raise(kIllegalDummy);
  return d;
}

// Reads the dummy list after `(`; returns the number of input dummies.
int read_dummy_list(Workspace& ws, SymbolEntry& routine, RoutineKind routine_kind) {
  ++ws.pos;  // the '('
  int count = 0;
  int inputs = -1;  // set at the ';'
  SymbolEntry* tail = nullptr;
  if (ws.ch() == ')') {
    ++ws.pos;
    return 0;
  }
  if (ws.ch() == ';') {
    if (routine_kind == RoutineKind::kFunction) raise(kIllegalDummy);
    inputs = 0;
    ++ws.pos;
  }
  for (;;) {
    SymbolEntry* d = read_dummy(ws);
    d->active = 0;
    d->dummy_link = nullptr;
    if (tail)
      tail->dummy_link = d;
    else
      routine.dummy_link = d;
    tail = d;
    ++count;
    const uint8_t c = ws.ch();
    ++ws.pos;
    if (c == ',') continue;
    if (c == ';') {
      if (routine_kind == RoutineKind::kFunction || inputs >= 0) raise(kIllegalDummy);
      inputs = count;
      continue;
    }
    if (c == ')') break;
    --ws.pos;
    raise(kIllegalArgument);
  }
  return inputs < 0 ? count : inputs;
}

int dummy_count(const SymbolEntry& routine) {
  int m = 0;
  for (const SymbolEntry* d = routine.dummy_link; d; d = d->dummy_link) ++m;
  return m;
}

// An input argument evaluated into the dummy's own slots.
void bind_value(Workspace& ws, SymbolEntry& d) {
  switch (d.kind) {
    case kind::kInteger: {
      const float v = eval_real(ws);
      if (!(v >= -32767.0f && v <= 32767.0f)) raise(kIntegerOverflow);
      integer_slot(ws, d.value_index) =
          static_cast<int16_t>(round_half_even(static_cast<double>(v)));
      break;
    }
    case kind::kComplex: {
      store_complex(ws, d.value_index, eval_complex(ws));
      break;
    }
    default:
      real_slot(ws, d.value_index) = eval_real(ws);
      break;
  }
}

// An output argument: the dummy is pointed at the actual variable's slot.
void bind_reference(Workspace& ws, SymbolEntry& d) {
  SymbolEntry* actual = lookup_symbol(ws);
  if (ws.wanted_kind == WantedKind::kFunction) raise(kArgumentMismatch);
  if (!actual) actual = create_real_scalar(ws);
  if (actual->kind == d.kind) {
    d.value_index = actual->value_index;
  } else if (actual->kind == -d.kind) {
    const int offset = element_offset(ws, *actual);
    d.value_index = static_cast<int16_t>(array_element_slot(ws, *actual, offset));
  } else {
    raise(kArgumentMismatch);
  }
}

// Binds the argument list at the text position (on `(`) to the dummies of
// `routine`; `inputs` is the number of input dummies. By value for the
// inputs unless every argument goes by reference.
void bind_arguments(Workspace& ws, SymbolEntry& routine, int inputs, bool all_by_reference) {
  const int m = dummy_count(routine);
  if (ws.ch() != '(') raise(kArgumentMismatch);
  ++ws.pos;
  if (ws.ch() == ')') {
    if (m != 0) raise(kArgumentMismatch);
    ++ws.pos;
    return;
  }
  if (m == 0) raise(kArgumentMismatch);
  if (ws.ch() == ';') {
    if (inputs != 0) raise(kArgumentMismatch);
    ++ws.pos;
  } else if (inputs == 0) {
    raise(kArgumentMismatch);
  }
  SymbolEntry* d = routine.dummy_link;
  int k = 0;
  if (!all_by_reference) {
    for (; k < inputs; ++k, d = d->dummy_link) {
      d->active = 1;
      bind_value(ws, *d);
      const int done = k + 1;
      const uint8_t expected = done < inputs ? ',' : (done == m ? ')' : ';');
      if (ws.ch() != expected) raise(kArgumentMismatch);
      ++ws.pos;
    }
    if (k == m) return;
  }
  for (; k < m; ++k, d = d->dummy_link) {
    d->active = 1;
    bind_reference(ws, *d);
    const int done = k + 1;
    const uint8_t c = ws.ch();
    if (c == ')') {
      if (done != m) raise(kArgumentMismatch);
      ++ws.pos;
      return;
    }
    if (c == ',') {
      if (done == m) raise(kArgumentMismatch);
      ++ws.pos;
      continue;
    }
    if (c == ';' && all_by_reference && done == inputs && done < m) {
      ++ws.pos;
      continue;
    }
    raise(kIllegalTermination);
  }
}

}  // namespace

void define_routine(Workspace& ws, RoutineKind routine_kind) {
  if (ws.in_procedure) raise(kNestedDefinition);
  SymbolEntry* existing = lookup_symbol(ws);
  if (ws.ch() != '(' || !ws.running) raise(kIllegalDefinition);
  if (existing) raise(kAlreadyDefined);
  PendingEntry routine(
      ws,
      new_entry(ws, routine_kind == RoutineKind::kFunction ? kind::kFunction : kind::kProcedureBase,
                0));
  const int inputs = read_dummy_list(ws, *routine.get(), routine_kind);

  if (routine_kind == RoutineKind::kFunction) {
    if (ws.ch() != '=') raise(kMissingEqualSign);
    ++ws.pos;
    if (is_terminator(ws.ch())) raise(kMissingEqualSign);
    routine.get()->value_index = static_cast<int16_t>(ws.pos);
    while (!is_terminator(ws.ch())) ++ws.pos;
    routine.keep();
    return;
  }

  if (!is_terminator(ws.ch())) raise(kIllegalTermination);
  routine.get()->value_index = static_cast<int16_t>(ws.pos);
  routine.get()->kind =
      static_cast<int8_t>(routine_kind == RoutineKind::kProcedure ? kind::kProcedureBase + inputs
                                                                  : kind::kMacroBase + inputs);
  symbols_changed(ws);
  const int header_end = ws.pos;
  try {
    find_block_end(ws);
  } catch (const VeskalError& e) {
    if (e.code == kLoopWithoutEnd)
      raise(kRoutineWithoutEnd);  // the program ended before the body's `end`
    throw;
  }
  if (ws.ch() != kw::kEnd) {
    ws.pos = header_end;  // reported with the header's line
    raise(kRoutineWithoutEnd);
  }
  ++ws.pos;
  if (ws.ch() == '|') {
    if (ws.at(ws.pos + 1) != kw::kComment) raise(kOnlyCommentsAfterLabel);
  } else if (ws.ch() != kLineFeed) {
    raise(kIllegalTermination);
  }
  routine.keep();
}

void call_routine(Workspace& ws, CallMode mode) {
  const bool invoke = mode == CallMode::kInvoke;
  if (!invoke && !ws.running) raise(kIllegalInCommandMode);
  SymbolEntry* routine = lookup_symbol(ws);
  if (!routine) raise(kRoutineNotDefined);
  int inputs = 0;
  if (invoke) {
    if (routine->kind >= 0) raise(kRoutineNotDefined);
    inputs = routine->kind - kind::kMacroBase;
  } else {
    if (routine->kind < kind::kProcedureBase) raise(kRoutineNotDefined);
    inputs = routine->kind - kind::kProcedureBase;
  }
  PendingCall pending(*routine);
  bind_arguments(ws, *routine, inputs, invoke);
  Frame f;
  f.kind = FrameKind::kCall;
  f.resume = ws.pos;
  f.entry = routine;
  push_frame(ws, f);
  pending.keep();
  ws.in_procedure = true;
  ws.pos = routine->value_index;
  if (!invoke && (ws.trace_level & 2)) {
    ws.console.write("G: EXECUTING PROCEDURE ");
    ws.console.write(name_view(routine->name));
    ws.console.end_line();
  }
  poll_keyboard(ws, true);
}

void return_from_routine(Workspace& ws) {
  Frame* f = top_frame(ws);
  if (!f || f->kind != FrameKind::kCall) raise(kReturnWithoutCall);
  ws.pos = f->resume;
  ws.in_procedure = false;
  release_routine(*f->entry);
  pop_frame(ws);
}

void stmt_end(Workspace& ws) {
  if (!ws.running) raise(kIllegalInCommandMode);
  return_from_routine(ws);
}

}  // namespace veskal
