// `print` / `write`: values, texts and characters in the fixed forms.
#pragma once

#include "core/workspace.h"

namespace veskal {

void stmt_print(Workspace& ws);
// The item engine; `channel` is a text channel, or -1 for the journal.
void print_items(Workspace& ws, int channel);
// One array in the block format of `print` and `dump`.
void print_array_block(Workspace& ws, const SymbolEntry& array, int channel);

}  // namespace veskal
