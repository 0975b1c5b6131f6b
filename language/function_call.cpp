// A FUNCTION call binds the actual arguments straight into the dummies'
// slots, evaluates the body at its text position and comes back. The
// function is busy (inactive) from the `(` to the end of its body, so a
// reference to it meanwhile fails in the lookup as recursion.
#include "language/function_call.h"

#include "core/error.h"
#include "core/symbol_table.h"
#include "language/evaluator.h"
#include "language/keyboard_stop.h"
#include "language/numbers.h"

namespace veskal {

namespace {

// Marks the function busy for the call and callable again on every way out.
class Busy {
 public:
  explicit Busy(SymbolEntry& f) : f_(f) { f_.active = 0; }
  Busy(const Busy&) = delete;
  Busy& operator=(const Busy&) = delete;
  ~Busy() { f_.active = 1; }

 private:
  SymbolEntry& f_;
};

void bind_real_dummy(Workspace& ws, SymbolEntry& dummy) {
  if (dummy.kind != kind::kReal && dummy.kind != kind::kInteger) raise(kRealOrIntegerOnly);
  const float v = eval_real(ws);
  if (dummy.kind == kind::kReal) {
    real_slot(ws, dummy.value_index) = v;
    return;
  }
  if (!(v >= -32767.0f && v <= 32767.0f)) raise(kIntegerOverflow);
  integer_slot(ws, dummy.value_index) =
      static_cast<int16_t>(round_half_even(static_cast<double>(v)));
}

void bind_complex_dummy(Workspace& ws, SymbolEntry& dummy) {
  if (dummy.kind == kind::kReal) {
    const float v = eval_real(ws);
    real_slot(ws, dummy.value_index) = v;
    return;
  }
  if (dummy.kind != kind::kComplex) raise(kArgumentMismatch);
  store_complex(ws, dummy.value_index, eval_complex(ws));
}

template <bool kComplexBody>
auto call_function(Workspace& ws, SymbolEntry& f) {
  poll_keyboard(ws, false);
  ++ws.pos;  // the `(`
  Busy busy(f);
  SymbolEntry* dummy = f.dummy_link;
  while (dummy && ws.ch() != ')') {
    if constexpr (kComplexBody)
      bind_complex_dummy(ws, *dummy);
    else
      bind_real_dummy(ws, *dummy);
    if (ws.ch() == ',') ++ws.pos;
    dummy->active = 1;
    dummy = dummy->dummy_link;
  }
  if (dummy || ws.ch() != ')') raise(kArgumentMismatch);
  const int resume = ws.pos;
  ws.pos = f.value_index;
  if (ws.trace_level & 2) {
    ws.console.write("G: EXECUTING DEFINED FUNCTION ");
    ws.console.write(name_view(f.name));
    ws.console.end_line();
  }
  const auto value = [&] {
    if constexpr (kComplexBody)
      return eval_complex(ws);
    else
      return eval_real(ws);
  }();
  ws.pos = resume;
  deactivate_dummies(f);  // only here: a failing call leaves them as they were
  ++ws.pos;               // the `)`
  return value;
}

}  // namespace

float call_real_function(Workspace& ws, SymbolEntry& function) {
  return call_function<false>(ws, function);
}

Complex call_complex_function(Workspace& ws, SymbolEntry& function) {
  return call_function<true>(ws, function);
}

}  // namespace veskal
