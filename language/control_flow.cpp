// Placeholder until control flow lands: every statement is undefined.
#include "language/control_flow.h"

#include "core/error.h"

namespace veskal {
void condition(Workspace&) { raise(1); }
void find_block_end(Workspace&) { raise(1); }
void stmt_if(Workspace&) { raise(1); }
void stmt_else(Workspace&) { raise(1); }
void stmt_proceed(Workspace&) {}
void stmt_for(Workspace&) { raise(1); }
void stmt_next(Workspace&) { raise(1); }
void stmt_while(Workspace&) { raise(1); }
void stmt_end_while(Workspace&) { raise(1); }
void stmt_repeat(Workspace&) { raise(1); }
void stmt_until(Workspace&) { raise(1); }
void stmt_exit(Workspace&) { raise(1); }
void stmt_go_to(Workspace&) { raise(1); }
void stmt_label(Workspace&) { raise(1); }
}  // namespace veskal
