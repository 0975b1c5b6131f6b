// Placeholder until the evaluator lands.
#include "language/evaluator.h"

#include "core/error.h"

namespace veskal {
float eval_real(Workspace&) {
  raise(1);
}
float eval_operand(Workspace&) {
  raise(1);
}
int element_offset(Workspace&, const SymbolEntry&) {
  raise(1);
}
float based_literal(Workspace&) {
  raise(1);
}
void reset_evaluator(Workspace& ws) {
  ws.operator_top = 0;
  ws.builtin_depth = 0;
}
void check_fp_flags() {}
void clear_fp_flags() {}
void push_operand(Workspace&, float) {
  raise(1);
}
float pop_operand(Workspace&) {
  raise(1);
}
void push_operator(Workspace&, char) {
  raise(1);
}
char pop_operator(Workspace&) {
  raise(1);
}
}  // namespace veskal
