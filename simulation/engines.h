// The engines that carry out the compiled DYNAMIC segment; run_segment
// (simulation/segment.h) chooses between them.
#pragma once

#include "core/workspace.h"

namespace veskal {

// The portable engine: the operation records, one after the other.
void run_portable_segment(Workspace& ws);

}  // namespace veskal
