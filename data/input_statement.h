// `input` from the console, text and data channels; `read` from the
// program's `data` statements, and `restore`.
#pragma once

#include "core/workspace.h"

namespace veskal {

void stmt_input(Workspace& ws);
void stmt_read(Workspace& ws);
void stmt_restore(Workspace& ws);

}  // namespace veskal
