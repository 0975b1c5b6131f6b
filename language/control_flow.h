// Conditions, IF/ELSE/PROCEED, the three loops, EXIT, GO TO and LABEL.
#pragma once

#include "core/keywords.h"
#include "core/workspace.h"
#include "language/evaluator.h"

namespace veskal {

// The statements whose own arithmetic and comparisons outside their
// expressions are followed for the flags they may raise (see
// Workspace::flags_clear): assignments, the loops' statements, IF and its
// branches, comments. Any other statement runs unfollowed.
constexpr bool followed_statement(int code) {
  switch (code) {
    case kw::kAssign:
    case kw::kIf:
    case kw::kElse:
    case kw::kProceed:
    case kw::kWhile:
    case kw::kEndWhile:
    case kw::kRepeat:
    case kw::kUntil:
    case kw::kNext:
    case kw::kComment:
      return true;
    default:
      return false;
  }
}

// Runs the handler of statement `code`.
[[gnu::always_inline]] inline void run_statement(Workspace& ws, StatementHandler handler,
                                                 int code) {
  if (followed_statement(code)) {
    handler(ws);
    return;
  }
  const Unfollowed unfollowed(ws);
  handler(ws);
}

// Evaluates the condition at the text position into ws.condition_result
// (1 true, 0 false) and leaves the text position on the `~` of `then` or on
// the statement's terminator. One `and` or `or` takes part; what follows it
// is skipped unevaluated. Errors 10, 50 and those of the evaluator.
void condition(Workspace& ws);
// Scans forward from the text position, which stands on a terminator or on
// a statement's code byte, for the keyword that balances the block (or an
// `else` at the first level) and leaves the text position on that code byte.
// Error 24 at the end of the program or of the command line.
void find_block_end(Workspace& ws);

// Where a jump to line `number` resumes: the line feed in front of its
// record; 0 when the program has no such line (GO TO, RESTORE).
int line_jump_target(const Workspace& ws, int number);
// Where a jump to the label `name` resumes: the line feed that ends the line
// whose first statement is `label name`; 0 when there is none.
int label_jump_target(const Workspace& ws, const Name& name);

void stmt_if(Workspace& ws);
void stmt_else(Workspace& ws);
void stmt_proceed(Workspace& ws);
void stmt_for(Workspace& ws);
void stmt_next(Workspace& ws);
void stmt_while(Workspace& ws);
void stmt_end_while(Workspace& ws);
void stmt_repeat(Workspace& ws);
void stmt_until(Workspace& ws);
void stmt_exit(Workspace& ws);
// Resolves the `go to` operand at the text position, a line number or a
// label (which it registers), and returns where execution goes on: the line
// feed in front of the target line, or the one that ends the label's line.
// The text position is left after the operand. Errors 13, 41, 68, 82.
int go_to_target(Workspace& ws);
// In command mode it starts the program at the target (never returns).
void stmt_go_to(Workspace& ws);
void stmt_label(Workspace& ws);

}  // namespace veskal
