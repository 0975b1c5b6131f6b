// Conditions, IF/ELSE/PROCEED, the three loops, EXIT, GO TO and LABEL.
#pragma once

#include "core/workspace.h"

namespace veskal {

// Evaluates the condition at the text position into ws.condition_result.
void condition(Workspace& ws);
// Leaves the text position on the keyword that closes the block.
void find_block_end(Workspace& ws);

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
void stmt_go_to(Workspace& ws);
void stmt_label(Workspace& ws);

}  // namespace veskal
